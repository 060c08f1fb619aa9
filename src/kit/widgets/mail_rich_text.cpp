/*
 * Keeps mail text in a QTextDocument whose formats carry the delta attributes as maps in user
 * properties, and derives fonts, margins and lists from those maps. writeDelta() fills a document
 * from a delta, and readDelta() goes back by reading the maps, not the look. MailRichDocument
 * works on a document of its own or on that of an attached text area, and bind() switches between
 * the two. A line edit changes the map, restyles the line, then runs syncLists() and fitMargins(),
 * in that order, because restyling resets the spacing. Theme colours come from the highlighter,
 * and panels are measured from the layout on a zero timer. The writing_ flag makes
 * contentsChanged() ignore changes the class makes itself.
 */
#include "kit/widgets/mail_rich_text.h"

#include "kit/theme/app_theme.h"
#include "kit/theme/theme_state.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QUrl>

#include <algorithm>

namespace cr {

namespace {

// Where the delta attributes live in the document's formats.
constexpr int inlineProperty = QTextFormat::UserProperty + 0x5d1;
// A block format holds the line's attributes as one map here, so a header or list survives a
// restyle that replaces the whole format.
constexpr int blockProperty = QTextFormat::UserProperty + 0x5d2;
constexpr int dividerProperty = QTextFormat::UserProperty + 0x5d3;
// What the view draws behind a line: the quote's bar or the code block's panel.
constexpr int decorProperty = QTextFormat::UserProperty + 0x5d4;
// Stored as an int in the block format. A block without the property reads as 0, which is why
// NoDecor must stay 0.
enum Decor { NoDecor = 0, QuoteDecor = 1, CodeDecor = 2 };
// The space above and below a whole quote or code block.
constexpr qreal runSpacing = 8;

using mail::Delta;
using mail::DeltaOp;
namespace key = mail::delta;

// A format without the property gives an empty map, so plain text needs no special case in the
// callers.
QVariantMap inlineOf(const QTextCharFormat& f) { return f.property(inlineProperty).toMap(); }
QVariantMap blockOf(const QTextBlock& b) { return b.blockFormat().property(blockProperty).toMap(); }
bool isDivider(const QTextBlock& b) { return b.blockFormat().boolProperty(dividerProperty); }
// Accepts an invalid block, so callers can pass previous() of the first line or next() of the last
// and get NoDecor.
int decorOf(const QTextBlock& b) { return b.isValid() ? b.blockFormat().intProperty(decorProperty) : NoDecor; }

// The one stored form of each attribute's value; a null or false value means none.
QVariant storedValue(const QString& k, const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return {};
    if (k == key::header) {
        // Numbers and numeric strings end up as the same int, so 2 and "2" compare equal later.
        // Anything outside 1 to 3, such as 0 or 7, means no header.
        const int h = v.toInt();
        return h >= 1 && h <= 3 ? QVariant(h) : QVariant();
    }
    if (k == key::list || k == key::align || k == key::size || k == key::color || k == key::link) {
        const QString s = v.toString();
        // An empty string removes the attribute. The text itself is not checked here; sizes and
        // colours are validated in charLook(), where they are applied.
        return s.isEmpty() ? QVariant() : QVariant(s);
    }
    // The remaining attributes are switches: true is stored, and false becomes "none", so a map
    // holds no false entries to tell apart from missing ones.
    return v.toBool() ? QVariant(true) : QVariant();
}

// What a run looks like by its attributes and its line's. The theme's colours are not part of it:
// the highlighter lays them over the document where it is shown (see MailRichHighlighter).
QTextCharFormat charLook(const QVariantMap& a, const QVariantMap& block) {
    // Later settings overwrite earlier ones, so the order decides. A header 1 line starts at 28
    // pixels, inline code on it brings that to 14, and a valid size attribute of 20 wins over
    // both.
    QTextCharFormat f;
    // The map is stored beside the look because the look cannot be read back: bold may come from
    // the attribute or from a header.
    if (!a.isEmpty())
        f.setProperty(inlineProperty, a);
    const int header = block.value(key::header).toInt();
    if (header >= 1 && header <= 3) {
        f.setProperty(QTextFormat::FontPixelSize, header == 1 ? 28 : header == 2 ? 22 : 18);
        f.setFontWeight(QFont::Bold);
    }
    if (block.value(key::codeBlock).toBool() || a.value(key::code).toBool()) {
        f.setFontFamilies(QStringList{QStringLiteral("monospace")});
        f.setFontFixedPitch(true);
        f.setProperty(QTextFormat::FontPixelSize, 14);
    }
    if (a.value(key::bold).toBool())
        f.setFontWeight(QFont::Bold);
    if (a.value(key::italic).toBool())
        f.setFontItalic(true);
    if (a.value(key::underline).toBool())
        f.setFontUnderline(true);
    if (a.value(key::strike).toBool())
        f.setFontStrikeOut(true);
    // An invalid size leaves the pixel size as set above, but the attribute stays in the stored
    // map.
    if (const QString size = a.value(key::size).toString(); mail::validSize(size))
        f.setProperty(QTextFormat::FontPixelSize, size.toInt());
    if (a.contains(key::link)) {
        f.setAnchor(true);
        f.setAnchorHref(a.value(key::link).toString());
        f.setFontUnderline(true);
    }
    if (const QString color = a.value(key::color).toString(); mail::validColor(color))
        f.setForeground(QColor(color));
    return f;
}

QTextBlockFormat blockLook(const QVariantMap& b, bool divider, int objectIndex) {
    // Builds the format from nothing, so whatever the caller does not pass in is lost when the
    // result is set on a block. That is why the object index is a parameter.
    QTextBlockFormat f;
    if (!b.isEmpty())
        f.setProperty(blockProperty, b);
    // The object index is what ties a block to its QTextList. Setting a format without it would
    // take the line out of its list; -1 stands for no list.
    if (objectIndex >= 0)
        f.setObjectIndex(objectIndex);
    if (divider) {
        f.setProperty(dividerProperty, true);
        f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
        f.setTopMargin(16);
        f.setBottomMargin(16);
        // A divider takes no alignment, decoration or heading, so nothing below applies to it.
        return f;
    }
    const QString align = b.value(key::align).toString();
    if (align == QLatin1String("center"))
        f.setAlignment(Qt::AlignHCenter);
    else if (align == QLatin1String("right"))
        f.setAlignment(Qt::AlignRight);
    else if (align == QLatin1String("justify"))
        f.setAlignment(Qt::AlignJustify);
    else if (align == QLatin1String("left"))
        f.setAlignment(Qt::AlignLeft);
    // Code wins when a line carries both attributes, so a line has one decoration at most. The
    // margins keep the text inside the panel.
    if (b.value(key::codeBlock).toBool()) {
        f.setProperty(decorProperty, int(CodeDecor));
        f.setLeftMargin(8);
        f.setRightMargin(8);
    } else if (b.value(key::blockquote).toBool()) {
        f.setProperty(decorProperty, int(QuoteDecor));
        f.setLeftMargin(15); // the bar (3) and its gap (12)
    }
    // This is the spacing of a heading on its own. fitMargins() may raise it where the line begins
    // or ends a quote or code run.
    if (const int h = b.value(key::header).toInt(); h >= 1 && h <= 3) {
        f.setHeadingLevel(h);
        f.setTopMargin(8);
        f.setBottomMargin(4);
    }
    return f;
}

// Gives one block the look of its attributes, keeping its list membership.
void restyleBlock(QTextDocument& doc, const QTextBlock& block) {
    // The attributes are read before the format is replaced, since they live in that same format.
    const QVariantMap b = blockOf(block);
    QTextCursor c(&doc);
    c.setPosition(block.position());
    c.setBlockFormat(blockLook(b, isDivider(block), block.blockFormat().objectIndex()));
    // The block's own character format matters for a line without text: it has no fragments, so
    // this is where its font comes from.
    c.setBlockCharFormat(charLook(inlineOf(block.charFormat()), b));
    struct Piece {
        int from, to;
        QVariantMap a;
    };
    // The ranges are collected before any is changed, because setting a character format can split
    // or merge the fragments the iterator walks over. Positions stay valid, as formatting moves no
    // text.
    QList<Piece> pieces;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        pieces.append({f.position(), f.position() + f.length(), inlineOf(f.charFormat())});
    }
    for (const Piece& p : pieces) {
        c.setPosition(p.from);
        c.setPosition(p.to, QTextCursor::KeepAnchor);
        c.setCharFormat(charLook(p.a, b));
    }
}

// Lines that carry "list" join one list per run of equal kind; the others leave theirs.
void syncLists(QTextDocument& doc) {
    // Carries the list of the line above. Lines of kinds ordered, ordered, bullet give two lists:
    // the second line joins the first one's, the third starts its own.
    QTextList* previous = nullptr;
    QString previousKind;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // A divider counts as a line without a list, so it ends the run, and ordered lines below
        // it count from 1 again.
        const QString kind = isDivider(b) ? QString() : blockOf(b).value(key::list).toString();
        QTextList* current = b.textList();
        if (kind.isEmpty()) {
            if (current) {
                current->remove(b);
                QTextCursor c(b);
                QTextBlockFormat f = b.blockFormat();
                // Removing a block from a QTextList leaves the list's indent on the block, so it
                // is put back to 0. The format has to be read after remove() to include that
                // change.
                f.setIndent(0);
                c.setBlockFormat(f);
            }
            previous = nullptr;
            continue;
        }
        const auto style = kind == QLatin1String("ordered") ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
        // A line directly below one of the same kind belongs to that line's list, even if it was
        // in another list before. This merges two lists once the line between them gets the same
        // kind.
        if (previous && previousKind == kind) {
            if (current != previous) {
                if (current)
                    current->remove(b);
                previous->add(b);
            }
        } else if (!current || current->format().style() != style || current->item(0) != b) {
            // Reached by a line that begins a run but has no list, one of the other style, or one
            // begun by an earlier line. If the middle of three ordered lines turns plain, the
            // third still belongs to the first line's list; it gets a new one here and is numbered
            // 1.
            if (current)
                current->remove(b);
            QTextListFormat lf;
            lf.setStyle(style);
            lf.setIndent(1);
            QTextCursor c(b);
            c.createList(lf);
        }
        // Read again from the block, since createList() or add() may just have changed its list.
        previous = b.textList();
        previousKind = kind;
    }
}

