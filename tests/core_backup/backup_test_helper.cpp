// The second process of the cross-process backup tests. It runs the real store and device code in
// the same application-support folder as the test (the environment is inherited).
//   append <tag> <count>   <count> sections, each adding the plan <tag>-<i>
//   churn <plans>          saves lists of <plans> plans forever, "saved <generation>" after each
//   hold                   holds a section until a line arrives on stdin, then adds "from-helper"
//   identity <store> <ms>  prints the device identity, the store delaying every read by <ms>

#include "core/backup/backup_device_io.h"
#include "core/backup/backup_store_io.h"
#include "file_secure_storage.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

using namespace cr;

namespace {

// Plans made here differ only in id, name and the root built from the id: id "t-0" gives root
// "/data/t-0". The other fields are the same for each plan.
BackupPlan plan(const QString& id, const QString& name) {
    BackupPlan p;
    p.id = id;
    p.name = name;
    p.root = QStringLiteral("/data/") + id;
    p.server = QStringLiteral("https://service.example");
    p.userId = QStringLiteral("user-1");
    p.workspace = QStringLiteral("1");
    p.spaceId = QStringLiteral("space-1");
    p.status = backup_status::ready;
    p.excludes = {QStringLiteral(".git"), QStringLiteral("node_modules")};
    return p;
}

// Flushes after each line because stdout is block buffered when it is a pipe: a process waiting
// for "holding" or "saved 3" would otherwise not see it until the buffer filled.
void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The result becomes the exit code: 0 when a mode has finished, 2 for an unknown mode. A missing
// argument reads as an empty string and a missing number as 0, so "append x" adds nothing and
// still says "done".
QCoro::Task<int> run(QStringList args) {
    LocalBackupStore store;
    const QString mode = args.value(1);
    if (mode == QLatin1String("append")) {
        const QString tag = args.value(2);
        const int count = args.value(3).toInt();
        for (int i = 0; i < count; ++i) {
            // The load and the save belong in one section: with a gap between them, another
            // process could save its own plan there and this save would overwrite it.
            std::function<QCoro::Task<void>()> section = [&store, tag, i]() -> QCoro::Task<void> {
                QList<BackupPlan> plans = co_await store.load();
                // With "append x 2" the ids are "x-0" and "x-1", both named "x", so a reader can
                // check that each one arrived.
                plans.append(plan(QStringLiteral("%1-%2").arg(tag).arg(i), tag));
                co_await store.save(plans);
            };
            co_await store.exclusive(std::move(section));
        }
        say("done");
        co_return 0;
    }
    if (mode == QLatin1String("churn")) {
        const int size = args.value(2).toInt();
        // There is no way out of this loop but an exception or the end of the process.
        for (int generation = 0;; ++generation) {
            QList<BackupPlan> plans;
            for (int i = 0; i < size; ++i)
                plans.append(
                    plan(QStringLiteral("p%1").arg(i), QStringLiteral("generation %1").arg(generation)));
            // Each save replaces the whole list. With "churn 3", generation 5 saves p0, p1 and p2,
            // all named "generation 5", so a list that mixes generations or has another length did
            // not come from one complete save.
            std::function<QCoro::Task<void>()> section = [&store, &plans]() -> QCoro::Task<void> {
                co_await store.save(plans);
            };
            co_await store.exclusive(std::move(section));
            // Printed only after the section has returned, so "saved 7" means that the save of
            // generation 7 was completed.
            say("saved " + QByteArray::number(generation));
        }
    }
    if (mode == QLatin1String("hold")) {
        std::function<QCoro::Task<void>()> section = [&store]() -> QCoro::Task<void> {
            say("holding");
            // getline blocks, so it runs on a pool thread and the event loop stays free while the
            // section is held. The end of stdin also ends the wait.
            QFuture<void> line = QtConcurrent::run([] {
                std::string text;
                std::getline(std::cin, text);
            });
            co_await line;
            // Loads after the wait, so that the plan is added to the list as it stands on release,
            // not as it was when the section began.
            QList<BackupPlan> plans = co_await store.load();
            plans.append(plan(QStringLiteral("from-helper"), QStringLiteral("helper")));
            co_await store.save(plans);
        };
        co_await store.exclusive(std::move(section));
        say("released");
        co_return 0;
    }
    if (mode == QLatin1String("identity")) {
        crtest::FileSecureStorage storage(args.value(2), args.value(3).toInt());
        BackupDevice device(&storage);
        const BackupDeviceIdentity identity = co_await device.identity();
        say(QByteArray::fromStdString(identity.toJson().dump()));
        co_return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    co_return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Qt's per-application folders contain this name, so processes that are to share them must set
    // the same one.
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    int code = 1;
    // A std::exception is turned into code 1 here, so that exit() is still reached; without that
    // call app.exec() would not return.
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            code = co_await run(QCoreApplication::arguments());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            code = 1;
        }
        QCoreApplication::exit(code);
    };
    std::optional<QCoro::Task<void>> task;
    // Started from the event loop, because exit() has no effect before exec() runs. The optional
    // outside the callback keeps the task until main ends.
    QTimer::singleShot(0, &app, [&] { task.emplace(runner()); });
    app.exec();
    return code;
}
