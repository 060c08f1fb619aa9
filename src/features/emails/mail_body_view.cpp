/*
 * Paints a mail body that worker threads prepare, and handles selecting, copying and following
 * links in it. A changed body or HTML colour queues one build; startBuild() runs it on the pool
 * and adopt() swaps the finished document in on the item's thread. The cancel flag stops a build
 * that was overtaken, and generation_ rejects its result if it still arrives. A new width is laid
 * out in place for a short document and through another build for a long one. document_ is set
 * from the constructor on, so painting and hit tests use it without a null check.
 */
#include "features/emails/mail_body_view.h"

#include "features/emails/mail_body_threads.h"
#include "features/emails/mail_external_io.h"
#include "navigation/app_context.h"

#include <QAbstractTextDocumentLayout>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCursor>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTextBlock>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

namespace cr {

namespace {

// Freeing a long body's document takes a while too: it goes on a worker, which takes it over
// (an object that belongs to no thread may be pulled to any).
void releaseMailDocument(std::unique_ptr<SafeMailDocument> document) {
    // A short document is freed right here, when the parameter goes out of scope.
    if (document->characterCount() < MailBodyView::inPlaceLayoutLimit)
        return;
    // Connections are cut first, so that nothing hears from the document while another thread
    // takes it apart.
    QObject::disconnect(document.get(), nullptr, nullptr, nullptr);
    document->moveToThread(nullptr);
    // The work is stored in a std::function, which needs a copyable callable and so cannot hold a
    // unique_ptr. The raw pointer is owned by this job, which must run exactly once.
    auto release = [gone = document.release()] {
        gone->moveToThread(QThread::currentThread());
        delete gone;
    };
    mail::runOnMailBodyThread(std::move(release));
}

// Going through buildMailBody gives the placeholder the same font and margin as a real body.
std::unique_ptr<SafeMailDocument> emptyMailDocument() {
    mail::MailBodyBuild empty = mail::buildMailBody({}, {}, {}, -1);
    return std::move(empty.document);
}

} // namespace

MailBodyView::MailBodyView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setDocument(emptyMailDocument());
    shown_ = std::make_shared<const mail::MailBodyContent>();
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setFlag(ItemAcceptsInputMethod, false);
    setActiveFocusOnTab(true);
    setAntialiasing(true);
}

MailBodyView::~MailBodyView() {
    // The build works on copies and can outlive the view; the flag just ends it sooner, and its
    // result is dropped once the view's QPointer is null.
    if (cancel_)
        cancel_->store(true);
    // The connection and the cursor both refer to the document, so they are let go before it may
    // move to a worker.
    QObject::disconnect(sizeWatch_);
    cursor_ = QTextCursor();
    releaseMailDocument(std::move(document_));
}

void MailBodyView::setDocument(std::unique_ptr<SafeMailDocument> document) {
    QObject::disconnect(sizeWatch_);
    cursor_ = QTextCursor();
    if (document_) {
        // Each document counts its own requests, so the total is carried over before the old one
        // goes.
        requests_ += document_->resourceRequests();
        releaseMailDocument(std::move(document_));
    }
    document_ = std::move(document);
    cursor_ = QTextCursor(document_.get());
    sizeWatch_ = connect(document_->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                         [this] { Q_EMIT layoutChanged(); });
}

void MailBodyView::setHtml(const QString& html) {
    if (html == html_)
        return;
    html_ = html;
    bodyChanged();
    Q_EMIT htmlChanged();
}

void MailBodyView::setPlainBody(const QString& text) {
    if (text == plain_)
        return;
    plain_ = text;
    // The plain text is shown only when there is no HTML; with HTML present, a new text needs no
    // build.
    if (html_.isEmpty())
        bodyChanged();
    Q_EMIT htmlChanged();
}

void MailBodyView::bodyChanged() {
    if (cancel_)
        cancel_->store(true);
    // Raised now and not just in startBuild(), because a build that has already finished could
    // deliver its result before the queued start runs.
    ++generation_;
    clean_.reset();
    blocked_ = 0;
    setDocument(emptyMailDocument());
    // With shown_ null, adopt() reports the content as changed even if the new text equals the
    // old.
    shown_.reset();
    const bool wasLoading = loading_;
    loading_ = true;
    update();
    if (!wasLoading)
        Q_EMIT loadingChanged();
    Q_EMIT shownContentChanged();
    Q_EMIT layoutChanged();
    Q_EMIT selectionChanged();
    scheduleBuild();
}