// A quote or a code block is one panel over its run of lines: the first line keeps the run's space
// above it, the last the space below. Lines of other kinds keep their heading's spacing.
std::pair<qreal, qreal> wantedMargins(const QTextBlock& b) {
    // Answers top and bottom for one line from its neighbours. In a quote of three plain lines the
    // result is 8/0, 0/0 and 0/8, and a quote of one line gets 8/8. A quote directly above a code
    // block ends its own run, so both sides of that border get 8.
    const int decor = decorOf(b);
    const int h = blockOf(b).value(key::header).toInt();
    const bool heading = h >= 1 && h <= 3;
    qreal top = heading ? 8 : 0, bottom = heading ? 4 : 0;
    if (decor != NoDecor && decorOf(b.previous()) != decor)
        top = runSpacing;
    if (decor != NoDecor && decorOf(b.next()) != decor)
        bottom = runSpacing;
    return {top, bottom};
}

// Gives the lines from..to (and their neighbours) the spacing of their runs; answers whether any
// line changed. Lines split or joined by typing carry a copy of their old spacing until this runs.
bool fitMargins(QTextDocument& doc, int from, int to, bool join = false) {
    // The range is widened by a line on both sides, because changing a line can make its neighbour
    // the first or last of a run, or stop it being so.
    QTextBlock first = doc.findBlock(std::max(0, from));
    if (first.previous().isValid())
        first = first.previous();
    // The position is clamped because callers may pass one past the end, as writeDelta() does with
    // characterCount().
    QTextBlock last = doc.findBlock(std::clamp(to, 0, std::max(0, doc.characterCount() - 1)));
    if (!last.isValid())
        last = doc.lastBlock();
    if (last.next().isValid())
        last = last.next();
    bool changed = false;
    QTextCursor c(&doc);
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        // Dividers keep the 16 above and below that blockLook() gave them.
        if (!isDivider(b)) {
            const auto [top, bottom] = wantedMargins(b);
            QTextBlockFormat f = b.blockFormat();
            // Lines that already fit are not written. The edit block is opened at the first real
            // change, so a pass that finds nothing to do adds nothing to the undo history.
            if (f.topMargin() != top || f.bottomMargin() != bottom) {
                // With `join` the new spacing goes into the undo step of the edit that caused it,
                // so one undo takes back both.
                if (!changed && join)
                    c.joinPreviousEditBlock();
                else if (!changed)
                    c.beginEditBlock();
                changed = true;
                f.setTopMargin(top);
                f.setBottomMargin(bottom);
                c.setPosition(b.position());
                c.setBlockFormat(f);
            }
        }
        if (b == last)
            break;
    }
    if (changed)
        c.endEditBlock();
    return changed;
}

} // namespace

