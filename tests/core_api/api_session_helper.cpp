// The second process of the cross-process rotation test: adopts the shared session, makes one
// authenticated call and prints its outcome (never a token).
//   api_session_helper <service origin> <store folder>

#include "api_test_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    apitest::FileSecureStorage store(args.at(2));
    cr::ApiClient client(&store);
    // Parameters, not captures: a coroutine lambda's captures die with the closure object.
    QTimer::singleShot(0, [&client, origin = args.at(1)] {
        [](cr::ApiClient* client, QString origin) -> QCoro::Task<void> {
            int code = 1;
            try {
                if (!co_await client->restore(origin)) {
                    std::puts("restore-failed");
                } else {
                    const cr::ApiReply reply = co_await client->request(
                        QStringLiteral("GET"), QStringLiteral("/api/v1/native/test/whoami"));
                    std::printf("ok %s\n", reply.data["userId"].get<std::string>().c_str());
                    code = 0;
                }
            } catch (const std::exception& e) {
                std::printf("failed %s\n", qPrintable(cr::safeFailureText(e)));
            }
            std::fflush(stdout);
            client->close();
            QCoreApplication::exit(code);
        }(&client, origin);
    });
    return app.exec();
}