void MailBodyView::setTextColor(const QColor& c) {
    if (c == colors_.text)
        return;
    colors_.text = c;
    // Plain text takes its colour from the palette in paint(), so a repaint is enough; HTML has to
    // be built again.
    if (!html_.isEmpty())
        htmlColorsChanged();
    else
        update();
    Q_EMIT colorsChanged();
}

void MailBodyView::setLinkColor(const QColor& c) {
    if (c == colors_.link)
        return;
    colors_.link = c;
    if (!html_.isEmpty())
        htmlColorsChanged();
    Q_EMIT colorsChanged();
}

void MailBodyView::htmlColorsChanged() {
    // The colours are written into the sanitised HTML: a build under way has the old ones, and so
    // would its HTML if it were kept for the next build, so neither is taken (a theme's fade sets
    // a colour a frame).
    if (cancel_)
        cancel_->store(true);
    ++generation_;
    clean_.reset();
    // loading_ is left as it is: a body on view stays there in its old colours until the new build
    // is adopted.
    scheduleBuild();
}

void MailBodyView::setSelectionColor(const QColor& c) {
    if (c == selection_)
        return;
    selection_ = c;
    update();
    Q_EMIT colorsChanged();
}

void MailBodyView::setViewportY(qreal y) {
    // qFuzzyCompare is relative and of no use next to zero, the usual value at the top of a mail;
    // adding 1 to both sides avoids that.
    if (qFuzzyCompare(y + 1, viewportY_ + 1))
        return;
    viewportY_ = y;
    update();
    Q_EMIT viewportYChanged();
}

qreal MailBodyView::documentHeight() const {
    return document_->size().height();
}

void MailBodyView::scheduleBuild() {
    // Several properties set in one go, such as the HTML and both colours, share a single build
    // that starts once control is back in the event loop.
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the start, so that a change from here on can queue the next build.
            scheduled_ = false;
            startBuild();
        },
        Qt::QueuedConnection);
}

void MailBodyView::startBuild() {
    if (cancel_)
        cancel_->store(true);
    const quint64 generation = ++generation_;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    building_ = true;
    // An item without a width yet builds at -1; adopt() compares the widths afterwards and lays
    // the body out again if one has come in.
    const qreal width = this->width() > 0 ? this->width() : -1;
    QThread* target = thread();
    // The job captures copies and reads nothing from the view on the worker. Sharing the flag
    // keeps it alive even after cancel_ has moved on to a newer build.
    auto job = [html = html_, plain = plain_, colors = colors_, width, clean = clean_, cancel, target] {
        return std::make_shared<mail::MailBodyBuild>(
            mail::buildMailBody(html, plain, colors, width, clean, cancel.get(), target));
    };
    QFuture<std::shared_ptr<mail::MailBodyBuild>> future =
        QtConcurrent::run(mail::mailBodyThreads(), std::move(job));
    // What the coroutine needs comes in as parameters, which live in its frame. Captures would
    // live in the lambda object, which is gone after this statement while the coroutine still
    // waits.
    [](QPointer<MailBodyView> self, QFuture<std::shared_ptr<mail::MailBodyBuild>> running,
       quint64 generation) -> QCoro::Task<void> {
        std::shared_ptr<mail::MailBodyBuild> built;
        try {
            built = co_await running;
        } catch (...) {
            // Out of memory, say: the body shows as empty rather than loading for ever.
            built = std::make_shared<mail::MailBodyBuild>(mail::buildMailBody({}, {}, {}, -1));
        }
        if (!self || !built) {
            if (built)
                built->document.reset(); // handed to this thread: it goes here
            co_return;
        }
        // The generation catches a build that finished before it saw its cancel. building_ stays
        // true here, because the newer build that overtook this one is queued or running and will
        // clear it.
        if (generation != self->generation_ || built->cancelled) {
            built->document.reset();
            co_return;
        }
        self->adopt(std::move(*built));
    }(QPointer<MailBodyView>(this), std::move(future), generation);
}