// The theme's colours of a shown document: code, quotes and links, under a colour of the text's own.
// They are laid over the formats where the document is drawn and are no part of it, so a change of
// theme redraws the text without touching its content, its formats or its history.
class MailRichHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;
    // Stores the colours without redrawing; the caller runs rehighlight() when a document is
    // shown.
    void setStyles(const MailRichStyles& styles) { styles_ = styles; }

protected:
    void highlightBlock(const QString&) override {
        const QTextBlock block = currentBlock();
        const QVariantMap line = blockOf(block);
        const bool codeBlock = line.value(key::codeBlock).toBool();
        const bool quote = line.value(key::blockquote).toBool();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QVariantMap a = inlineOf(f.charFormat());
            const bool code = a.value(key::code).toBool();
            QTextCharFormat look;
            // A valid colour of the text's own suppresses the theme's. Otherwise a link comes
            // before code and code before a quote, so a link inside a quote keeps the link colour.
            if (!mail::validColor(a.value(key::color).toString())) {
                if (a.contains(key::link))
                    look.setForeground(styles_.link);
                else if (codeBlock || code)
                    look.setForeground(styles_.codeText);
                else if (quote)
                    look.setForeground(styles_.quoteText);
            }
            // Inline code gets its own background, except in a code block, where the panel already
            // lies behind the whole line.
            if (code && !codeBlock)
                look.setBackground(styles_.codeBackground);
            // setFormat() counts from the start of the block, while fragments give positions in
            // the document, hence the subtraction.
            if (look.propertyCount() > 0)
                setFormat(f.position() - block.position(), f.length(), look);
        }
    }

private:
    MailRichStyles styles_;
};

