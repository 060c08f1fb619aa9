/*
 * Runs the worker on a Qt core event loop: the start function gets a registry holding just secure
 * storage plus a channel, and the code reported on that channel becomes the return value.
 */
#include "host_worker.h"

#include "core/session/secure_storage_factory.h"
#include "host_worker_channel.h"

#include <QCoreApplication>
#include <QTimer>

namespace cr::host {

void setApplicationNames() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.2+3"));
}

int runWorkerProcess(int& argc, char** argv, const WorkerStart& start) {
    // No display is needed or touched.
    QCoreApplication application(argc, argv);
    setApplicationNames();
    return runWorkerLoop(start);
}

int runWorkerLoop(const WorkerStart& start) {
    NativeComponents components;
    auto secureStorage = createSecureStorage();
    components.registerComponent(component::secureStorage, secureStorage.get());
    HostWorkerChannel channel([](int code) {
        // The reply goes out first; the loop ends on the next turn.
        QTimer::singleShot(0, QCoreApplication::instance(), [code] { QCoreApplication::exit(code); });
    });

    // start may report before exec() runs; that exit still takes effect because it waits in a zero
    // timer, whereas a direct exit() before the loop starts would be lost.
    auto task = start(components, channel);
    return QCoreApplication::exec();
}

} // namespace cr::host
