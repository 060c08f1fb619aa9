/*
 * Builds a mail body as a text document that loads no resources, and reads back the text and links
 * it shows. buildMailBody fills the document from sanitised HTML or plain text, reads its content,
 * lays it out and hands it to another thread last. The functions share no state of their own, so
 * builds can run side by side, and a cancel flag polled between the steps ends one early.
 */
#include "features/emails/mail_body_document.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QThread>

namespace cr {

// The empty answer is given without asking the base class. The count is atomic because a document
// may be built on one thread and read on another.
QVariant SafeMailDocument::loadResource(int, const QUrl&) {
    ++requests_;
    return {};
}

namespace mail {

namespace {

void prepareBodyDocument(QTextDocument& document) {
    document.setUndoRedoEnabled(false);
    document.setDocumentMargin(0);
    QFont font = document.defaultFont();
    font.setPixelSize(14);
    document.setDefaultFont(font);
    // Has to be set before setHtml(): a default style sheet does not reach content that is already
    // in the document.
    document.setDefaultStyleSheet(QStringLiteral("p, div, li, td, th { line-height: 160%; }"));
}

// Relaxed order is enough, as the flag is a mere signal and no other data is read on the strength
// of it.
bool bodyBuildCancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Lays the whole document out, a part at a time, so that a cancel ends it early.
bool layOutBodyDocument(QTextDocument& document, const std::atomic<bool>* cancel) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    int count = 0;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        if (++count % 256 != 0)
            continue;
        // Asking for a block's rectangle makes the layout work up to that block. With 1000 blocks
        // the cancel flag is looked at after 256, 512 and 768, and size() does the rest.
        layout->blockBoundingRect(b);
        if (bodyBuildCancelled(cancel))
            return false;
    }
    document.size(); // the rest, and whatever the layout left for later
    return !bodyBuildCancelled(cancel);
}

} // namespace

MailBodyContent mailBodyContent(const QTextDocument& document) {
    MailBodyContent out;
    out.text = document.toPlainText();
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            // Fragments split where the format changes, so a link that is partly bold arrives in
            // pieces: 10 to 14 and 14 to 20 with the same address become one run, 10 to 20. A gap
            // or a new block starts another run.
            const qsizetype from = f.position();
            const qsizetype to = from + f.length();
            // One run of a link, however many formats it spans.
            if (!out.anchors.isEmpty() && out.anchors.last().to == from &&
                out.anchors.last().href == format.anchorHref())
                out.anchors.last().to = to;
            else
                out.anchors.append(MailBodyAnchor{format.anchorHref(), from, to});
        }
    }
    return out;
}

MailBodyBuild buildMailBody(const QString& html, const QString& plain, const MailBodyColors& colors,
                            qreal width, std::shared_ptr<const SanitizedMailHtml> clean,
                            const std::atomic<bool>* cancel, QThread* target, MailBodyLayout layout) {
    const auto stopped = [] {
        MailBodyBuild none;
        none.cancelled = true;
        return none;
    };
    MailBodyBuild out;
    out.width = width;
    // A given `clean` is used as it is, so it must come from the same html and colors.
    if (!html.isEmpty() && !clean) {
        SanitizedMailHtml sanitized = sanitizeMailHtml(html, colors, cancel);
        if (sanitized.cancelled)
            return stopped();
        clean = std::make_shared<const SanitizedMailHtml>(std::move(sanitized));
    }
    if (bodyBuildCancelled(cancel))
        return stopped();
    auto document = std::make_unique<SafeMailDocument>();
    prepareBodyDocument(*document);
    // Minus one means no fixed width: lines then break only where the text itself does.
    document->setTextWidth(width > 0 ? width : -1);
    if (!html.isEmpty()) {
        document->setHtml(clean->html);
        out.clean = clean;
        out.blockedMedia = clean->blockedMedia;
    } else {
        document->setPlainText(plain);
    }
    if (bodyBuildCancelled(cancel))
        return stopped();
    // The content does not depend on the width, so it can be read before the layout.
    out.shown = std::make_shared<const MailBodyContent>(mailBodyContent(*document));
    if (layout == MailBodyLayout::Full && !layOutBodyDocument(*document, cancel))
        return stopped();
    // An object can only be pushed away by the thread it belongs to, so this comes after the last
    // use of the document here.
    if (target && document->thread() != target)
        document->moveToThread(target);
    out.document = std::move(document);
    return out;
}

} // namespace mail

} // namespace cr
