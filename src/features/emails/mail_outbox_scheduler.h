#pragma once

#include "core/providers.h"

#include <QObject>

namespace cr {

// Retries unsent mail while watched. The retry loop arrives with the mail outbox; the root view
// already keeps this provider watched in the interface process.
class MailOutboxScheduler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

inline const Provider<MailOutboxScheduler> mailOutboxSchedulerProvider{
    QStringLiteral("mailOutboxScheduler"), [](ProviderRef&) { return makeShared<MailOutboxScheduler>(); },
    /*autoDispose=*/true};

} // namespace cr
