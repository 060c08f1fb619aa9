#pragma once

// The "Quick actions" card's state: the code and links found in the shown mail, searched away from
// the UI thread when the body is long.

#include "features/emails/mail_highlight_search.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace cr {

class MailHighlightsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY inputChanged)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    // {url, host} per action link.
    Q_PROPERTY(QVariantList links READ links NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    // A long body is searched away from the UI thread.
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
public:
    // Up to this size the search is quick enough to run in place.
    static constexpr qsizetype inlineLimit = 100'000;

    using QObject::QObject;
    ~MailHighlightsState() override;
    QString text() const { return text_; }
    void setText(const QString& v);
    QString html() const { return html_; }
    void setHtml(const QString& v);
    QString code() const { return found_.code; }
    QVariantList links() const;
    bool found() const { return !found_.code.isEmpty() || !found_.links.isEmpty(); }
    bool searching() const { return searching_; }

    Q_INVOKABLE void copy(const QString& text) const;
    Q_INVOKABLE bool open(const QString& url) const;

Q_SIGNALS:
    void inputChanged();
    void changed();

private:
    void update();
    void take(quint64 generation, mail::FoundHighlights found);
    QString text_;
    QString html_;
    mail::FoundHighlights found_;
    quint64 generation_ = 0;
    bool searching_ = false;
};

} // namespace cr
