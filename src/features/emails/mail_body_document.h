#pragma once

// A received message's body as the reader lays it out: the sanitised HTML (or the plain text of a
// mail without HTML) in a text document that loads nothing, and what that document shows, its text
// and its links, read off the document itself. The quick actions search that, so they can offer
// nothing the body view does not show. Building one runs on any thread; a long body takes seconds.

#include "kit/widgets/mail_body_html.h"

#include <QList>
#include <QString>
#include <QTextDocument>

#include <atomic>
#include <memory>

class QThread;

namespace cr {

// A text document that loads nothing: images, style sheets and backgrounds stay empty.
class SafeMailDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;
    int resourceRequests() const { return requests_.load(); }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    std::atomic<int> requests_{0};
};

namespace mail {

// One link of a shown body: the address its run opens, and the run in the shown text.
struct MailBodyAnchor {
    QString href;
    qsizetype from = 0;
    qsizetype to = 0;
};

// What a body shows: its text (blocks apart by line feeds) and its linked runs, in order.
struct MailBodyContent {
    QString text;
    QList<MailBodyAnchor> anchors;
};

MailBodyContent mailBodyContent(const QTextDocument& document);

// One body laid out as the reader shows it.
struct MailBodyBuild {
    std::unique_ptr<SafeMailDocument> document;
    // The sanitised HTML, kept to lay the same body out at another width; none for a plain body.
    std::shared_ptr<const SanitizedMailHtml> clean;
    std::shared_ptr<const MailBodyContent> shown;
    qreal width = -1;
    int blockedMedia = 0;
    bool cancelled = false;
};

enum class MailBodyLayout { Full, None };

// Sanitises the HTML (unless `clean` already holds it), or takes the plain text when there is no
// HTML, and lays it out at `width` in a document of the calling thread, which is then handed to
// `target` (when given). A set `cancel` ends the work at its next step, with nothing built.
MailBodyBuild buildMailBody(const QString& html, const QString& plain, const MailBodyColors& colors,
                            qreal width, std::shared_ptr<const SanitizedMailHtml> clean = nullptr,
                            const std::atomic<bool>* cancel = nullptr, QThread* target = nullptr,
                            MailBodyLayout layout = MailBodyLayout::Full);

} // namespace mail

} // namespace cr