// Takes over a finished build on the item's thread. The state is complete before the first signal
// goes out, so a listener that reads back sees the new body. Width rebuilds pass the same `clean`
// pointer through, so comparing pointers tells whether HTML content changed; plain bodies compare
// their text.
void MailBodyView::adopt(mail::MailBodyBuild build) {
    building_ = false;
    // The same body at another width shows the same.
    const bool contentChanged =
        !shown_ || (build.clean ? build.clean != clean_ : shown_->text != build.shown->text);
    setDocument(std::move(build.document));
    clean_ = std::move(build.clean);
    if (contentChanged)
        shown_ = std::move(build.shown);
    blocked_ = build.blockedMedia;
    builtWidth_ = build.width;
    const bool wasLoading = loading_;
    loading_ = false;
    update();
    if (wasLoading)
        Q_EMIT loadingChanged();
    Q_EMIT layoutChanged();
    // setDocument() made a fresh cursor, so an earlier selection is gone.
    Q_EMIT selectionChanged();
    if (contentChanged)
        Q_EMIT shownContentChanged();
    // The width changed while the body was being laid out.
    if (width() > 0 && !qFuzzyCompare(width(), builtWidth_))
        relayout(width());
}

void MailBodyView::relayout(qreal width) {
    if (loading_ || building_ || scheduled_)
        return; // the build under way reads the width when it starts, or again when it ends
    // Up to the limit the same document is laid out again at once, which also keeps the selection.
    if (document_->characterCount() <= inPlaceLayoutLimit) {
        document_->setTextWidth(width);
        document_->size(); // the whole layout now, not a part at a time on timers
        builtWidth_ = width;
        update();
        Q_EMIT layoutChanged();
        return;
    }
    // clean_ is still held, so for an HTML body this build skips the sanitising and repeats the
    // rest on a worker.
    scheduleBuild();
}

void MailBodyView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A width of zero is ignored, so an item that is collapsed for a while keeps its last layout.
    if (newGeometry.width() != oldGeometry.width() && newGeometry.width() > 0 &&
        !qFuzzyCompare(newGeometry.width(), builtWidth_))
        relayout(newGeometry.width());
}

void MailBodyView::paint(QPainter* painter) {
    // Painting may run on the render thread while the item's thread waits: the document is only
    // ever replaced on the item's own thread, which asks for a new frame when it is done.
    painter->translate(0, -viewportY_);
    QAbstractTextDocumentLayout::PaintContext context;
    // The clip is in document coordinates, matching the translation above: with viewportY_ at 500
    // and a height of 300, the stretch from 500 to 800 is drawn and lands at 0 to 300 in the item.
    context.clip = QRectF(0, viewportY_, width(), height());
    context.palette.setColor(QPalette::Text, colors_.text);
    if (cursor_.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor_;
        selection.format.setBackground(selection_);
        context.selections.append(selection);
    }
    painter->setClipRect(context.clip);
    document_->documentLayout()->draw(painter, context);
}

int MailBodyView::positionAt(const QPointF& point) const {
    // The fuzzy hit takes the nearest position for a point beside the text, so a drag past a
    // line's end still selects. The callers test for a negative result before moving the cursor.
    return document_->documentLayout()->hitTest(point + QPointF(0, viewportY_), Qt::FuzzyHit);
}

QString MailBodyView::linkAt(qreal x, qreal y) const {
    // Unlike positionAt(), this needs the point to be on the link itself, so a click in the margin
    // next to one opens nothing.
    return document_->documentLayout()->anchorAt(QPointF(x, y + viewportY_));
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
    // No value means an address that mailLinkTarget does not accept; it is not opened and
    // linkOpened stays silent.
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
        // Shift moves the end of the selection and keeps its anchor; a plain press drops the
        // selection and sets a new anchor for a drag.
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
    // Once past the platform's drag distance the flag stays set until the next press, so dragging
    // back to the start does not turn the release into a click.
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
    // Links open on release, when it is known that the press did not become a selection.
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
    // Marks the gesture as a drag, so the release that ends the double click selects the word
    // without opening a link under it.
    dragged_ = true;
    update();
    Q_EMIT selectionChanged();
}

void MailBodyView::hoverMoveEvent(QHoverEvent* event) {
    const bool onLink = !linkAt(event->position().x(), event->position().y()).isEmpty();
    setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void MailBodyView::keyPressEvent(QKeyEvent* event) {
    // Returning without the base class leaves the event accepted, so the two shortcuts are used up
    // here; other keys go on to the base class.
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