// Builds the theme for the brightness asked for, so it needs no running theme object; the
// constructor uses it that way with the light one.
MailRichStyles mailStyles(bool dark) {
    const ThemeData t = AppTheme::create(dark ? Brightness::Dark : Brightness::Light);
    MailRichStyles s;
    s.text = t.color(ThemeRole::onSurface);
    s.codeText = t.color(ThemeRole::onSurface);
    s.codeBackground = t.color(ThemeRole::surfaceContainerLow);
    s.quoteText = t.color(ThemeRole::onSurfaceVariant);
    s.quoteBar = t.color(ThemeRole::outlineVariant);
    s.link = dark ? t.color(ThemeRole::onPrimaryContainer) : t.color(ThemeRole::primary);
    s.placeholder = t.color(ThemeRole::onSurfaceVariant);
    return s;
}

namespace mail {

// Text is inserted first and a newline then gives its attributes to the line it ends. For "Title",
// "\n" with header 1, "text\n": the first op fills the block, the second makes it a header and
// sets needBlock, and the third opens a second block. The closing newline leaves no empty block
// behind.
void writeDelta(QTextDocument& doc, const Delta& delta) {
    // Switching undo off also clears the history, so a loaded text cannot be undone back to the
    // one before it.
    doc.setUndoRedoEnabled(false);
    doc.clear();
    QTextCursor c(&doc);
    // One edit: whoever lays the document out or watches it (an editor's text area) hears of the
    // whole of it once, not once for each of its thousands of pieces.
    c.beginEditBlock();
    bool needBlock = false; // the current block is finished; content that follows opens a new one
    const auto open = [&] {
        if (needBlock) {
            c.insertBlock(QTextBlockFormat(), QTextCharFormat());
            needBlock = false;
        }
    };
    for (const DeltaOp& op : delta) {
        if (op.divider) {
            // A block's length counts its separator, so more than 1 means the line holds text. A
            // divider takes over an empty unfinished block and otherwise opens its own.
            if (needBlock || c.block().length() > 1)
                c.insertBlock(QTextBlockFormat(), QTextCharFormat());
            c.setBlockFormat(blockLook({}, true, -1));
            needBlock = true;
            continue;
        }
        QVariantMap inlineAttrs;
        QVariantMap blockAttrs;
        // The op's attributes are sorted into those of the text and those of the line. Values that
        // storedValue() turns into "none" are dropped.
        for (auto it = op.attributes.cbegin(); it != op.attributes.cend(); ++it) {
            const QVariant v = storedValue(it.key(), it.value());
            if (v.isValid())
                (isBlockAttribute(it.key()) ? blockAttrs : inlineAttrs).insert(it.key(), v);
        }
        // Splitting gives one piece more than there are newlines, so each step to a further piece
        // stands for one newline and finishes a line. "a\nb" gives "a", the end of the line, then
        // "b".
        const QStringList pieces = op.text.split(QLatin1Char('\n'));
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                open();
                c.setBlockFormat(blockLook(blockAttrs, false, -1));
                needBlock = true;
            }
            if (!pieces[i].isEmpty()) {
                open();
                // The text gets its bare attributes for now. Its look also depends on the line's
                // attributes, which arrive with the newline after it.
                QTextCharFormat f;
                if (!inlineAttrs.isEmpty())
                    f.setProperty(inlineProperty, inlineAttrs);
                c.insertText(pieces[i], f);
            }
        }
    }
    // By now the lines' attributes are known, so the look can be worked out. The margins must come
    // last, since restyling sets them without regard to the neighbouring lines.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        restyleBlock(doc, b);
    syncLists(doc);
    fitMargins(doc, 0, doc.characterCount());
    c.endEditBlock();
    doc.setUndoRedoEnabled(true);
}

// Reads the attributes from the stored maps, so the theme, fonts and margins do not reach the
// result. Each block ends in a newline op carrying its line attributes, the counterpart of how
// writeDelta() reads them.
Delta readDelta(const QTextDocument& doc) {
    Delta out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Text typed on a divider's line is written as a plain line, so it takes no line
        // attributes.
        const QVariantMap block = isDivider(b) ? QVariantMap() : blockOf(b);
        if (isDivider(b)) {
            out.append(DeltaOp{{}, true, {}});
            if (b.length() <= 1)
                continue; // text typed on a divider's line stays, as a line after it
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QString text = f.text();
            // Qt puts this character where an embedded object such as an image stands; it is no
            // text of the mail.
            text.remove(QChar::ObjectReplacementCharacter);
            const QVariantMap a = inlineOf(f.charFormat());
            // A soft line break inside a block becomes a line of its own with the same attributes.
            // A quote holding "a", a soft break and "b" reads as two quoted lines.
            const QStringList parts = text.split(QChar::LineSeparator);
            for (int i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    out.append(DeltaOp{QStringLiteral("\n"), false, block});
                out.append(DeltaOp{parts[i], false, a});
            }
        }
        out.append(DeltaOp{QStringLiteral("\n"), false, block});
    }
    return normalizedDelta(out);
}

// Answers an empty string for a link that may be used, and otherwise the message to show. The same
// message serves all failures.
QString linkInputError(const QString& text) {
    static const QString message = QStringLiteral("Enter a valid https, http or mailto link.");
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid())
        return message;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto"))
        return message;
    // A web link with a user part can pass off another host as the one it leads to. A mailto link
    // keeps its address in the path, so this check does not reject it.
    if (!url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@')))
        return message;
    // The two kinds need different parts: mailto has no host but must have an @ in its path, while
    // a web link must name a host.
    if (scheme == QLatin1String("mailto") ? !url.path().contains(QLatin1Char('@')) : url.host().isEmpty())
        return message;
    return {};
}

