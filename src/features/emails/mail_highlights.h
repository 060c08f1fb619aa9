#pragma once

// The "Quick actions" of a received message: its one-time verification code and up to three action
// links (verify, confirm, reset, sign in, log in, activate), found in the text on every display.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace cr {

namespace mail {
std::optional<QString> mailCode(const QString& text);
QStringList mailActionLinks(const QString& html);
} // namespace mail

class MailHighlightsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    // {url, host} per action link.
    Q_PROPERTY(QVariantList links READ links NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
public:
    using QObject::QObject;
    QString text() const { return text_; }
    void setText(const QString& v);
    QString html() const { return html_; }
    void setHtml(const QString& v);
    QString code() const { return code_; }
    QVariantList links() const { return links_; }
    bool found() const { return !code_.isEmpty() || !links_.isEmpty(); }

    Q_INVOKABLE void copy(const QString& text) const;
    Q_INVOKABLE bool open(const QString& url) const;

Q_SIGNALS:
    void changed();

private:
    void update();
    QString text_;
    QString html_;
    QString code_;
    QVariantList links_;
};

} // namespace cr
