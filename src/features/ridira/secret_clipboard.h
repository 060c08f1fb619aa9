#pragma once
// The clipboard for secrets: a value reaches it only when the user presses its Copy button, and it
// leaves it again when the secret is hidden (this object is cleared or destroyed), unless the user
// has put something else there since. Only a digest of the copied value is kept.
#include <QByteArray>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace cr {

class SecretClipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;
    ~SecretClipboard() override;

    Q_INVOKABLE void copy(const QString& text);
    // Empties the clipboard, and the selection where the platform has one, while it still holds the
    // value copied last; forgets that value either way.
    Q_INVOKABLE void clear();

private:
    QByteArray digest_;
};

} // namespace cr