bool colorInputValid(const QString& text) { return validColor(text); }

} // namespace mail

MailRichDocument::MailRichDocument(QObject* parent)
    : QObject(parent), own_(std::make_unique<QTextDocument>()), styles_(mailStyles(false)),
      highlighter_(new MailRichHighlighter(this)) {
    highlighter_->setStyles(styles_);
    // The panels follow the layout once per turn of the event loop, not once per keystroke.
    decorTimer_.setSingleShot(true);
    decorTimer_.setInterval(0);
    connect(&decorTimer_, &QTimer::timeout, this, &MailRichDocument::updateDecorations);
    // bind() sets doc_, so it has to come before the first write through it.
    bind(own_.get());
    mail::writeDelta(*doc_, mail::plainDelta({}));
}

// The members, own_ among them, go before the QObject base drops its connections. Without this,
// the `destroyed` handler set up in bind() would run on a half-destroyed object and bind again.
MailRichDocument::~MailRichDocument() {
    if (doc_)
        QObject::disconnect(doc_, nullptr, this, nullptr);
}

void MailRichDocument::classBegin() {
    // Without a theme state the light styles from the constructor stay. The current value is taken
    // at once, since the signal reports later changes.
    if (ThemeState* theme = ThemeState::of(this)) {
        setDark(theme->dark());
        themeWatch_ = connect(theme, &ThemeState::darkChanged, this, [this, theme] { setDark(theme->dark()); });
    }
}

void MailRichDocument::bind(QTextDocument* doc) {
    // Drops all connections from the old document to this object, so edits there no longer reach
    // contentsChanged().
    if (doc_)
        QObject::disconnect(doc_, nullptr, this, nullptr);
    doc_ = doc;
    // The document of its own is never shown: it needs neither colours nor a layout.
    highlighter_->setDocument(doc_ == own_.get() ? nullptr : doc_);
    connect(doc_, &QTextDocument::contentsChange, this, &MailRichDocument::contentsChanged);
    connect(doc_, &QTextDocument::contentsChanged, this, [this] {
        Q_EMIT changed();
        Q_EMIT styleChanged();
    });
    connect(doc_, &QTextDocument::undoAvailable, this, &MailRichDocument::historyChanged);
    watchLayout();
    // A text view may put its own layout in later.
    connect(doc_, &QTextDocument::documentLayoutChanged, this, &MailRichDocument::watchLayout);
    decorTimer_.start();
    connect(doc_, &QTextDocument::redoAvailable, this, &MailRichDocument::historyChanged);
    connect(doc_, &QObject::destroyed, this, [this](QObject* gone) {
        if (gone == doc_) {
            // The document is already being destroyed here, so doc_ is cleared first to keep
            // bind() from touching it. Clearing area_ as well lets a later attach() pass its check
            // for the same area.
            doc_ = nullptr;
            area_ = nullptr;
            bind(own_.get()); // the text area went first: the last text is gone with it
        }
    });
}

void MailRichDocument::watchLayout() {
    // The old connections are dropped first, since this runs again whenever the document gets
    // another layout and would otherwise add up.
    QObject::disconnect(layoutWatch_[0]);
    QObject::disconnect(layoutWatch_[1]);
    // documentLayout() creates a layout when there is none, so it is not asked of the document
    // that is not shown.
    if (QAbstractTextDocumentLayout* layout = doc_ && doc_ != own_.get() ? doc_->documentLayout() : nullptr) {
        layoutWatch_[0] = connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { decorTimer_.start(); });
        layoutWatch_[1] = connect(layout, &QAbstractTextDocumentLayout::update, this, [this] { decorTimer_.start(); });
    }
    decorTimer_.start();
}

// Walks the blocks once and joins neighbours of equal decoration into one rectangle. Lines of
// quote, quote, code give two panels: the quote is closed when the code line appears, the code
// after the loop.
void MailRichDocument::updateDecorations() {
    QVariantList out;
    QAbstractTextDocumentLayout* layout = doc_ && doc_ != own_.get() ? doc_->documentLayout() : nullptr;
    if (layout) {
        const qreal margin = doc_->documentMargin();
        // textWidth() is not positive when no width is set, and then the laid-out width is used.
        // With a width of 600 and a margin of 4 the panels are 592 wide.
        const qreal width = std::max<qreal>(0, (doc_->textWidth() > 0 ? doc_->textWidth() : layout->documentSize().width()) -
                                                   2 * margin);
        int kind = NoDecor;
        QRectF run;
        const auto close = [&] {
            if (kind != NoDecor)
                out.append(QVariantMap{{QStringLiteral("kind"), kind == CodeDecor ? QStringLiteral("code") : QStringLiteral("quote")},
                                       {QStringLiteral("x"), margin},
                                       {QStringLiteral("y"), run.top()},
                                       {QStringLiteral("width"), width},
                                       {QStringLiteral("height"), run.height()}});
        };
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            const int k = decorOf(b);
            if (k != kind)
                close();
            if (k != NoDecor) {
                const QTextBlockFormat f = b.blockFormat();
                // The rectangle is extended by the block's margins, so the panel also covers the
                // run's space above and below the text.
                const QRectF r = layout->blockBoundingRect(b).adjusted(0, -f.topMargin(), 0, f.bottomMargin());
                run = k == kind ? run.united(r) : r;
            }
            kind = k;
        }
        // A run that reaches the last line has no following line to close it.
        close();
    }
    // The layout reports far more often than the panels change, so equal results are not
    // announced.
    if (out != decorations_) {
        decorations_ = out;
        Q_EMIT decorationsChanged();
    }
}

