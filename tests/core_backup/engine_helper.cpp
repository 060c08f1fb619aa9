// A second process for the engine tests: signs in with the tokens it is given and runs one plan of
// the shared plan store. Arguments: origin user access refresh session planId.

#include "core/api/api_client.h"
#include "core/backup/backup_engine.h"
#include "core/session/secure_storage_factory.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace cr;

namespace {

// Returns 2 when no stored plan has the given id, and 0 once the plan was tried, even if it
// failed; the line "done" or "failed: ..." tells which.
QCoro::Task<int> run(QStringList args) {
    MemorySecureStorage storage;
    ApiClient client(&storage);
    client.configure(args.value(1));
    OrderedJson data = OrderedJson::object();
    // Builds the sign-in reply by hand, with the user in data and the tokens in misc, so that this
    // process takes over a session that already exists.
    data["user"] = OrderedJson::object({{"id", args.value(2).toStdString()}});
    OrderedJson misc = OrderedJson::object();
    misc["accessToken"] = args.value(3).toStdString();
    misc["refreshToken"] = args.value(4).toStdString();
    misc["sessionId"] = args.value(5).toStdString();
    ApiReply signedIn{data, misc};
    auto accepting = client.accept(std::move(signedIn));
    co_await accepting;
    LocalBackupStore store;
    BackupEngine engine(&client, BackupDevice(&storage), &store);
    auto loading = store.load();
    const QList<BackupPlan> plans = co_await loading;
    for (const BackupPlan& plan : plans)
        if (plan.id == args.value(6)) {
            std::puts("running");
            // Flushed before the run starts, so that the parent can act while it is under way.
            std::fflush(stdout);
            try {
                auto running = engine.run(plan);
                co_await running;
                std::puts("done");
            } catch (const std::exception& e) {
                std::printf("failed: %s\n", e.what());
            }
            std::fflush(stdout);
            co_return 0;
        }
    co_return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    int code = 1;
    auto task = [&]() -> QCoro::Task<void> {
        const QStringList args = app.arguments();
        auto running = run(args);
        code = co_await running;
        QCoreApplication::exit(code);
    };
    // The lambda has a name because the coroutine reads its captures after suspending; a temporary
    // would be gone by then.
    QTimer::singleShot(0, [&] { task(); });
    app.exec();
    return code;
}
