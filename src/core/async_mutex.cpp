#include "core/async_mutex.h"

#include <QMetaObject>

namespace cr {

void AsyncMutex::unlock() {
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // The next waiter owns the lock now; it resumes on the next turn so unlock never recurses.
    auto next = waiters_.front();
    waiters_.pop_front();
    QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace cr