void MailRichDocument::attach(QQuickTextDocument* area) {
    if (area == area_)
        return;
    // The text has to be read before bind(), which makes doc_ point to the other document. It is
    // then loaded there, replacing what that document held. A null area brings the text back to
    // own_.
    const Delta current = deltaValue();
    area_ = area;
    bind(area && area->textDocument() ? area->textDocument() : own_.get());
    load(current);
    Q_EMIT attachedChanged();
}

mail::Delta MailRichDocument::deltaValue() const { return mail::readDelta(*doc_); }

void MailRichDocument::setDelta(const QVariantList& ops) {
    try {
        load(mail::deltaFromVariant(ops));
    } catch (const mail::InvalidDelta& e) {
        // QML cannot take an exception: the document stays as it was and says why.
        Q_EMIT rejected(QString::fromUtf8(e.what()));
    }
}

// The one way to replace the whole text. It does not look at readOnly_, so a read-only document
// can still be filled. The caret goes to 0 and a picked format is dropped, as both refer to the
// old text.
void MailRichDocument::load(const mail::Delta& delta) {
    writing_ = true;
    mail::writeDelta(*doc_, delta);
    writing_ = false;
    pending_.reset();
    start_ = end_ = 0;
    Q_EMIT selectionRequested(0, 0);
    Q_EMIT selectionChanged();
    Q_EMIT changed();
    Q_EMIT styleChanged();
    Q_EMIT historyChanged();
}

void MailRichDocument::loadText(const QString& text) { load(mail::plainDelta(text)); }

void MailRichDocument::setReadOnly(bool v) {
    if (readOnly_ == v)
        return;
    readOnly_ = v;
    Q_EMIT readOnlyChanged();
}

void MailRichDocument::setDark(bool v) {
    if (dark_ == v)
        return;
    dark_ = v;
    styles_ = mailStyles(v);
    // Only the colours laid over the text change: text, formats, selection and history stay.
    highlighter_->setStyles(styles_);
    // The highlighter has no document while the object works on its own, and then there is nothing
    // to redraw.
    if (highlighter_->document())
        highlighter_->rehighlight();
    Q_EMIT stylesChanged();
}

void MailRichDocument::select(int start, int end) {
    // characterCount() includes the final separator, so this is the highest position a cursor can
    // take: 0 in an empty document.
    const int last = doc_->characterCount() - 1;
    start = std::clamp(std::min(start, end), 0, last);
    end = std::clamp(std::max(start, end), 0, last);
    // A picked format holds for the place where it was picked. Picked at 5, it survives typing one
    // character, because contentsChanged() moves pendingAt_ to 6 along with the caret; a move
    // elsewhere drops it.
    if (pending_ && (start != end || start != pendingAt_))
        pending_.reset();
    if (start == start_ && end == end_)
        return;
    start_ = start;
    end_ = end;
    Q_EMIT selectionChanged();
    Q_EMIT styleChanged();
}

QVariantMap MailRichDocument::inlineAt(int position) const {
    QTextCursor c(doc_);
    // A cursor reports the format of the character before it, so a caret after bold text answers
    // bold, as the text typed there would be.
    c.setPosition(std::clamp(position, 0, doc_->characterCount() - 1));
    return inlineOf(c.charFormat());
}

// Answers what the whole selection has in common. With "ab" bold and "c" bold and italic, the
// first piece gives {bold}, the second lacks nothing of it, and the result is {bold}. At a bare
// caret a picked format counts before the text's own.
QVariantMap MailRichDocument::style() const {
    QVariantMap out;
    if (start_ == end_) {
        out = pending_ && pendingAt_ == start_ ? *pending_ : inlineAt(start_);
    } else {
        bool first = true;
        for (QTextBlock b = doc_->findBlock(start_); b.isValid() && b.position() < end_; b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                // Skips pieces of the first and last line that lie outside the selection or merely
                // touch its edge.
                if (f.position() + f.length() <= start_ || f.position() >= end_)
                    continue;
                const QVariantMap a = inlineOf(f.charFormat());
                if (first) {
                    out = a;
                    first = false;
                    continue;
                }
                for (auto k = out.begin(); k != out.end();)
                    k = a.value(k.key()) == k.value() ? std::next(k) : out.erase(k);
            }
        }
    }
    // Empty until the first line is seen. An empty map could not serve for that, as it also means
    // the lines have nothing in common.
    std::optional<QVariantMap> lines;
    const QTextBlock last = doc_->findBlock(end_);
    for (QTextBlock b = doc_->findBlock(start_); b.isValid(); b = b.next()) {
        const QVariantMap m = blockOf(b);
        if (!lines) {
            lines = m;
        } else {
            for (auto k = lines->begin(); k != lines->end();)
                k = m.value(k.key()) == k.value() ? std::next(k) : lines->erase(k);
        }
        if (b == last)
            break;
    }
    if (lines)
        for (auto it = lines->cbegin(); it != lines->cend(); ++it)
            out.insert(it.key(), it.value());
    return out;
}

