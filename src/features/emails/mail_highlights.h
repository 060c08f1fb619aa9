#pragma once

// The "Quick actions" card's state: the code and links found in what the mail shows. It reads the
// body view's own account of the shown text and links, so it offers nothing the view leaves out;
// a long body is searched away from the UI thread, and a newer body ends an older search.

#include "features/emails/mail_body_view.h"
#include "features/emails/mail_highlight_search.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <memory>

namespace cr {

class MailHighlightsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // What is shown beside the body: the subject.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)
    // The shown body, whose text and links are searched.
    Q_PROPERTY(cr::MailBodyView* body READ body WRITE setBody NOTIFY inputChanged)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    // {url, host} per action link.
    Q_PROPERTY(QVariantList links READ links NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    // The body is still loading, or a long one is being searched.
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
public:
    // Up to this size the search is quick enough to run in place.
    static constexpr qsizetype inlineLimit = 100'000;

    using QObject::QObject;
    ~MailHighlightsState() override;
    QString text() const { return text_; }
    void setText(const QString& v);
    MailBodyView* body() const { return body_; }
    void setBody(MailBodyView* body);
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
    QPointer<MailBodyView> body_;
    QMetaObject::Connection bodyWatch_;
    mail::FoundHighlights found_;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool searching_ = false;
};

} // namespace cr
