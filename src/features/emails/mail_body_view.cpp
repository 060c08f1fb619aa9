#include "features/emails/mail_body_view.h"

#include "features/emails/mail_external_io.h"
#include "navigation/app_context.h"

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPainter>
#include <QStyleHints>
#include <QTextBlock>

namespace cr {

QVariant SafeMailDocument::loadResource(int, const QUrl&) {
    ++requests_;
    return {};
}

MailBodyView::MailBodyView(QQuickItem* parent) : QQuickPaintedItem(parent), cursor_(&document_) {
    document_.setUndoRedoEnabled(false);
    document_.setDocumentMargin(0);
    QFont font = document_.defaultFont();
    font.setPixelSize(14);
    document_.setDefaultFont(font);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setFlag(ItemAcceptsInputMethod, false);
    setActiveFocusOnTab(true);
    setAntialiasing(true);
    connect(document_.documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { Q_EMIT layoutChanged(); });
}

void MailBodyView::setHtml(const QString& html) {
    if (html == html_)
        return;
    html_ = html;
    scheduleRebuild();
    Q_EMIT htmlChanged();
}

void MailBodyView::setTextColor(const QColor& c) {
    if (c == colors_.text)
        return;
    colors_.text = c;
    scheduleRebuild();
    Q_EMIT colorsChanged();
}

void MailBodyView::setLinkColor(const QColor& c) {
    if (c == colors_.link)
        return;
    colors_.link = c;
    scheduleRebuild();
    Q_EMIT colorsChanged();
}

void MailBodyView::setSelectionColor(const QColor& c) {
    if (c == selection_)
        return;
    selection_ = c;
    update();
    Q_EMIT colorsChanged();
}

void MailBodyView::setViewportY(qreal y) {
    if (qFuzzyCompare(y + 1, viewportY_ + 1))
        return;
    viewportY_ = y;
    update();
    Q_EMIT viewportYChanged();
}

qreal MailBodyView::documentHeight() const { return document_.size().height(); }

void MailBodyView::scheduleRebuild() {
    if (dirty_)
        return;
    dirty_ = true;
    QMetaObject::invokeMethod(this, [this] { ensured(); }, Qt::QueuedConnection);
}

const SafeMailDocument& MailBodyView::ensured() const {
    if (dirty_)
        const_cast<MailBodyView*>(this)->rebuild();
    return document_;
}

void MailBodyView::rebuild() {
    dirty_ = false;
    const auto clean = mail::sanitizeMailHtml(html_, colors_);
    blocked_ = clean.blockedMedia;
    document_.setDefaultStyleSheet(QStringLiteral("p, div, li, td, th { line-height: 160%; }"));
    document_.setHtml(clean.html);
    document_.setTextWidth(width() > 0 ? width() : -1);
    cursor_ = QTextCursor(&document_);
    update();
    Q_EMIT layoutChanged();
    Q_EMIT selectionChanged();
}

void MailBodyView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width() && newGeometry.width() > 0) {
        document_.setTextWidth(newGeometry.width());
        Q_EMIT layoutChanged();
    }
}

void MailBodyView::paint(QPainter* painter) {
    // Painting may run on the render thread: the document is only ever rebuilt on the item's own
    // thread, which asks for a new frame when it is done.
    if (dirty_)
        return;
    painter->translate(0, -viewportY_);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, viewportY_, width(), height());
    context.palette.setColor(QPalette::Text, colors_.text);
    if (cursor_.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor_;
        selection.format.setBackground(selection_);
        context.selections.append(selection);
    }
    painter->setClipRect(context.clip);
    document_.documentLayout()->draw(painter, context);
}

int MailBodyView::positionAt(const QPointF& point) const {
    return ensured().documentLayout()->hitTest(point + QPointF(0, viewportY_), Qt::FuzzyHit);
}

QString MailBodyView::linkAt(qreal x, qreal y) const {
    return ensured().documentLayout()->anchorAt(QPointF(x, y + viewportY_));
}

void MailBodyView::selectAll() {
    cursor_.select(QTextCursor::Document);
    update();
    Q_EMIT selectionChanged();
}

void MailBodyView::copy() {
    if (cursor_.hasSelection())
        mail::copyText(selectedText());
}

bool MailBodyView::openLink(const QString& href) {
    const auto url = mail::mailLinkTarget(href);
    if (!url)
        return false;
    const bool opened = mail::openExternal(AppContext::scopeOf(this), *url);
    if (opened)
        Q_EMIT linkOpened(url->toString());
    return opened;
}

void MailBodyView::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    // The reader's list would take a drag for scrolling; with a mouse the drag selects text.
    setKeepMouseGrab(event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse);
    pressedAt_ = event->position();
    dragged_ = false;
    const int pos = positionAt(event->position());
    if (pos >= 0) {
        if (event->modifiers() & Qt::ShiftModifier)
            cursor_.setPosition(pos, QTextCursor::KeepAnchor);
        else
            cursor_.setPosition(pos);
    }
    update();
    Q_EMIT selectionChanged();
    event->accept();
}

void MailBodyView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->position() - pressedAt_).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance())
        dragged_ = true;
    if (!dragged_)
        return;
    const int pos = positionAt(event->position());
    if (pos >= 0) {
        cursor_.setPosition(pos, QTextCursor::KeepAnchor);
        update();
        Q_EMIT selectionChanged();
    }
}

void MailBodyView::mouseReleaseEvent(QMouseEvent* event) {
    setKeepMouseGrab(false);
    if (!dragged_) {
        const QString href = linkAt(event->position().x(), event->position().y());
        if (!href.isEmpty())
            openLink(href);
    }
}

void MailBodyView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int pos = positionAt(event->position());
    if (pos < 0)
        return;
    cursor_.setPosition(pos);
    cursor_.select(QTextCursor::WordUnderCursor);
    dragged_ = true;
    update();
    Q_EMIT selectionChanged();
}

void MailBodyView::hoverMoveEvent(QHoverEvent* event) {
    const bool onLink = !linkAt(event->position().x(), event->position().y()).isEmpty();
    setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void MailBodyView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QQuickPaintedItem::keyPressEvent(event);
}

} // namespace cr