bool MailRichDocument::active(const QString& k, const QVariant& value) const {
    const QVariantMap s = style();
    // The contains() check is needed because a missing key and a value meaning "none" would both
    // be invalid and compare equal. storedValue() makes the asked value comparable with the stored
    // one.
    return s.contains(k) && s.value(k) == storedValue(k, value);
}

void MailRichDocument::format(const QString& k, const QVariant& value) {
    if (readOnly_)
        return;
    if (mail::isBlockAttribute(k)) {
        // Line attributes apply to the whole lines the selection touches, so a bare caret is
        // enough.
        applyBlock(start_, end_, k, value);
        return;
    }
    if (start_ == end_) {
        // There is no text to change at a caret, so the choice waits in pending_ until
        // contentsChanged() sees text typed there. It starts from the earlier picks, so bold
        // followed by italic gives both.
        QVariantMap next = pending_ && pendingAt_ == start_ ? *pending_ : inlineAt(start_);
        const QVariant v = storedValue(k, value);
        if (v.isValid())
            next.insert(k, v);
        else
            next.remove(k);
        pending_ = next;
        pendingAt_ = start_;
        Q_EMIT styleChanged();
        return;
    }
    applyInline(start_, end_, k, value);
}

void MailRichDocument::formatRange(int index, int length, const QString& k, const QVariant& value) {
    if (readOnly_)
        return;
    const int last = doc_->characterCount() - 1;
    const int from = std::clamp(index, 0, last);
    // A negative length counts as 0. An empty range changes no text, but a line attribute still
    // reaches the line it lies in.
    const int to = std::clamp(index + std::max(0, length), from, last);
    if (mail::isBlockAttribute(k))
        applyBlock(from, to, k, value);
    else
        applyInline(from, to, k, value);
}

void MailRichDocument::toggle(const QString& k, const QVariant& value) {
    // On a header 1 line, toggling header 2 switches to 2, since 1 is not equal to it; toggling 2
    // once more removes the header.
    format(k, active(k, value) ? QVariant() : value);
}

void MailRichDocument::applyInline(int from, int to, const QString& k, const QVariant& value) {
    if (from >= to)
        return;
    const QVariant v = storedValue(k, value);
    struct Piece {
        int from, to;
        QVariantMap a, block;
    };
    QList<Piece> pieces;
    for (QTextBlock b = doc_->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        const QVariantMap block = blockOf(b);
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // The piece is cut to the range, so text outside it keeps its format. For 3 to 8 over
            // fragments 0 to 5 and 5 to 12, the pieces are 3 to 5 and 5 to 8.
            const int s = std::max(from, f.position());
            const int e = std::min(to, f.position() + f.length());
            if (s >= e)
                continue;
            QVariantMap a = inlineOf(f.charFormat());
            if (v.isValid())
                a.insert(k, v);
            else
                a.remove(k);
            pieces.append({s, e, a, block});
        }
    }
    QTextCursor c(doc_);
    // All pieces go into one edit block, so a single undo takes the whole change back.
    c.beginEditBlock();
    for (const Piece& p : pieces) {
        c.setPosition(p.from);
        c.setPosition(p.to, QTextCursor::KeepAnchor);
        c.setCharFormat(charLook(p.a, p.block));
    }
    c.endEditBlock();
    Q_EMIT styleChanged();
}

void MailRichDocument::applyBlock(int from, int to, const QString& k, const QVariant& value) {
    const QVariant v = storedValue(k, value);
    QTextCursor c(doc_);
    c.beginEditBlock();
    const QTextBlock last = doc_->findBlock(to);
    for (QTextBlock b = doc_->findBlock(from); b.isValid(); b = b.next()) {
        if (!isDivider(b)) {
            QVariantMap m = blockOf(b);
            if (v.isValid())
                m.insert(k, v);
            else
                m.remove(k);
            // The new map is written to the block first, because restyleBlock() reads it from
            // there. An empty map removes the property, leaving the line like one that had no
            // attributes.
            QTextBlockFormat f = b.blockFormat();
            if (m.isEmpty())
                f.clearProperty(blockProperty);
            else
                f.setProperty(blockProperty, m);
            c.setPosition(b.position());
            c.setBlockFormat(f);
            restyleBlock(*doc_, b);
        }
        if (b == last)
            break;
    }
    // The whole document is gone through, as a change here can split or join lists that reach
    // beyond the range.
    syncLists(*doc_);
    writing_ = true;
    // Restyling put the spacing back to that of single lines, so the runs are fitted again, inside
    // the same undo step.
    fitMargins(*doc_, from, to);
    writing_ = false;
    c.endEditBlock();
    Q_EMIT styleChanged();
}

