/*
 * Makes cancelling and settling one-time: repeat calls return early, and the first outcome stays
 * for later waiters.
 */
#include "core/api/cancellation.h"

#include <QMetaObject>

namespace cr {

void CancellationToken::cancel() {
    if (cancelled_)
        return;
    // Set before the signal, so a listener calling cancel() again returns at once.
    cancelled_ = true;
    Q_EMIT cancelled();
}

void SharedOutcome::settle(std::exception_ptr error) {
    if (settled_)
        return;
    settled_ = true;
    error_ = std::move(error);
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto h : waiters)
        QMetaObject::invokeMethod(
            this, [h] { h.resume(); }, Qt::QueuedConnection);
}

} // namespace cr
