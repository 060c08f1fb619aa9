/*
 * Writes a secret to the system clipboard and remembers its SHA-256 digest, which clear() compares
 * with what is there now.
 */
#include "features/ridira/secret_clipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>

namespace cr {

namespace {
QByteArray secretDigest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}
QClipboard* secretClipboardOf() {
    // QClipboard needs a QGuiApplication; under a plain QCoreApplication this gives null, and
    // nothing is copied or cleared.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}
} // namespace

SecretClipboard::~SecretClipboard() {
    clear();
}

void SecretClipboard::copy(const QString& text) {
    QClipboard* clipboard = secretClipboardOf();
    if (!clipboard)
        return;
    clipboard->setText(text);
    digest_ = secretDigest(text);
}

void SecretClipboard::clear() {
    if (digest_.isEmpty())
        return;
    if (QClipboard* clipboard = secretClipboardOf()) {
        for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            if (mode == QClipboard::Selection && !clipboard->supportsSelection())
                continue;
            // The user may have copied something else, so each mode is read and compared
            // separately before it is emptied.
            const QString held = clipboard->text(mode);
            if (!held.isEmpty() && secretDigest(held) == digest_)
                clipboard->clear(mode);
        }
    }
    digest_.clear();
}

} // namespace cr