void MailRichDocument::contentsChanged(int position, int removed, int added) {
    // Changes made under the flag are already complete. Handling them here would send fitMargins()
    // and the picked format round again.
    if (writing_)
        return;
    decorTimer_.start();
    // An undone or redone step brings its own spacing back; only a new edit is fitted, in its step.
    if (!doc_->isRedoAvailable() && (decorOf(doc_->findBlock(position)) != NoDecor || removed > 0 || added > 1 ||
                                     decorOf(doc_->findBlock(position).previous()) != NoDecor)) {
        // Typing one character with no decorated line at or above it changes no run, so that
        // common case skips the fitting.
        writing_ = true;
        fitMargins(*doc_, position, position + added, true);
        writing_ = false;
    }
    // The picked format is for text inserted exactly where it was picked; removals and edits
    // elsewhere leave it alone.
    if (!pending_ || added <= 0 || position != pendingAt_)
        return;
    // Text typed where a format was picked takes it, in the same undo step as the typing.
    writing_ = true;
    const QVariantMap block = blockOf(doc_->findBlock(position));
    QTextCursor c(doc_);
    c.joinPreviousEditBlock();
    c.setPosition(position);
    // The reported count can include the final separator, which a cursor cannot go beyond, hence
    // the limit.
    c.setPosition(std::min(position + added, doc_->characterCount() - 1), QTextCursor::KeepAnchor);
    c.setCharFormat(charLook(*pending_, block));
    c.endEditBlock();
    writing_ = false;
    // The pick moves on behind the new text, so the next character typed takes it too. "a" typed
    // at 5 is formatted from 5 to 6, and the pick then waits at 6.
    pendingAt_ = position + added;
}

int MailRichDocument::insertDivider() {
    if (readOnly_)
        return start_;
    int from = start_, to = end_;
    if (from < 0 || to < 0)
        from = to = 0;
    QTextCursor c(doc_);
    c.beginEditBlock();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    // In the middle of a line the rest is split off first, and the next insertBlock() makes the
    // empty line between. "ab" and "cd" around the caret become "ab", the divider, "cd". At the
    // start of a line one new block is enough.
    if (c.positionInBlock() > 0)
        c.insertBlock();
    c.insertBlock();
    const QTextBlock divider = c.block().previous();
    // A second cursor formats the divider, so `c` stays on the line after it, where the caret
    // goes.
    QTextCursor d(doc_);
    d.setPosition(divider.position());
    // A new block copies the format of the line it was split from. Setting a fresh one with no
    // list index removes those attributes and the list.
    d.setBlockFormat(blockLook({}, true, -1));
    // A divider put into a list parts it, and the lines below need a list of their own.
    syncLists(*doc_);
    writing_ = true;
    fitMargins(*doc_, from, c.position());
    writing_ = false;
    c.endEditBlock();
    const int caret = c.position();
    pending_.reset();
    start_ = end_ = caret;
    Q_EMIT selectionRequested(caret, caret);
    Q_EMIT selectionChanged();
    Q_EMIT styleChanged();
    return caret;
}

void MailRichDocument::clearFormatting() {
    if (readOnly_)
        return;
    // Works on a copy, since format() changes what style() answers. At a bare caret the inline
    // attributes are removed in pending_, so text typed next comes out plain.
    const QVariantMap s = style();
    for (auto it = s.cbegin(); it != s.cend(); ++it)
        format(it.key(), QVariant());
}

QString MailRichDocument::linkAt(int position) const {
    // The last position holds the final separator, which is no character of the text. In a
    // document with just "ab", 0 and 1 can carry a link and 2 cannot.
    if (position < 0 || position >= doc_->characterCount() - 1)
        return {};
    const QTextBlock block = doc_->findBlock(position);
    if (position >= block.position() + block.length() - 1)
        return {}; // past the end of the line
    QTextCursor c(doc_);
    c.setPosition(position + 1); // the format of the character before the cursor: the one at position
    return inlineOf(c.charFormat()).value(key::link).toString();
}

void MailRichDocument::undo() {
    doc_->undo();
    // A picked format is not part of the document's history, so it is dropped rather than carried
    // to the restored text.
    pending_.reset();
}

void MailRichDocument::redo() {
    doc_->redo();
    pending_.reset();
}

// The result works on its own document, without theme colours or panels, until a text area is
// attached. If loading throws, the half-made object is freed by its unique_ptr.
std::unique_ptr<MailRichDocument> mailDocument(const QString& text, const QVariantList* delta, bool readOnly) {
    auto doc = std::make_unique<MailRichDocument>();
    doc->load(mail::mailDelta(text, delta)); // a stored delta that is not one throws
    doc->setReadOnly(readOnly);
    return doc;
}

} // namespace cr
