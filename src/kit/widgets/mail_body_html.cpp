/*
 * Parses a mail body into a Gumbo tree and writes new HTML from it, so only text, names and values
 * that pass the checks here reach the result. `sanitizeMailHtml` builds the tree and hands its
 * document to `Writer`, which walks it with its own stack: `open` decides what becomes of an
 * element and writes its start tag, `text` escapes content, and the frame's stored end tag is
 * written when its children run out. Direction, alignment, table depth and link state pass from
 * parent to child in the frames. The link, colour and hidden-element rules are free functions that
 * `open` calls.
 */
#include "kit/widgets/mail_body_html.h"
#include "kit/widgets/mail_html_tree.h"

#include <QRegularExpression>
#include <QSet>

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace cr::mail {

namespace {

// CSS property names, keywords and HTML attribute values such as dir compare without regard to
// case, so the comparisons below are made on this form, against lower-case literals.
QString lowerTrimmed(const QString& s) { return s.trimmed().toLower(); }

// "property: value" pairs of a style text, in order; declarations without ":" are skipped.
StyleDeclarations declarations(const QString& style) {
    // The split is plain text and knows nothing of CSS quotes. Only the first colon divides a
    // part, so "a:b:c" gives "a" and "b:c". Neither half is trimmed or lowered here: callers do
    // that before they compare.
    StyleDeclarations out;
    for (const QString& part : style.split(QLatin1Char(';'))) {
        const int colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        out.append({part.left(colon), part.mid(colon + 1)});
    }
    return out;
}

// Callers that compare a value with a keyword strip this first, otherwise "none !important" would
// not equal "none". It matches only at the end of the value.
const QRegularExpression& importantFlag() {
    static const QRegularExpression re(QStringLiteral("\\s*!important\\s*\\z"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The name must stand as a whole word of the class list: "intro preheader" matches, "my-preheader"
// does not.
const QRegularExpression& hiddenClass() {
    static const QRegularExpression re(QStringLiteral("(^|\\s)(?:preheader|preview-text)(?:\\s|\\z)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Elements dropped with everything inside them.
const QSet<QString>& droppedTags() {
    static const QSet<QString> tags{
        QStringLiteral("script"),   QStringLiteral("style"),   QStringLiteral("head"),     QStringLiteral("title"),
        QStringLiteral("meta"),     QStringLiteral("link"),    QStringLiteral("base"),     QStringLiteral("noscript"),
        QStringLiteral("template"), QStringLiteral("input"),   QStringLiteral("textarea"), QStringLiteral("select"),
        QStringLiteral("option"),   QStringLiteral("optgroup"), QStringLiteral("datalist"), QStringLiteral("keygen"),
        QStringLiteral("param"),    QStringLiteral("source"),  QStringLiteral("track"),    QStringLiteral("map"),
        QStringLiteral("area"),     QStringLiteral("math"),    QStringLiteral("canvas"),   QStringLiteral("noembed"),
        QStringLiteral("noframes"), QStringLiteral("xmp"),     QStringLiteral("plaintext"), QStringLiteral("bgsound"),
        QStringLiteral("portal"),   QStringLiteral("dialog")};
    return tags;
}

// Elements that would show something fetched from elsewhere: replaced by the notice.
const QSet<QString>& mediaTags() {
    static const QSet<QString> tags{QStringLiteral("img"),     QStringLiteral("iframe"), QStringLiteral("video"),
                                    QStringLiteral("audio"),   QStringLiteral("picture"), QStringLiteral("object"),
                                    QStringLiteral("embed"),   QStringLiteral("svg"),    QStringLiteral("frame"),
                                    QStringLiteral("frameset"), QStringLiteral("applet"), QStringLiteral("image")};
    return tags;
}

// Elements kept as they are (the renderer knows them and they fetch nothing).
const QSet<QString>& keptTags() {
    static const QSet<QString> tags{
        QStringLiteral("a"),      QStringLiteral("abbr"),   QStringLiteral("address"), QStringLiteral("b"),
        QStringLiteral("big"),    QStringLiteral("blockquote"), QStringLiteral("br"),  QStringLiteral("center"),
        QStringLiteral("cite"),   QStringLiteral("code"),   QStringLiteral("dd"),      QStringLiteral("del"),
        QStringLiteral("dfn"),    QStringLiteral("div"),    QStringLiteral("dl"),      QStringLiteral("dt"),
        QStringLiteral("em"),     QStringLiteral("font"),   QStringLiteral("h1"),      QStringLiteral("h2"),
        QStringLiteral("h3"),     QStringLiteral("h4"),     QStringLiteral("h5"),      QStringLiteral("h6"),
        QStringLiteral("hr"),     QStringLiteral("i"),      QStringLiteral("ins"),     QStringLiteral("kbd"),
        QStringLiteral("li"),     QStringLiteral("ol"),     QStringLiteral("p"),       QStringLiteral("pre"),
        QStringLiteral("q"),      QStringLiteral("s"),      QStringLiteral("samp"),    QStringLiteral("small"),
        QStringLiteral("span"),   QStringLiteral("strike"), QStringLiteral("strong"),  QStringLiteral("sub"),
        QStringLiteral("sup"),    QStringLiteral("table"),  QStringLiteral("tbody"),   QStringLiteral("td"),
        QStringLiteral("tfoot"),  QStringLiteral("th"),     QStringLiteral("thead"),   QStringLiteral("tr"),
        QStringLiteral("tt"),     QStringLiteral("u"),      QStringLiteral("ul"),      QStringLiteral("var"),
        QStringLiteral("nobr")};
    return tags;
}

// Block elements of newer HTML that the renderer does not know: shown as div.
const QSet<QString>& blockTags() {
    static const QSet<QString> tags{QStringLiteral("section"), QStringLiteral("article"), QStringLiteral("header"),
                                    QStringLiteral("footer"),  QStringLiteral("main"),    QStringLiteral("nav"),
                                    QStringLiteral("aside"),   QStringLiteral("figure"),  QStringLiteral("figcaption"),
                                    QStringLiteral("details"), QStringLiteral("summary"), QStringLiteral("form"),
                                    QStringLiteral("fieldset"), QStringLiteral("legend"), QStringLiteral("caption"),
                                    QStringLiteral("hgroup")};
    return tags;
}

// Elements that count against the table nesting limit in `Writer::open`. Each must also be in
// `keptTags` in spirit, but is tested first, so it is written under its own name while the limit
// holds.
const QSet<QString>& tableParts() {
    static const QSet<QString> tags{QStringLiteral("table"), QStringLiteral("tbody"), QStringLiteral("thead"),
                                    QStringLiteral("tfoot"), QStringLiteral("tr"),    QStringLiteral("td"),
                                    QStringLiteral("th")};
    return tags;
}

// CSS properties that only arrange text; everything else (backgrounds, images, content, behaviours,
// positions) is dropped.
const QSet<QString>& keptProperties() {
    static const QSet<QString> props{
        QStringLiteral("font"),          QStringLiteral("font-family"),    QStringLiteral("font-size"),
        QStringLiteral("font-style"),    QStringLiteral("font-weight"),    QStringLiteral("font-variant"),
        QStringLiteral("text-align"),    QStringLiteral("text-decoration"), QStringLiteral("text-indent"),
        QStringLiteral("text-transform"), QStringLiteral("line-height"),   QStringLiteral("letter-spacing"),
        QStringLiteral("word-spacing"),  QStringLiteral("white-space"),    QStringLiteral("vertical-align"),
        QStringLiteral("margin"),        QStringLiteral("margin-top"),     QStringLiteral("margin-right"),
        QStringLiteral("margin-bottom"), QStringLiteral("margin-left"),    QStringLiteral("padding"),
        QStringLiteral("padding-top"),   QStringLiteral("padding-right"),  QStringLiteral("padding-bottom"),
        QStringLiteral("padding-left"),  QStringLiteral("border"),         QStringLiteral("border-top"),
        QStringLiteral("border-right"),  QStringLiteral("border-bottom"),  QStringLiteral("border-left"),
        QStringLiteral("border-width"),  QStringLiteral("border-style"),   QStringLiteral("border-collapse"),
        QStringLiteral("list-style-type"), QStringLiteral("direction"),    QStringLiteral("float")};
    return props;
}

// A value that could name something to fetch or run, however it is spelt, is never kept.
bool safeCssValue(const QString& value) {
    QString v = value.toLower();
    static const QRegularExpression spaces(QStringLiteral("\\s"));
    v.remove(spaces);
    for (const char* bad : {"url", "image", "expression", "javascript", "vbscript", "\\", "/*", "@", "<", ">",
                            "&", "attr(", "var("})
        if (v.contains(QLatin1String(bad)))
            return false;
    return true;
}

// Rebuilds a style from the declarations that pass, in their order, so a later duplicate still
// overrides an earlier one as in CSS. "Font-Size: 12px ; position:fixed" becomes "font-size:12px".
// An empty result is possible and callers must allow for it when they join more declarations.
QString cleanStyle(const QString& style) {
    QStringList kept;
    for (const auto& [property, value] : declarations(style)) {
        const QString p = lowerTrimmed(property);
        const QString v = value.trimmed();
        if (!keptProperties().contains(p) || v.isEmpty() || !safeCssValue(v))
            continue;
        kept << p + QLatin1Char(':') + v;
    }
    return kept.join(QLatin1Char(';'));
}

// Attributes an element keeps, besides style and href.
bool keptAttribute(const QString& tag, const QString& name) {
    // The caller passes the name the element is written under, not the one in the mail: a section
    // is judged as a div, a label as a span. "dir" is accepted here, but the writer skips it
    // because it writes the direction itself from the frame.
    if (name == QLatin1String("align") || name == QLatin1String("dir") || name == QLatin1String("title"))
        return true;
    if (tag == QLatin1String("table"))
        return name == QLatin1String("border") || name == QLatin1String("cellpadding") ||
               name == QLatin1String("cellspacing") || name == QLatin1String("width");
    if (tag == QLatin1String("td") || tag == QLatin1String("th"))
        return name == QLatin1String("colspan") || name == QLatin1String("rowspan") ||
               name == QLatin1String("width") || name == QLatin1String("valign") || name == QLatin1String("nowrap");
    if (tag == QLatin1String("tr"))
        return name == QLatin1String("valign");
    if (tag == QLatin1String("font"))
        return name == QLatin1String("size") || name == QLatin1String("face");
    if (tag == QLatin1String("ol"))
        return name == QLatin1String("start") || name == QLatin1String("type");
    if (tag == QLatin1String("ul"))
        return name == QLatin1String("type");
    if (tag == QLatin1String("li"))
        return name == QLatin1String("value");
    if (tag == QLatin1String("hr"))
        return name == QLatin1String("width") || name == QLatin1String("size") || name == QLatin1String("noshade");
    return false;
}

// A fixed table width wider than the reader would cut the mail off: tables flow with the pane.
QString cleanAttribute(const QString& tag, const QString& name, const QString& value) {
    // The whole value must be at most 80 of these characters, or the attribute is dropped rather
    // than repaired: a title of "Hello!" goes because of the "!". An empty answer tells the caller
    // to leave the attribute out.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9 ,.%_-]{0,80}\\z"));
    if (!plain.match(value).hasMatch())
        return {};
    // Width "600" on a table becomes "100%", while "50%" stays. Cell widths are not changed.
    if (name == QLatin1String("width") && tag == QLatin1String("table") && !value.trimmed().endsWith(QLatin1Char('%')))
        return QStringLiteral("100%");
    return value;
}

// For values placed between double quotes, which `toHtmlEscaped` escapes along with "&", "<" and
// ">". A line break becomes a character reference, so it stays part of the value when the HTML is
// read again.
QString attributeText(const QString& value) {
    QString v = value.toHtmlEscaped();
    v.replace(QLatin1Char('\n'), QStringLiteral("&#10;"));
    return v;
}

// Keys are lowered so that lookups elsewhere can use plain lower-case names. When a name comes
// twice the first one counts, as the HTML standard has it. The map is sorted, so attributes are
// later written in order of name, not in the mail's order.
HtmlAttributes attributesOf(const GumboElement& element) {
    HtmlAttributes out;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const QString name = QString::fromUtf8(a->name).toLower();
        if (!out.contains(name))
            out.insert(name, QString::fromUtf8(a->value));
    }
    return out;
}

QString tagNameOf(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    // Gumbo has no name for a tag it does not know, so it is cut from the source text: "<Foo bar>"
    // gives "foo". The call narrows the local copy of the piece and leaves the tree as it is.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

// Elements the view lays out inside a line; every other element it writes is a block of its own.
const QSet<QString>& inlineTags() {
    // Looked up with the written name. An inline element added to `keptTags` must be added here
    // too, or the writer treats it as a block and gives it the inherited direction and alignment.
    static const QSet<QString> tags{
        QStringLiteral("a"),      QStringLiteral("abbr"),  QStringLiteral("b"),    QStringLiteral("big"),
        QStringLiteral("cite"),   QStringLiteral("code"),  QStringLiteral("del"),  QStringLiteral("dfn"),
        QStringLiteral("em"),     QStringLiteral("font"),  QStringLiteral("i"),    QStringLiteral("ins"),
        QStringLiteral("kbd"),    QStringLiteral("nobr"),  QStringLiteral("q"),    QStringLiteral("s"),
        QStringLiteral("samp"),   QStringLiteral("small"), QStringLiteral("span"), QStringLiteral("strike"),
        QStringLiteral("strong"), QStringLiteral("sub"),   QStringLiteral("sup"),  QStringLiteral("tt"),
        QStringLiteral("u"),      QStringLiteral("var")};
    return tags;
}

// Blocks whose lines the view aligns (the others hold blocks, or nothing).
bool holdsText(const QString& name) {
    return name != QLatin1String("table") && name != QLatin1String("tbody") &&
           name != QLatin1String("thead") && name != QLatin1String("tfoot") && name != QLatin1String("tr") &&
           name != QLatin1String("ul") && name != QLatin1String("ol") && name != QLatin1String("dl") &&
           name != QLatin1String("hr") && name != QLatin1String("br");
}

// Values other than rtl and ltr, "auto" among them, answer nothing, so the element keeps the
// direction it inherited.
QString directionOf(const HtmlAttributes& attributes) {
    const QString dir = lowerTrimmed(attributes.value(QStringLiteral("dir")));
    return dir == QLatin1String("rtl") || dir == QLatin1String("ltr") ? dir : QString();
}

// The text alignment an element asks of its content (its style, else its align attribute; a
// table's align places the table, not its text).
QString alignmentOf(const QString& tag, const HtmlAttributes& attributes) {
    QString align;
    // No break on a match: the last text-align wins, as in CSS. With
    // "text-align:left;text-align:right" the answer is "right".
    for (const auto& [property, value] : declarations(attributes.value(QStringLiteral("style"))))
        if (lowerTrimmed(property) == QLatin1String("text-align"))
            align = lowerTrimmed(QString(value).remove(importantFlag()));
    if (align.isEmpty() && tag != QLatin1String("table"))
        align = lowerTrimmed(attributes.value(QStringLiteral("align")));
    // A center element centres whatever its style or align attribute says. A value that is none of
    // the four keywords answers empty, which callers read as no wish of its own, so the inherited
    // alignment goes on.
    if (tag == QLatin1String("center"))
        align = QStringLiteral("center");
    return align == QLatin1String("left") || align == QLatin1String("right") ||
                   align == QLatin1String("center") || align == QLatin1String("justify")
               ? align
               : QString();
}

// Turns one parsed tree into HTML text. The output, the count of blocked media and the walk belong
// to one run: `run` moves the text out at its end, so a writer serves for one document.
class Writer {
public:
    Writer(const MailBodyColors& colors, const std::atomic<bool>* cancel)
        : colors_(colors), cancel_(cancel) {}
    void reserve(qsizetype size) { out_.reserve(size); }

    // Walks depth first with a stack on the heap instead of recursion, so deep nesting in a mail
    // does not use up the thread's call stack. Each turn of the loop either takes the next child
    // of the top frame or, when none is left, writes that frame's end tag and drops it.
    SanitizedMailHtml run(GumboNode* root) {
        std::vector<Frame> stack(1);
        stack.back().node = root;
        unsigned steps = 0;
        while (!stack.empty()) {
            // The flag is read once in 1024 turns, which keeps the check cheap and still ends a
            // long walk soon. What was written so far is left behind, as half a body has open
            // tags.
            if (cancel_ && (++steps & 0x3ff) == 0 && cancel_->load(std::memory_order_relaxed)) {
                SanitizedMailHtml none;
                none.cancelled = true;
                return none;
            }
            Frame& top = stack.back();
            const GumboVector* children = top.node->type == GUMBO_NODE_DOCUMENT ? &top.node->v.document.children
                                          : top.node->type == GUMBO_NODE_ELEMENT || top.node->type == GUMBO_NODE_TEMPLATE
                                              ? &top.node->v.element.children
                                              : nullptr;
            if (!children || top.next >= children->length) {
                close(top);
                stack.pop_back();
                continue;
            }
            // `next` moves on before the child is handled, so the walk resumes at the following
            // sibling once the child's frame is gone.
            auto* child = static_cast<GumboNode*>(children->data[top.next++]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            // White space between elements is written too; without it the words of two
            // neighbouring inline elements would run together.
            case GUMBO_NODE_WHITESPACE:
                text(QString::fromUtf8(child->v.text.text));
                break;
            case GUMBO_NODE_ELEMENT: {
                // The child starts with its parent's inherited state, copied before the push:
                // `push_back` may move the frames, after which `top` must not be used.
                Frame frame;
                frame.node = child;
                frame.tables = top.tables;
                frame.inLink = top.inLink;
                frame.dir = top.dir;
                frame.align = top.align;
                // The stack size is the child's depth, with the document's own children at 1. When
                // `open` answers false no frame is pushed, so the element's children are never
                // visited and no end tag is written.
                if (open(child->v.element, frame, int(stack.size())))
                    stack.push_back(std::move(frame));
                break;
            }
            default:
                break; // comments, templates
            }
        }
        SanitizedMailHtml out;
        out.html = std::move(out_);
        out.blockedMedia = blocked_;
        return out;
    }

private:
    // Limits for what the renderer has to lay out. Content past them is still written, only
    // without its own structure: the ninth nested table shows as running text, and so does an
    // element at depth 161.
    static constexpr int maxTables = 8;
    static constexpr int maxDepth = 160;

    // An element whose content is being written, with the state its children inherit. `close`
    // stays empty for elements that are passed through without a tag, so closing them adds
    // nothing.
    struct Frame {
        GumboNode* node = nullptr;
        unsigned next = 0;
        QString close; // the end tag written after the content
        int tables = 0;
        bool inLink = false;
        QString dir;   // direction of the content
        QString align; // text alignment of the content
    };

    // Writes the opening of an element; false when nothing inside it is shown.
    bool open(const GumboElement& element, Frame& frame, int depth) {
        // The order of the tests matters. Hidden elements go first, so a hidden picture leaves no
        // notice and is not counted.
        const QString tag = tagNameOf(element);
        HtmlAttributes attributes = attributesOf(element);
        if (mailElementIsHidden(attributes))
            return false;
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML) {
            if (tag == QLatin1String("svg") || tag == QLatin1String("math"))
                blockMedia();
            return false;
        }
        // This has to come before the dropped tags, which include input: an image button shows a
        // remote picture and gets the notice, while other inputs vanish.
        const bool imageButton =
            tag == QLatin1String("input") && lowerTrimmed(attributes.value(QStringLiteral("type"))) == QLatin1String("image");
        if (mediaTags().contains(tag) || imageButton) {
            blockMedia();
            return false;
        }
        if (droppedTags().contains(tag))
            return false;
        // Direction and alignment pass to the content, as they do in a browser; the view's blocks
        // each get them, also from elements that are not written.
        const QString ownDir = directionOf(attributes);
        const QString ownAlign = alignmentOf(tag, attributes);
        // `frame` is changed before any of the returns below, so that elements passed through
        // without a tag, body for example, still hand their direction and alignment to the blocks
        // inside them.
        if (!ownDir.isEmpty())
            frame.dir = ownDir;
        if (!ownAlign.isEmpty())
            frame.align = ownAlign;
        // Past these depths the structure is flattened, so a hostile nesting cannot overwhelm layout;
        // links stay links (they never nest, so they add one level at most).
        if (depth > maxDepth && tag != QLatin1String("a"))
            return true;
        QString name = tag;
        if (tableParts().contains(tag)) {
            if (tag == QLatin1String("table"))
                frame.tables += 1;
            if (frame.tables > maxTables) {
                // The cell itself is not written, so a space keeps its text apart from the cell
                // before it: cells "10" and "20" read " 10 20" and not "1020".
                if (tag == QLatin1String("td") || tag == QLatin1String("th"))
                    out_ += QLatin1Char(' ');
                return true;
            }
        } else if (blockTags().contains(tag)) {
            name = QStringLiteral("div");
        } else if (tag == QLatin1String("label") || tag == QLatin1String("button") || tag == QLatin1String("mark")) {
            name = QStringLiteral("span");
        } else if (!keptTags().contains(tag)) {
            return true; // unknown, html, body: only the content
        }
        std::optional<QUrl> link;
        if (name == QLatin1String("a")) {
            // `inLink` still holds the parent's state at this point; it is updated for the content
            // only at the end.
            link = frame.inLink ? std::nullopt : mailLinkTarget(attributes.value(QStringLiteral("href")));
            // Past the depth limit only an element that really opens something is worth a tag; a
            // refused link would only add another span to the nesting.
            if (!link && depth > maxDepth)
                return true;
            if (!link)
                name = QStringLiteral("span"); // a link inside a link stays part of the outer one
        }
        // Decided on the written name, after the renaming above. A refused link is now a span and
        // gets the text colour, not the link colour.
        const bool block = !inlineTags().contains(name);
        // Must run before the style is read on the next line: the call also takes the mail's
        // colours out of `attributes`.
        const StyleDeclarations theme = mailBodyStyles(colors_, link ? QStringLiteral("a") : name, attributes);
        QString style = cleanStyle(attributes.value(QStringLiteral("style")));
        // Only an inherited alignment is added. An alignment of the element's own is already in
        // its style or align attribute, or is what the center element does by itself. A td with
        // align "right" inside a centred table stays right.
        if (block && ownAlign.isEmpty() && !frame.align.isEmpty() && holdsText(name))
            style += (style.isEmpty() ? QString() : QStringLiteral(";")) + QStringLiteral("text-align:") +
                     frame.align;
        // The theme comes last, so its colours stand over anything earlier in the same style. A
        // cell may end up with "text-align:right;color:#202020;background-color:transparent".
        for (const auto& [p, v] : theme)
            style += (style.isEmpty() ? QString() : QStringLiteral(";")) + p + QLatin1Char(':') + v;

        // A line break has no content and no end tag, so neither attributes nor a frame are
        // needed.
        if (name == QLatin1String("br")) {
            out_ += QStringLiteral("<br>");
            return false;
        }
        out_ += QLatin1Char('<') + name;
        if (link)
            out_ += QStringLiteral(" href=\"") + attributeText(link->toString(QUrl::FullyEncoded)) + QLatin1Char('"');
        if (block && !frame.dir.isEmpty())
            out_ += QStringLiteral(" dir=\"") + frame.dir + QLatin1Char('"');
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            // "dir" was written above from the frame. Writing it again would give the element two,
            // and inline elements would get one as well.
            if (it.key() == QLatin1String("dir") || !keptAttribute(name, it.key()))
                continue;
            const QString value = cleanAttribute(name, it.key(), withoutBidiControls(it.value()));
            if (!value.isEmpty())
                out_ += QLatin1Char(' ') + it.key() + QStringLiteral("=\"") + attributeText(value) + QLatin1Char('"');
        }
        out_ += QStringLiteral(" style=\"") + attributeText(style) + QStringLiteral("\">");
        if (name == QLatin1String("hr"))
            return false;
        // Built from the written name, so the end tag matches even where the element was renamed.
        // Everything inside inherits `inLink`, however deep, until this frame is dropped.
        frame.close = QStringLiteral("</") + name + QLatin1Char('>');
        frame.inLink = frame.inLink || link.has_value();
        return true;
    }

    void close(const Frame& frame) { out_ += frame.close; }

    // The parser has already decoded character references, so "&lt;b&gt;" in the mail arrives as
    // "<b>". Escaping it again keeps it text instead of markup.
    void text(const QString& raw) { out_ += withoutBidiControls(raw).toHtmlEscaped(); }

    // Writes the notice in place of one media element and counts it. Callers then answer false, so
    // sources or fallback content inside do not add further notices.
    void blockMedia() {
        ++blocked_;
        out_ += QStringLiteral("<span style=\"color:") + mailColorText(colors_.text) + QStringLiteral(";font-style:italic\">") +
                remoteMediaBlockedText.toHtmlEscaped() + QStringLiteral("</span>");
    }

    MailBodyColors colors_;
    // Not owned and may be null, which means the walk cannot be cancelled. It has to stay valid
    // until `run` returns.
    const std::atomic<bool>* cancel_ = nullptr;
    QString out_;
    int blocked_ = 0;
};

} // namespace

// Expects lower-case attribute names, as `attributesOf` makes them. One sign is enough, and
// declarations are judged one by one: "display:none;display:block" counts as hidden.
bool mailElementIsHidden(const HtmlAttributes& attributes) {
    // Presence alone decides, as for other boolean attributes in HTML: the value is not read.
    if (attributes.contains(QStringLiteral("hidden")))
        return true;
    for (const auto& [property, raw] : declarations(attributes.value(QStringLiteral("style")))) {
        const QString p = lowerTrimmed(property);
        QString value = raw;
        value.remove(importantFlag());
        value = lowerTrimmed(value);
        if (p == QLatin1String("display") && value == QLatin1String("none"))
            return true;
        if (p == QLatin1String("visibility") && (value == QLatin1String("hidden") || value == QLatin1String("collapse")))
            return true;
        if (p == QLatin1String("mso-hide") && value == QLatin1String("all"))
            return true;
        if (p == QLatin1String("opacity")) {
            bool ok = false;
            const double n = value.toDouble(&ok);
            if (ok && n == 0)
                return true;
        }
    }
    return hiddenClass().match(attributes.value(QStringLiteral("class"))).hasMatch();
}

QString mailColorText(const QColor& color) {
    // Padding matters for colours with little red: pure blue is 0xff, printed as "ff", and becomes
    // "#0000ff".
    return QStringLiteral("#") + QString::number(color.rgba() & 0xffffffu, 16).rightJustified(6, QLatin1Char('0'));
}

// Changes `attributes` in place and leaves a "style" entry there even if the element had none.
// "color:red;margin:0" becomes "margin:0". Parts without a colon stay, as they declare nothing.
// Pass the name the element will be written under, since exactly "a" selects the link colour.
StyleDeclarations mailBodyStyles(const MailBodyColors& colors, const QString& tag, HtmlAttributes& attributes) {
    QStringList kept;
    for (const QString& part : attributes.value(QStringLiteral("style")).split(QLatin1Char(';'))) {
        const int colon = part.indexOf(QLatin1Char(':'));
        const QString p = lowerTrimmed(colon < 0 ? part : part.left(colon));
        if (colon >= 0 && (p == QLatin1String("color") || p == QLatin1String("background") ||
                           p == QLatin1String("background-color") || p == QLatin1String("background-image")))
            continue;
        kept << part;
    }
    attributes.insert(QStringLiteral("style"), kept.join(QLatin1Char(';')));
    for (const char* name : {"color", "bgcolor", "text", "link", "vlink", "alink"})
        attributes.remove(QLatin1String(name));
    const QColor& c = tag == QLatin1String("a") ? colors.link : colors.text;
    return {{QStringLiteral("color"), mailColorText(c)}, {QStringLiteral("background-color"), QStringLiteral("transparent")}};
}

namespace {

// A mail link's query without the parameters that name files to attach (some mail programs attach
// local files from them). Parameter names are compared decoded and without regard to case.
QString mailtoQueryWithoutFiles(const QString& query) {
    // The name is decoded only for the comparison, so "%61ttach=x" is recognised as "attach".
    // Items that stay are joined again in their encoded form: "subject=Hi&attach=x" leaves
    // "subject=Hi", and a query of nothing but files leaves an empty text.
    QStringList kept;
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const QString name =
            QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8()).trimmed().toLower();
        if (name == QLatin1String("attach") || name == QLatin1String("attachment"))
            continue;
        kept << item;
    }
    return kept.join(QLatin1Char('&'));
}

} // namespace

std::optional<QUrl> mailLinkTarget(const QString& href) {
    // Tolerant parsing accepts addresses as people write them, for instance with a space in the
    // path. The tests below look at the parsed parts, and it is the parsed address that is
    // returned, not the mail's text.
    QUrl url(href.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A relative link has no scheme and ends here too, as a mail has no page it could be relative
    // to.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto"))
        return std::nullopt;
    if (!url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@')))
        return std::nullopt;
    if (scheme != QLatin1String("mailto") && url.host().isEmpty())
        return std::nullopt;
    if (scheme == QLatin1String("mailto") && url.hasQuery()) {
        const QString query = mailtoQueryWithoutFiles(url.query(QUrl::FullyEncoded));
        // A null query removes the "?" as well. The other branch sets text that was taken fully
        // encoded, so strict mode keeps it as it is instead of correcting it once more.
        if (query.isEmpty())
            url.setQuery(QString());
        else
            url.setQuery(query, QUrl::StrictMode);
    }
    return url;
}

bool isBidiControl(QChar c) {
    // U+202A to U+202E are the embeddings, overrides and their end mark, U+2066 to U+2069 the
    // isolates and theirs. The plain marks U+200E and U+200F are not in these ranges and stay. One
    // code unit is enough to test, since none of these needs a surrogate pair.
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString withoutBidiControls(const QString& text) {
    // Most text has no such character, and it is returned as it came, without building a second
    // string.
    const auto at = std::find_if(text.cbegin(), text.cend(), isBidiControl);
    if (at == text.cend())
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!isBidiControl(c))
            out += c;
    return out;
}

SanitizedMailHtml sanitizeMailHtml(const QString& html, const MailBodyColors& colors,
                                   const std::atomic<bool>* cancel) {
    // The tree owns the nodes the writer walks, so it has to live until `run` has returned.
    const MailHtmlTree tree(html, cancel);
    // The flag may also be set after parsing ended, so it is read once more before the walk
    // starts.
    if (tree.cancelled() || (cancel && cancel->load(std::memory_order_relaxed))) {
        SanitizedMailHtml none;
        none.cancelled = true;
        return none;
    }
    // Without a document the answer is an empty body that is not marked cancelled, so a caller can
    // tell the two apart.
    if (!tree.document())
        return {};
    Writer writer(colors, cancel);
    // About what the written HTML takes (a theme style on every element, the mail's own gone):
    // growing a long body's text a copy at a time holds the heap, which the interface thread shares.
    writer.reserve(html.size() + html.size() / 2);
    SanitizedMailHtml out = writer.run(tree.document());
    // Added after the walk, when every written element is closed, so the notice stands at the top
    // level and not inside the deep nesting. A cancelled result stays empty.
    if (tree.cut() && !out.cancelled)
        out.html += QStringLiteral("<p><span style=\"color:") + mailColorText(colors.text) +
                    QStringLiteral(";font-style:italic\">") + mailHtmlCutText.toHtmlEscaped() +
                    QStringLiteral("</span></p>");
    return out;
}

} // namespace cr::mail
