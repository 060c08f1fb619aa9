#pragma once

// The rendered body of a received message. The sanitised HTML is laid out by a text document that
// answers every resource request with nothing (and counts it), so even a reference the sanitiser
// missed fetches nothing. The item draws only the part of the document that the reader's scrolling
// list shows (viewportY), so a long mail never becomes one huge texture; the text is selectable and
// copyable, and a click on a plain web or mail link opens it outside.

#include "kit/widgets/mail_body_html.h"

#include <QColor>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QTextCursor>
#include <QTextDocument>

namespace cr {

// A text document that loads nothing: images, style sheets and backgrounds stay empty.
class SafeMailDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;
    int resourceRequests() const { return requests_; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    int requests_ = 0;
};

class MailBodyView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY colorsChanged)
    // The document's y drawn at the top of the item.
    Q_PROPERTY(qreal viewportY READ viewportY WRITE setViewportY NOTIFY viewportYChanged)
    Q_PROPERTY(qreal documentHeight READ documentHeight NOTIFY layoutChanged)
    Q_PROPERTY(int resourceRequests READ resourceRequests NOTIFY layoutChanged)
    Q_PROPERTY(int blockedMedia READ blockedMedia NOTIFY layoutChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY layoutChanged)
public:
    explicit MailBodyView(QQuickItem* parent = nullptr);

    QString html() const { return html_; }
    void setHtml(const QString& html);
    QColor textColor() const { return colors_.text; }
    void setTextColor(const QColor& c);
    QColor linkColor() const { return colors_.link; }
    void setLinkColor(const QColor& c);
    QColor selectionColor() const { return selection_; }
    void setSelectionColor(const QColor& c);
    qreal viewportY() const { return viewportY_; }
    void setViewportY(qreal y);
    qreal documentHeight() const;
    int resourceRequests() const { return document_.resourceRequests(); }
    int blockedMedia() const { return blocked_; }
    QString selectedText() const { return cursor_.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')); }
    QString plainText() const { return document_.toPlainText(); }
    const QTextDocument& document() const { return ensured(); }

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
    void layoutChanged();
    void selectionChanged();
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
    // Changes of the body and the colours come together (a new message, a theme switch): the
    // document is rebuilt once, on the next turn of the event loop or when first needed.
    void scheduleRebuild();
    const SafeMailDocument& ensured() const;
    void rebuild();
    int positionAt(const QPointF& point) const;

    QString html_;
    mail::MailBodyColors colors_{QColor(Qt::black), QColor(Qt::blue)};
    QColor selection_{QColor(0x33, 0x66, 0xcc, 0x66)};
    SafeMailDocument document_;
    QTextCursor cursor_;
    qreal viewportY_ = 0;
    int blocked_ = 0;
    bool dirty_ = false;
    QPointF pressedAt_;
    bool dragged_ = false;
};

} // namespace cr
