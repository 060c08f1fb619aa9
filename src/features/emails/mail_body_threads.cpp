#include "features/emails/mail_body_threads.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace cr::mail {

QThreadPool* mailBodyThreads() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(2);
        // A document laid out here keeps this thread's font engines, and a thread's fonts go with
        // it: the main thread then draws with freed faces. The threads stay until the end.
        p->setExpiryTimeout(-1);
        // The work uses the application's fonts: it ends before the application takes them away.
        qAddPostRoutine([] { mailBodyThreads()->waitForDone(); });
        return p;
    }();
    return pool;
}

void runOnMailBodyThread(std::function<void()> work) {
    mailBodyThreads()->start(std::move(work));
}

} // namespace cr::mail
