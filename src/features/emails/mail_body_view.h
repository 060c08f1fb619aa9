#pragma once

// The rendered body of a received message. The sanitised HTML (or the plain text of a mail without
// HTML) is laid out by a text document that answers every resource request with nothing (and
// counts it), so even a reference the sanitiser missed fetches nothing. Sanitising and laying out a
// long mail takes seconds, so both run on a worker thread into a document of their own, which the
// view takes once it is whole; meanwhile the view shows that it is loading, and a newer body (or
// width, or theme) ends the older work. The item draws only the part of the document that the
// reader's scrolling list shows (viewportY), so a long mail never becomes one huge texture; the text
// is selectable and copyable, and a click on a plain web or mail link opens it outside.
//
// The text and links of the shown document (`shownContent`) are what the quick actions read.

#include "features/emails/mail_body_document.h"

#include <QColor>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QTextCursor>
#include <QTextDocument>

#include <atomic>
#include <memory>

namespace cr {

class MailBodyView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    // Shown when there is no HTML.
    Q_PROPERTY(QString plainBody READ plainBody WRITE setPlainBody NOTIFY htmlChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY colorsChanged)
    // The document's y drawn at the top of the item.
    Q_PROPERTY(qreal viewportY READ viewportY WRITE setViewportY NOTIFY viewportYChanged)
    // The body being shown is still being prepared: nothing of it is shown yet.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(qreal documentHeight READ documentHeight NOTIFY layoutChanged)
    Q_PROPERTY(int resourceRequests READ resourceRequests NOTIFY layoutChanged)
    Q_PROPERTY(int blockedMedia READ blockedMedia NOTIFY layoutChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY layoutChanged)
public:
    // Up to this length a new width is laid out in place; longer bodies are laid out again on a
    // worker while the old layout stays shown.
    static constexpr int inPlaceLayoutLimit = 20'000;

    explicit MailBodyView(QQuickItem* parent = nullptr);
    ~MailBodyView() override;

    QString html() const { return html_; }
    void setHtml(const QString& html);
    QString plainBody() const { return plain_; }
    void setPlainBody(const QString& text);
    QColor textColor() const { return colors_.text; }
    void setTextColor(const QColor& c);
    QColor linkColor() const { return colors_.link; }
    void setLinkColor(const QColor& c);
    QColor selectionColor() const { return selection_; }
    void setSelectionColor(const QColor& c);
    qreal viewportY() const { return viewportY_; }
    void setViewportY(qreal y);
    bool loading() const { return loading_; }
    qreal documentHeight() const;
    int resourceRequests() const { return requests_ + document_->resourceRequests(); }
    int blockedMedia() const { return blocked_; }
    QString selectedText() const { return cursor_.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')); }
    QString plainText() const { return document_->toPlainText(); }
    const QTextDocument& document() const { return *document_; }
    // The HTML the shown document was laid out from (empty for a plain body or while loading).
    QString sanitizedHtml() const { return clean_ ? clean_->html : QString(); }
    // What the shown body shows, or null while it is loading.
    std::shared_ptr<const mail::MailBodyContent> shownContent() const { return shown_; }

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void copy();
    // The link hook: opens a plain web or mail link outside; false when nothing opened.
    Q_INVOKABLE bool openLink(const QString& href);
    // The link at a point of the item, or empty.
    Q_INVOKABLE QString linkAt(qreal x, qreal y) const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void htmlChanged();
    void colorsChanged();
    void viewportYChanged();
    void loadingChanged();
    void layoutChanged();
    void selectionChanged();
    // shownContent changed: another body finished loading, or the body went.
    void shownContentChanged();
    // A link was opened outside.
    void linkOpened(const QString& url);

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Another body: nothing of the old one stays shown.
    void bodyChanged();
    // New colours of an HTML body: it is sanitised again.
    void htmlColorsChanged();
    // Changes of the body, the colours and the width come together (a new message, a theme
    // switch): one build starts on the next turn of the event loop.
    void scheduleBuild();
    void startBuild();
    void adopt(mail::MailBodyBuild build);
    void setDocument(std::unique_ptr<SafeMailDocument> document);
    void relayout(qreal width);
    int positionAt(const QPointF& point) const;

    QString html_;
    QString plain_;
    mail::MailBodyColors colors_{QColor(Qt::black), QColor(Qt::blue)};
    QColor selection_{QColor(0x33, 0x66, 0xcc, 0x66)};
    std::unique_ptr<SafeMailDocument> document_;
    QTextCursor cursor_;
    QMetaObject::Connection sizeWatch_;
    std::shared_ptr<const mail::MailBodyContent> shown_;
    std::shared_ptr<const mail::SanitizedMailHtml> clean_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    quint64 generation_ = 0;
    qreal viewportY_ = 0;
    qreal builtWidth_ = -1;
    int blocked_ = 0;
    int requests_ = 0; // of the documents shown before this one
    bool loading_ = false;
    bool scheduled_ = false;
    bool building_ = false;
    QPointF pressedAt_;
    bool dragged_ = false;
};

} // namespace cr
