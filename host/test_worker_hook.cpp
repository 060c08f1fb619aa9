/*
 * Turns a comma-separated script from the environment into a coroutine that reports each step over
 * the worker channel and prints the reply. The script is read once, when testWorker() is called.
 * Without one, the returned function is empty, which tells the program to run its real job.
 */
#include "test_worker_hook.h"

#include "build_config.h"

#include <QCoroTimer>
#include <QTimer>

#include <cstdio>

namespace cr::host {

std::function<QCoro::Task<void>(bool check, NativeComponents&, WorkerChannel&)> testWorker() {
#if CR_DEVELOPMENT_BUILD
    const QString script = qEnvironmentVariable("CORVANE_RIDIRA_TEST_WORKER");
    if (script.isEmpty())
        return {};
    // The captured script lives in this function object, not in the coroutine frame, so the object
    // must outlive the run.
    return [script](bool check, NativeComponents& components, WorkerChannel& channel) -> QCoro::Task<void> {
        std::printf("worker check=%d components=%s\n", check ? 1 : 0,
                    qPrintable(components.names().join(QLatin1Char(','))));
        std::fflush(stdout);
        for (const QString& step : script.split(QLatin1Char(','))) {
            if (step == QLatin1String("hold"))
                co_return;
            // "text:0" sends the string "0", "0" sends the integer, and "none" sends an invalid
            // QVariant.
            QVariant arg;
            if (step.startsWith(QLatin1String("text:")))
                arg = step.mid(5);
            else if (step != QLatin1String("none"))
                arg = step.toInt();
            const ChannelReply reply = channel.invokeMethod(QStringLiteral("complete"), arg);
            if (reply.kind == ChannelReply::Kind::Success)
                std::printf("complete(%s): ok\n", qPrintable(step));
            else
                std::printf("complete(%s): %s %s\n", qPrintable(step), qPrintable(reply.code),
                            qPrintable(reply.message));
            std::fflush(stdout);
            QTimer timer;
            timer.start(50);
            co_await timer;
        }
    };
#else
    return {};
#endif
}

} // namespace cr::host
