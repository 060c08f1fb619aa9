/*
 * Converts message bodies between stored variant lists, plain text, HTML and a list of inserts
 * called a delta. On the way out, linesOf cuts the delta at line feeds and deltaToMailHtml groups
 * neighbouring lines of one kind into a list, code block or quote. On the way in, fromMailHtml
 * parses the markup, HtmlReader walks the tree with its own stack and DeltaBuilder gathers runs
 * into lines, which normalizedDelta then merges. Formatting of a whole line sits on the insert
 * holding its line feed, so both directions depend on who ends a line and with which attributes.
 * Values loaded from storage are checked for shape, while colours, sizes, alignments and links are
 * checked when HTML is written.
 */
#include "kit/widgets/mail_delta.h"

#include "kit/widgets/mail_body_html.h"
#include "kit/widgets/mail_html_tree.h"

#include <QRegularExpression>
#include <QSet>

#include <gumbo.h>

#include <memory>
#include <vector>

namespace cr::mail {

namespace {

// These keys decide in linesOf whether an attribute goes to the line or to its runs. A key left
// out here would be treated as character formatting and so have no effect on the line.
const QSet<QString>& blockKeys() {
    static const QSet<QString> keys{delta::list, delta::blockquote, delta::codeBlock, delta::header, delta::align};
    return keys;
}

// The accepted value is put into a style attribute without escaping, so the match has to be exact,
// including lower case. Callers reading HTML lower the case first.
bool validAlign(const QString& v) {
    return v == QLatin1String("left") || v == QLatin1String("center") || v == QLatin1String("right") ||
           v == QLatin1String("justify");
}

// Also turns double quotes into entities, which is why the same helper serves for text and for the
// double-quoted href in inlineHtml.
QString escaped(const QString& text) { return text.toHtmlEscaped(); }

} // namespace

bool isBlockAttribute(const QString& key) { return blockKeys().contains(key); }

bool validColor(const QString& value) {
    // The pattern ends in \z because $ would also match before a final line feed. The value is
    // written unescaped into a style attribute, so nothing but the seven characters may pass.
    static const QRegularExpression re(QStringLiteral("^#[a-fA-F0-9]{6}\\z"));
    return re.match(value).hasMatch();
}

// Sizes are pixel counts without a unit: inlineHtml adds "px" and inlineAttributes strips it
// before asking here.
bool validSize(const QString& value) {
    static const QSet<QString> sizes{QStringLiteral("12"), QStringLiteral("14"), QStringLiteral("16"),
                                     QStringLiteral("18"), QStringLiteral("24"), QStringLiteral("32")};
    return sizes.contains(value);
}

// Checks structure, not vocabulary: unknown attribute keys and odd values are kept as they came.
// Nothing is merged or given a final line feed either, so an empty list gives an empty delta. The
// first malformed operation throws and no partial result is returned.
Delta deltaFromVariant(const QVariantList& ops) {
    Delta out;
    out.reserve(ops.size());
    for (const QVariant& v : ops) {
        if (v.typeId() != QMetaType::QVariantMap)
            throw InvalidDelta("a delta operation is not an object");
        const QVariantMap op = v.toMap();
        if (!op.contains(QStringLiteral("insert")))
            throw InvalidDelta("only insert operations make a document");
        DeltaOp d;
        const QVariant insert = op.value(QStringLiteral("insert"));
        if (insert.typeId() == QMetaType::QString) {
            d.text = insert.toString();
        } else if (insert.typeId() == QMetaType::QVariantMap) {
            const QVariantMap embed = insert.toMap();
            // The embed must have the divider as its sole key; the value under that key is not
            // looked at.
            if (embed.size() != 1 || !embed.contains(delta::divider))
                throw InvalidDelta("unknown embed");
            d.divider = true;
        } else {
            throw InvalidDelta("an insert is neither text nor an embed");
        }
        const QVariant attributes = op.value(QStringLiteral("attributes"));
        // A missing key yields an invalid variant and an explicit null a null one. Both mean no
        // attributes; any other type that is not a map is an error.
        if (attributes.isValid() && !attributes.isNull()) {
            if (attributes.typeId() != QMetaType::QVariantMap)
                throw InvalidDelta("attributes are not an object");
            d.attributes = attributes.toMap();
        }
        out.append(std::move(d));
    }
    return out;
}

// Writes the shape deltaFromVariant reads. An empty attribute map is left out, which reads back as
// the same empty map.
QVariantList deltaToVariant(const Delta& delta) {
    QVariantList out;
    out.reserve(delta.size());
    for (const DeltaOp& op : delta) {
        QVariantMap m;
        if (op.divider)
            m.insert(QStringLiteral("insert"), QVariantMap{{delta::divider, QString()}});
        else
            m.insert(QStringLiteral("insert"), op.text);
        if (!op.attributes.isEmpty())
            m.insert(QStringLiteral("attributes"), op.attributes);
        out.append(m);
    }
    return out;
}

// One pass that compares each insert with the last one kept. Bold "a", an empty insert and bold
// "b" become a single bold "ab", because the empty one is skipped before the comparison. Dividers
// are not merged.
Delta normalizedDelta(const Delta& in) {
    Delta out;
    for (const DeltaOp& op : in) {
        if (!op.divider && op.text.isEmpty())
            continue;
        // The order of the tests matters: last() may not be called on an empty list.
        if (!op.divider && !out.isEmpty() && !out.last().divider && out.last().attributes == op.attributes)
            out.last().text += op.text;
        else
            out.append(op);
    }
    // Empty input and a delta ending in a divider also get the line feed, so the result has at
    // least one insert and ends in a text line.
    if (out.isEmpty() || out.last().divider || !out.last().text.endsWith(QLatin1Char('\n')))
        out.append(DeltaOp{QStringLiteral("\n"), false, {}});
    return out;
}

Delta plainDelta(const QString& text) {
    // Appends a line feed even when the text already ends in one: "a\n" becomes "a\n\n", a line
    // and an empty line. deltaToPlainText takes one off again, so the text comes back unchanged
    // apart from its carriage returns.
    QString t = text;
    t.remove(QLatin1Char('\r'));
    return {DeltaOp{t + QLatin1Char('\n'), false, {}}};
}

// Null means that nothing is stored. A stored but empty list is not the same: it gives an empty
// delta and the text is ignored.
Delta mailDelta(const QString& text, const QVariantList* stored) {
    return stored ? deltaFromVariant(*stored) : plainDelta(text);
}

// ---- lines -----------------------------------------------------------------------------------

namespace {

// A piece of one line with uniform formatting; the text holds no line feed and the attributes
// exclude the block keys.
struct Run {
    QString text;
    QVariantMap attributes;
};
// Block holds the attributes of the insert whose line feed ended the line. A line with no runs is
// an empty line, which still has to show in the output.
struct Line {
    QList<Run> runs;
    QVariantMap block;
    bool divider = false;
};

// The document as lines: each line feed ends one, a divider is a line of its own.
QList<Line> linesOf(const Delta& delta) {
    QList<Line> lines;
    Line current;
    for (const DeltaOp& op : delta) {
        if (op.divider) {
            // Text waiting without a line feed is closed first, with no block attributes, so that
            // the divider does not land in front of it.
            if (!current.runs.isEmpty()) {
                lines.append(current);
                current = {};
            }
            lines.append(Line{{}, {}, true});
            continue;
        }
        // One insert may carry both kinds, since its text and its line feed can share a map. They
        // are split once here and used for each piece below.
        QVariantMap inlineAttrs;
        QVariantMap blockAttrs;
        for (auto it = op.attributes.cbegin(); it != op.attributes.cend(); ++it)
            (isBlockAttribute(it.key()) ? blockAttrs : inlineAttrs).insert(it.key(), it.value());
        int from = 0;
        // The bound includes size() so that an insert ending in a line feed passes once more,
        // finds no further one and leaves through the break. For "a\nb" the first pass ends line
        // "a", and the second leaves "b" in current for the next insert to continue.
        while (from <= op.text.size()) {
            const int nl = op.text.indexOf(QLatin1Char('\n'), from);
            const QString piece = op.text.mid(from, nl < 0 ? -1 : nl - from);
            if (!piece.isEmpty())
                current.runs.append(Run{piece, inlineAttrs});
            if (nl < 0)
                break;
            // Block attributes are taken at the line feed alone; those on an insert without one
            // have no effect on the line.
            current.block = blockAttrs;
            lines.append(current);
            current = {};
            from = nl + 1;
        }
    }
    // A delta that was not normalized may lack the final line feed; its last text still becomes a
    // line.
    if (!current.runs.isEmpty())
        lines.append(current);
    return lines;
}

QString inlineHtml(const QList<Run>& runs) {
    QString out;
    for (const Run& run : runs) {
        QString open;
        QString close;
        // Openings are appended and closings prepended, so the tags nest properly whichever are
        // used. Bold and italic "x" gives <strong><em>x</em></strong>, and a link is outermost
        // because it is wrapped first.
        const auto wrap = [&](const QString& o, const QString& tag) {
            open += o;
            close.prepend(QStringLiteral("</") + tag + QLatin1Char('>'));
        };
        const QVariantMap& a = run.attributes;
        if (a.contains(delta::link)) {
            const QString href = a.value(delta::link).toString().trimmed();
            // The target is tested again here because a stored delta has not been through the HTML
            // reader. A refused one drops the anchor and keeps its text.
            if (mailLinkTarget(href))
                wrap(QStringLiteral("<a href=\"") + escaped(href) + QStringLiteral("\">"), QStringLiteral("a"));
        }
        QStringList style;
        // An absent key converts to an empty string, which fails the check, so no separate test
        // for presence is needed. The same holds for the size.
        const QString color = a.value(delta::color).toString();
        if (validColor(color))
            style << QStringLiteral("color:") + color;
        const QString size = a.value(delta::size).toString();
        if (validSize(size))
            style << QStringLiteral("font-size:") + size + QStringLiteral("px");
        if (!style.isEmpty())
            wrap(QStringLiteral("<span style=\"") + style.join(QLatin1Char(';')) + QStringLiteral("\">"), QStringLiteral("span"));
        if (a.value(delta::bold).toBool())
            wrap(QStringLiteral("<strong>"), QStringLiteral("strong"));
        if (a.value(delta::italic).toBool())
            wrap(QStringLiteral("<em>"), QStringLiteral("em"));
        if (a.value(delta::underline).toBool())
            wrap(QStringLiteral("<u>"), QStringLiteral("u"));
        if (a.value(delta::strike).toBool())
            wrap(QStringLiteral("<s>"), QStringLiteral("s"));
        if (a.value(delta::code).toBool())
            wrap(QStringLiteral("<code>"), QStringLiteral("code"));
        out += open + escaped(run.text) + close;
    }
    return out;
}

// The result starts with a space so that it can follow a tag name directly; an unknown or missing
// alignment adds nothing.
QString alignStyle(const QVariantMap& block) {
    const QString a = block.value(delta::align).toString();
    return validAlign(a) ? QStringLiteral(" style=\"text-align:") + a + QStringLiteral("\"") : QString();
}

QString headerTag(const QVariantMap& block) {
    // A missing or non-numeric header converts to 0 and, like 4 or more, falls back to a
    // paragraph.
    const int h = block.value(delta::header).toInt();
    return h >= 1 && h <= 3 ? QStringLiteral("h") + QString::number(h) : QStringLiteral("p");
}

// Which group of lines a line joins: a list, a code block, a quote, or none.
QString containerOf(const Line& line) {
    if (line.divider)
        return QStringLiteral("hr");
    // A line can carry several block kinds at once, and the first match decides: a list item
    // inside a quote is written as a list item, without the quote.
    const QString list = line.block.value(delta::list).toString();
    if (list == QLatin1String("bullet"))
        return QStringLiteral("ul");
    if (list == QLatin1String("ordered"))
        return QStringLiteral("ol");
    if (line.block.value(delta::codeBlock).toBool())
        return QStringLiteral("pre");
    if (line.block.value(delta::blockquote).toBool())
        return QStringLiteral("blockquote");
    return {};
}

} // namespace

// Takes lines in groups: i is the first line of a group and end the one after its last. Two bullet
// lines "a" and "b" give <ul><li>a</li><li>b</li></ul>. A normal paragraph has an empty container
// and forms a group of one.
QString deltaToMailHtml(const Delta& delta) {
    const QList<Line> lines = linesOf(delta);
    QString out;
    for (int i = 0; i < lines.size();) {
        const QString container = containerOf(lines[i]);
        int end = i + 1;
        // Dividers are kept out of the grouping, otherwise two in a row would be written as a
        // single <hr>.
        if (!container.isEmpty() && container != QLatin1String("hr"))
            while (end < lines.size() && containerOf(lines[end]) == container)
                ++end;
        if (container == QLatin1String("hr")) {
            out += QStringLiteral("<hr>");
        } else if (container == QLatin1String("ul") || container == QLatin1String("ol")) {
            out += QLatin1Char('<') + container + QLatin1Char('>');
            for (int k = i; k < end; ++k) {
                // An empty item or paragraph gets a <br>, since without content it would collapse
                // and the blank line would be lost. Headers are not written inside list items.
                const QString body = inlineHtml(lines[k].runs);
                out += QStringLiteral("<li") + alignStyle(lines[k].block) + QLatin1Char('>') +
                       (body.isEmpty() ? QStringLiteral("<br>") : body) + QStringLiteral("</li>");
            }
            out += QStringLiteral("</") + container + QLatin1Char('>');
        } else if (container == QLatin1String("pre")) {
            // A parser drops the line feed right after <pre>: one goes first so an empty first line stays.
            out += QStringLiteral("<pre>\n");
            // Alignment and header are not written in code blocks, where line feeds alone separate
            // the lines.
            for (int k = i; k < end; ++k)
                out += inlineHtml(lines[k].runs) + QLatin1Char('\n');
            out += QStringLiteral("</pre>");
        } else {
            if (container == QLatin1String("blockquote"))
                out += QStringLiteral("<blockquote>");
            for (int k = i; k < end; ++k) {
                // Quoted and ordinary lines share this branch, so a heading inside a quote stays a
                // heading.
                const QString tag = headerTag(lines[k].block);
                const QString body = inlineHtml(lines[k].runs);
                out += QLatin1Char('<') + tag + alignStyle(lines[k].block) + QLatin1Char('>') +
                       (body.isEmpty() ? QStringLiteral("<br>") : body) + QStringLiteral("</") + tag + QLatin1Char('>');
            }
            if (container == QLatin1String("blockquote"))
                out += QStringLiteral("</blockquote>");
        }
        i = end;
    }
    return out;
}

QString deltaToPlainText(const Delta& delta) {
    QString out;
    for (const DeltaOp& op : delta) {
        if (op.divider) {
            // The rule needs a line of its own: "a" followed by a divider gives "a\n---". No break
            // is added at the start or after an existing one.
            if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\n');
            out += QStringLiteral("---\n");
        } else {
            out += op.text;
        }
    }
    // Drops the one line feed that closes the document. Further ones are blank lines of the
    // message and stay.
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

// ---- HTML in --------------------------------------------------------------------------------

namespace {

// Elements whose content is never text of the message.
const QSet<QString>& skippedTags() {
    static const QSet<QString> tags{
        QStringLiteral("script"),  QStringLiteral("style"),    QStringLiteral("head"),     QStringLiteral("title"),
        QStringLiteral("meta"),    QStringLiteral("link"),     QStringLiteral("base"),     QStringLiteral("noscript"),
        QStringLiteral("template"), QStringLiteral("input"),   QStringLiteral("textarea"), QStringLiteral("select"),
        QStringLiteral("option"),  QStringLiteral("button"),   QStringLiteral("object"),   QStringLiteral("embed"),
        QStringLiteral("iframe"),  QStringLiteral("frame"),    QStringLiteral("frameset"), QStringLiteral("img"),
        QStringLiteral("video"),   QStringLiteral("audio"),    QStringLiteral("picture"),  QStringLiteral("source"),
        QStringLiteral("track"),   QStringLiteral("svg"),      QStringLiteral("math"),     QStringLiteral("canvas"),
        QStringLiteral("map"),     QStringLiteral("applet"),   QStringLiteral("noembed"),  QStringLiteral("noframes"),
        QStringLiteral("xmp"),     QStringLiteral("plaintext"), QStringLiteral("dialog"),  QStringLiteral("datalist")};
    return tags;
}

// Opening or closing one of these ends the current line. Table cells are left out on purpose of
// layout: the reader joins the cells of a row with spaces, and the row ends the line.
const QSet<QString>& deltaBlockTags() {
    static const QSet<QString> tags{
        QStringLiteral("p"),       QStringLiteral("div"),     QStringLiteral("h1"),      QStringLiteral("h2"),
        QStringLiteral("h3"),      QStringLiteral("h4"),      QStringLiteral("h5"),      QStringLiteral("h6"),
        QStringLiteral("li"),      QStringLiteral("ul"),      QStringLiteral("ol"),      QStringLiteral("blockquote"),
        QStringLiteral("pre"),     QStringLiteral("table"),   QStringLiteral("tr"),      QStringLiteral("section"),
        QStringLiteral("article"), QStringLiteral("header"),  QStringLiteral("footer"),  QStringLiteral("main"),
        QStringLiteral("nav"),     QStringLiteral("aside"),   QStringLiteral("address"), QStringLiteral("center"),
        QStringLiteral("dl"),      QStringLiteral("dt"),      QStringLiteral("dd"),      QStringLiteral("figure"),
        QStringLiteral("figcaption"), QStringLiteral("form"), QStringLiteral("fieldset"), QStringLiteral("caption")};
    return tags;
}

// Elements that stand for a line of their own even when empty.
bool keepsEmptyLine(const QString& tag) {
    // A div is not among them, so empty or nested div wrappers add no blank lines. The digit test
    // keeps "hr" from matching as a heading.
    return tag == QLatin1String("p") || tag == QLatin1String("li") || tag == QLatin1String("pre") ||
           (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1].isDigit());
}

// The property must be given in lower case, as the declared name is lowered before the comparison.
// Returns empty when it is not declared.
QString styleValue(const QString& style, const QString& property) {
    QString found;
    for (const QString& part : style.split(QLatin1Char(';'))) {
        const int colon = part.indexOf(QLatin1Char(':'));
        if (colon >= 0 && part.left(colon).trimmed().toLower() == property)
            found = part.mid(colon + 1).trimmed(); // the last declaration wins, as in CSS
    }
    // Without this removal a value such as "bold !important" would fail the exact comparisons made
    // by the callers.
    static const QRegularExpression important(QStringLiteral("\\s*!important\\s*\\z"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (found.contains(QLatin1Char('!')))
        found.remove(important);
    return found;
}

// "#rrggbb" of a plainly written colour, or empty.
QString colorValue(const QString& raw) {
    const QString v = raw.trimmed();
    if (validColor(v))
        return v;
    // Each digit is doubled: "#abc" becomes "#aabbcc".
    static const QRegularExpression shortHex(QStringLiteral("^#([a-fA-F0-9])([a-fA-F0-9])([a-fA-F0-9])\\z"));
    if (const auto m = shortHex.match(v); m.hasMatch())
        return QLatin1Char('#') + m.captured(1).repeated(2) + m.captured(2).repeated(2) + m.captured(3).repeated(2);
    // Matches three plain integers separated by commas. Percentages, an alpha part and colour
    // names such as "red" are not converted and give empty.
    static const QRegularExpression rgb(QStringLiteral("^rgb\\(\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*\\)\\z"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = rgb.match(v); m.hasMatch()) {
        QString out = QStringLiteral("#");
        for (int i = 1; i <= 3; ++i) {
            const int c = m.captured(i).toInt();
            // The pattern lets three digits through, so 256 to 999 must be refused here; they
            // would take three hex digits.
            if (c > 255)
                return {};
            // Padding keeps two digits per channel: rgb(255, 0, 10) becomes "#ff000a".
            out += QString::number(c, 16).rightJustified(2, QLatin1Char('0'));
        }
        return out;
    }
    return {};
}

QString tagOf(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(e.tag));
    // Gumbo has no name for an unknown tag, just the source text of the start tag. The helper
    // narrows the piece in place to the name, hence the local copy. The piece points into the
    // parsed source, which has to be alive still.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

HtmlAttributes attrsOf(const GumboElement& e) {
    HtmlAttributes out;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        const QString name = QString::fromUtf8(a->name).toLower();
        // The first of several equal names wins, as HTML has it.
        if (!out.contains(name))
            out.insert(name, QString::fromUtf8(a->value));
    }
    return out;
}

// Collects the runs of the open line in line_ and moves them to out_ when the line ends. Reading
// <p>Hi <b>you</b></p> stores "Hi ", a bold "you" and a line feed with the paragraph's attributes.
// Runs in line_ are never empty, so an empty list means that the line has no text.
class DeltaBuilder {
public:
    void text(const QString& t, const QVariantMap& inlineAttrs, bool pre, const QVariantMap& block) {
        if (pre) {
            // Preformatted text keeps its spaces, and each line feed in it ends a line with the
            // given block. "a\nb" ends line "a" and leaves "b" open.
            const QStringList parts = t.split(QLatin1Char('\n'));
            for (int i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    endLine(block);
                append(parts[i], inlineAttrs);
            }
            return;
        }
        QString collapsed = t;
        // The class lists the characters HTML collapses; a no-break space is not among them and
        // survives.
        static const QRegularExpression spaces(QStringLiteral("[ \\t\\n\\r\\f]+"));
        collapsed.replace(spaces, QStringLiteral(" "));
        // Indentation between tags shrinks to a single space and vanishes here, so it does not
        // open a line.
        if (lineEmpty() && collapsed.startsWith(QLatin1Char(' ')))
            collapsed.remove(0, 1);
        // Collapsing has to work across runs too: "a " followed by a bold " b" must keep one
        // space, not two.
        if (!line_.isEmpty() && line_.last().text.endsWith(QLatin1Char(' ')) && collapsed.startsWith(QLatin1Char(' ')))
            collapsed.remove(0, 1);
        append(collapsed, inlineAttrs);
    }
    bool lineEmpty() const { return line_.isEmpty(); }
    // Ends the current line with a line feed that carries the block's attributes.
    void endLine(const QVariantMap& block) {
        // A space before a line's end is not visible outside code, so it goes. If the run was
        // nothing but that space it is removed as well, to keep empty runs out.
        if (!line_.isEmpty() && line_.last().text.endsWith(QLatin1Char(' ')) && !block.value(delta::codeBlock).toBool()) {
            line_.last().text.chop(1);
            if (line_.last().text.isEmpty())
                line_.removeLast();
        }
        out_ += line_;
        line_.clear();
        out_.append(DeltaOp{QStringLiteral("\n"), false, block});
        ++lines_;
    }
    void divider(const QVariantMap& block) {
        if (!line_.isEmpty())
            endLine(block);
        // The divider ends a line for the count as well, so an element containing one is not taken
        // for empty.
        out_.append(DeltaOp{{}, true, {}});
        ++lines_;
    }
    int lines() const { return lines_; }
    // Meant as the last call: out_ is not cleared. Text left outside any block gets a line feed
    // without attributes.
    Delta finish() {
        if (!line_.isEmpty())
            endLine({});
        return normalizedDelta(out_);
    }

private:
    void append(const QString& t, const QVariantMap& attrs) {
        // Skipping empty text here is what makes lineEmpty reliable. Neighbouring runs with equal
        // attributes are joined at once.
        if (t.isEmpty())
            return;
        if (!line_.isEmpty() && line_.last().attributes == attrs)
            line_.last().text += t;
        else
            line_.append(DeltaOp{t, false, attrs});
    }
    Delta out_;
    Delta line_;
    // Counts ended lines; the reader compares it with an earlier value to learn whether an element
    // has produced a line.
    int lines_ = 0;
};

class HtmlReader {
public:
    // Walks the tree depth first with a stack on the heap, so deep nesting in a message does not
    // use up the call stack. Each frame holds the formatting in force inside its element; children
    // start from copies, so closing an element restores the outer formatting by itself.
    Delta run(GumboNode* root) {
        struct Frame {
            GumboNode* node = nullptr;
            unsigned next = 0;
            QVariantMap inlineAttrs;
            QVariantMap block;
            QString list;
            bool pre = false;
            bool isBlock = false;
            bool emptyLine = false;
            int linesAtOpen = 0;
            bool cellGap = false;
        };
        std::vector<Frame> stack;
        stack.emplace_back();
        stack.back().node = root;
        while (!stack.empty()) {
            Frame& top = stack.back();
            const GumboVector* children = top.node->type == GUMBO_NODE_DOCUMENT ? &top.node->v.document.children
                                          : top.node->type == GUMBO_NODE_ELEMENT ? &top.node->v.element.children
                                                                                 : nullptr;
            if (!children || top.next >= children->length) {
                // Closing a block ends its open line. An empty <p></p> has ended no line since it
                // opened and gets one, while in <p>a<br></p> the <br> has ended it already and no
                // second one is added.
                if (top.isBlock) {
                    if (!builder_.lineEmpty())
                        builder_.endLine(top.block);
                    else if (top.emptyLine && builder_.lines() == top.linesAtOpen)
                        builder_.endLine(top.block);
                }
                stack.pop_back();
                continue;
            }
            // The index is advanced before the child is entered, so the walk resumes at the next
            // sibling once the child's frame is popped.
            auto* child = static_cast<GumboNode*>(children->data[top.next++]);
            // Copies: pushing may move the frame.
            const Frame parent = top;
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
                builder_.text(QString::fromUtf8(child->v.text.text), parent.inlineAttrs, parent.pre, parent.block);
                continue;
            }
            if (child->type != GUMBO_NODE_ELEMENT)
                continue;
            const GumboElement& e = child->v.element;
            const QString tag = tagOf(e);
            const HtmlAttributes attrs = attrsOf(e);
            // No frame is pushed, so the whole subtree is left out, not just the element.
            if (e.tag_namespace != GUMBO_NAMESPACE_HTML || skippedTags().contains(tag) || mailElementIsHidden(attrs))
                continue;
            Frame f;
            f.node = child;
            f.inlineAttrs = parent.inlineAttrs;
            f.block = parent.block;
            f.list = parent.list;
            f.pre = parent.pre;
            if (tag == QLatin1String("br")) {
                // Ends the line even when it is empty: "a<br><br>b" gives "a", a blank line and
                // "b".
                builder_.endLine(parent.block);
                continue;
            }
            if (tag == QLatin1String("hr")) {
                builder_.divider(parent.block);
                continue;
            }
            if (tag == QLatin1String("td") || tag == QLatin1String("th")) {
                // Separates the cells of a row: cells "a" and "b" read "a b". At the start of a
                // line nothing is added.
                if (!builder_.lineEmpty())
                    builder_.text(QStringLiteral(" "), parent.inlineAttrs, false, parent.block);
            }
            if (deltaBlockTags().contains(tag)) {
                // Text before the block belongs to the container, so it is closed with the
                // parent's attributes. This must come before linesAtOpen is read, or the new block
                // would seem to have produced that line itself.
                if (!builder_.lineEmpty())
                    builder_.endLine(parent.block);
                f.isBlock = true;
                f.emptyLine = keepsEmptyLine(tag);
                f.linesAtOpen = builder_.lines();
                blockAttributes(tag, attrs, f.block, f.list, f.pre);
            }
            // Comes after blockAttributes, which may have set pre; within preformatted text no
            // inline code mark is added.
            inlineAttributes(tag, attrs, f.inlineAttrs, f.pre);
            stack.push_back(std::move(f));
        }
        return builder_.finish();
    }

private:
    static void blockAttributes(const QString& tag, const HtmlAttributes& attrs, QVariantMap& block, QString& list, bool& pre) {
        // A block starts from its container's line attributes, less the line's own kind.
        block.remove(delta::header);
        block.remove(delta::align);
        // The list element just records its kind and the items below turn it into a line
        // attribute; an item outside any list stays a plain line. Heading levels above 3 are
        // stored as 3, the deepest that headerTag writes.
        if (tag == QLatin1String("ul"))
            list = QStringLiteral("bullet");
        else if (tag == QLatin1String("ol"))
            list = QStringLiteral("ordered");
        else if (tag == QLatin1String("li") && !list.isEmpty())
            block.insert(delta::list, list);
        else if (tag == QLatin1String("blockquote"))
            block.insert(delta::blockquote, true);
        else if (tag == QLatin1String("pre")) {
            block.insert(delta::codeBlock, true);
            pre = true;
        } else if (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1] >= QLatin1Char('1') && tag[1] <= QLatin1Char('6'))
            block.insert(delta::header, std::min(3, tag[1].digitValue()));
        // The style goes before the align attribute, and a center element overrides both. A
        // declared but unsupported value such as "start" gives no alignment.
        QString align = styleValue(attrs.value(QStringLiteral("style")), QStringLiteral("text-align")).toLower();
        if (align.isEmpty())
            align = attrs.value(QStringLiteral("align")).trimmed().toLower();
        if (tag == QLatin1String("center"))
            align = QStringLiteral("center");
        if (validAlign(align))
            block.insert(delta::align, align);
    }

    // Changes a copy of the parent's attributes: the tag first, then the style, so a style can
    // undo what the tag has set.
    static void inlineAttributes(const QString& tag, const HtmlAttributes& attrs, QVariantMap& a, bool pre) {
        if (tag == QLatin1String("b") || tag == QLatin1String("strong"))
            a.insert(delta::bold, true);
        else if (tag == QLatin1String("i") || tag == QLatin1String("em") || tag == QLatin1String("cite"))
            a.insert(delta::italic, true);
        else if (tag == QLatin1String("u") || tag == QLatin1String("ins"))
            a.insert(delta::underline, true);
        else if (tag == QLatin1String("s") || tag == QLatin1String("strike") || tag == QLatin1String("del"))
            a.insert(delta::strike, true);
        else if (!pre && (tag == QLatin1String("code") || tag == QLatin1String("tt") || tag == QLatin1String("kbd") ||
                          tag == QLatin1String("samp")))
            a.insert(delta::code, true);
        else if (tag == QLatin1String("a")) {
            const QString href = attrs.value(QStringLiteral("href")).trimmed();
            if (mailLinkTarget(href))
                a.insert(delta::link, href);
            else
                a.remove(delta::link); // a link inside a link is the inner one; a bad one is plain text
        }
        // Most elements carry neither, and this spares them the parsing below.
        const QString style = attrs.value(QStringLiteral("style"));
        if (style.isEmpty() && !attrs.contains(QStringLiteral("color")))
            return;
        // Words convert to 0, so the numeric tests ignore them. A weight of 400 inside <b> removes
        // the inherited bold, and 600 or more adds it.
        const QString weight = styleValue(style, QStringLiteral("font-weight")).toLower();
        if (weight == QLatin1String("bold") || weight == QLatin1String("bolder") || weight.toInt() >= 600)
            a.insert(delta::bold, true);
        else if (weight == QLatin1String("normal") || (weight.toInt() > 0 && weight.toInt() < 600))
            a.remove(delta::bold);
        const QString fontStyle = styleValue(style, QStringLiteral("font-style")).toLower();
        if (fontStyle == QLatin1String("italic") || fontStyle == QLatin1String("oblique"))
            a.insert(delta::italic, true);
        // Searched by substring because one declaration may name both lines, as in "underline
        // line-through".
        const QString decoration = styleValue(style, QStringLiteral("text-decoration")).toLower();
        if (decoration.contains(QLatin1String("underline")))
            a.insert(delta::underline, true);
        if (decoration.contains(QLatin1String("line-through")))
            a.insert(delta::strike, true);
        // "14px" becomes "14" and is stored; "14pt" or "15px" fails the check and the inherited
        // size stays in force.
        QString size = styleValue(style, QStringLiteral("font-size")).toLower();
        if (size.endsWith(QLatin1String("px")))
            size.chop(2);
        if (validSize(size))
            a.insert(delta::size, size);
        // The color attribute counts on font elements alone, and just when the style gives no
        // usable colour.
        QString color = colorValue(styleValue(style, QStringLiteral("color")));
        if (color.isEmpty() && tag == QLatin1String("font"))
            color = colorValue(attrs.value(QStringLiteral("color")));
        if (!color.isEmpty())
            a.insert(delta::color, color);
    }

    DeltaBuilder builder_;
};

} // namespace

Delta fromMailHtml(const QString& html) {
    // The tree owns the nodes that the reader visits, so it has to outlive the run.
    const MailHtmlTree tree(html);
    // Without a parsed document the result is a single empty line, not an empty delta.
    if (!tree.document())
        return plainDelta({});
    // A new reader for each document, since its builder keeps what it has gathered.
    HtmlReader reader;
    return reader.run(tree.document());
}

} // namespace cr::mail
