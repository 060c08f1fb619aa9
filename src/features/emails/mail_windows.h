#pragma once

// The list's way to open a message in a mail window of its own (a double tap on a row's text): the
// link from the page's session and the message, the start of the window, and the notice when it
// cannot start.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace cr {

class MailWindows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // context: the row, for the scope and for whether it is still shown when the start fails.
    Q_INVOKABLE void openMessage(QObject* context, const QString& messageId);

    static QCoro::Task<void> open(QPointer<QObject> context, QString messageId);
};

} // namespace cr
