#include "features/emails/mail_highlight_search.h"

#include "kit/widgets/mail_body_html.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <string>
#include <unordered_map>
#include <vector>

namespace cr {

namespace mail {

namespace {

// An anchor's text past this length cannot change whether it qualifies in practice.
constexpr qsizetype maxAnchorText = 1000;
constexpr qsizetype maxAddress = 8192;
// Formatting elements closed from outside while hidden, waiting for their own end tag.
constexpr qsizetype maxPending = 64;

bool isLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

const QSet<QString>& voidTags() {
    static const QSet<QString> tags{"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                                    "image", "img", "input", "keygen", "link", "meta", "param", "source", "track",
                                    "wbr"};
    return tags;
}

// Their text is never markup; all of them are left out of the body.
const QSet<QString>& rawTextTags() {
    static const QSet<QString> tags{"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes"};
    return tags;
}

const QSet<QString>& formattingTags() {
    static const QSet<QString> tags{"a",     "b",      "big",    "code", "em", "font", "i",
                                    "nobr",  "s",      "small",  "strike", "strong", "tt", "u"};
    return tags;
}

// An end tag of an ordinary element never closes across these.
const QSet<QString>& specialTags() {
    static const QSet<QString> tags{
        "address", "applet",   "area",     "article", "aside",   "base",     "basefont", "bgsound", "blockquote",
        "body",    "br",       "button",   "caption", "center",  "col",      "colgroup", "dd",      "details",
        "dir",     "div",      "dl",       "dt",      "embed",   "fieldset", "figcaption", "figure", "footer",
        "form",    "frame",    "frameset", "h1",      "h2",      "h3",       "h4",       "h5",      "h6",
        "head",    "header",   "hgroup",   "hr",      "html",    "iframe",   "img",      "input",   "keygen",
        "li",      "link",     "listing",  "main",    "marquee", "menu",     "meta",     "nav",     "noembed",
        "noframes", "noscript", "object",  "ol",      "p",       "param",    "plaintext", "pre",    "script",
        "search",  "section",  "select",   "source",  "style",   "summary",  "table",    "tbody",   "td",
        "template", "textarea", "tfoot",   "th",      "thead",   "title",    "tr",       "track",   "ul",
        "wbr",     "xmp",      "svg",      "math"};
    return tags;
}

// Nothing closes across these, and formatting closed inside them is not carried past them.
const QSet<QString>& scopeTags() {
    static const QSet<QString> tags{"applet", "caption", "marquee", "object", "table", "td", "th", "template",
                                    "svg", "math"};
    return tags;
}

enum TagFlag : unsigned {
    VoidTag = 1,
    RawText = 2,
    Formatting = 4,
    Special = 8,
    Scope = 16,
    Hides = 32,
};

// One lookup per tag instead of one per rule.
unsigned tagFlags(const QString& tag) {
    static const QHash<QString, unsigned> table = [] {
        QHash<QString, unsigned> t;
        for (const QString& tag : voidTags())
            t[tag] |= VoidTag;
        for (const QString& tag : rawTextTags())
            t[tag] |= RawText;
        for (const QString& tag : formattingTags())
            t[tag] |= Formatting;
        for (const QString& tag : specialTags())
            t[tag] |= Special;
        for (const QString& tag : scopeTags())
            t[tag] |= Scope;
        return t;
    }();
    const auto it = table.constFind(tag);
    unsigned flags = it == table.constEnd() ? 0 : *it;
    if (mailElementIsDropped(tag) || mailElementIsMedia(tag) || tag == QLatin1String("svg") ||
        tag == QLatin1String("math"))
        flags |= Hides;
    return flags;
}

QString decodeEntities(QStringView s) {
    if (!s.contains(u'&'))
        return s.toString();
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] != u'&') {
            out += s[i];
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && s[j] == u'#') {
            ++j;
            const bool hex = j < n && (s[j] == u'x' || s[j] == u'X');
            if (hex)
                ++j;
            const qsizetype start = j;
            char32_t value = 0;
            while (j < n && j - start < 8 &&
                   (isDigit(s[j]) || (hex && ((s[j] >= u'a' && s[j] <= u'f') || (s[j] >= u'A' && s[j] <= u'F'))))) {
                const ushort c = s[j].unicode();
                value = value * (hex ? 16 : 10) + (isDigit(s[j]) ? c - '0' : (c | 0x20) - 'a' + 10);
                ++j;
            }
            if (j == start) {
                out += s[i];
                continue;
            }
            if (j < n && s[j] == u';')
                ++j;
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                value = 0xFFFD;
            out += QString::fromUcs4(&value, 1);
            i = j - 1;
            continue;
        }
        static const std::pair<QStringView, QChar> named[] = {
            {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", QChar(0xA0)}};
        bool done = false;
        for (const auto& [name, ch] : named) {
            if (s.mid(j).startsWith(name, Qt::CaseSensitive)) {
                j += name.size();
                if (j < n && s[j] == u';')
                    ++j;
                out += ch;
                i = j - 1;
                done = true;
                break;
            }
        }
        if (!done)
            out += s[i];
    }
    return out;
}

// A single pass over the body that keeps only the stack of open elements. Where real parsers would
// rebuild misnested markup, this keeps elements open longer, so doubtful content counts as hidden.
class VisibleScanner {
public:
    VisibleScanner(QStringView html, QString leading) : s_(html), n_(html.size()) { out_.text = std::move(leading); }

    VisibleMail run() {
        while (i_ < n_ && !stopped_) {
            if (s_[i_] != u'<') {
                qsizetype end = s_.indexOf(u'<', i_);
                if (end < 0)
                    end = n_;
                text(s_.mid(i_, end - i_));
                i_ = end;
                continue;
            }
            const QChar next = i_ + 1 < n_ ? s_[i_ + 1] : QChar();
            if (isLetter(next)) {
                startTag();
            } else if (next == u'/') {
                if (i_ + 2 < n_ && isLetter(s_[i_ + 2]))
                    endTag();
                else if (i_ + 2 < n_ && s_[i_ + 2] == u'>')
                    i_ += 3;
                else
                    skipPast(u">");
            } else if (next == u'!') {
                if (s_.mid(i_).startsWith(u"<!--"))
                    comment();
                else
                    skipPast(u">");
            } else if (next == u'?') {
                skipPast(u">");
            } else {
                text(s_.mid(i_, 1));
                ++i_;
            }
        }
        for (VisibleAnchor& a : out_.anchors)
            if (a.textTo < 0)
                a.textTo = out_.text.size(); // still open at the end
        return std::move(out_);
    }

private:
    // One per tag name met: its flags and where it stands open on the stack.
    struct Interned {
        QString name;
        unsigned flags = 0;
        std::vector<qsizetype> positions;
    };
    struct Open {
        Interned* info = nullptr;
        unsigned flags = 0;
        bool hides = false;
        int anchor = -1; // index in out_.anchors, for a shown anchor
        qsizetype special = -1; // nearest special element at or below, by stack index
        qsizetype scope = -1;   // nearest scope element at or below
    };
    struct Pending {
        QString tag;
        qsizetype scopes; // open scope elements when it was closed
    };

    bool visible() const { return hiding_ == 0 && pending_.empty() && !allHidden_; }

    void boundary() {
        if (!out_.text.isEmpty() && out_.text.back() != u' ')
            out_.text += u' ';
    }

    void text(QStringView raw) {
        if (!visible())
            return;
        if (raw.contains(u'&'))
            out_.text += decodeEntities(raw);
        else
            out_.text += raw;
    }

    void skipPast(QStringView marker) {
        const qsizetype at = s_.indexOf(marker, i_);
        i_ = at < 0 ? n_ : at + marker.size();
    }

    void comment() {
        const qsizetype body = i_ + 4;
        if (s_.mid(body).startsWith(u">")) {
            i_ = body + 1;
            return;
        }
        if (s_.mid(body).startsWith(u"->")) {
            i_ = body + 2;
            return;
        }
        const qsizetype a = s_.indexOf(u"-->", body);
        const qsizetype b = s_.indexOf(u"--!>", body);
        if (a < 0 && b < 0) {
            i_ = n_;
        } else if (b < 0 || (a >= 0 && a < b)) {
            i_ = a + 3;
        } else {
            i_ = b + 4;
        }
    }

    Interned* name(qsizetype& j) {
        key_.clear();
        while (j < n_ && !isSpace(s_[j]) && s_[j] != u'/' && s_[j] != u'>') {
            const char16_t c = s_[j].unicode();
            key_.push_back(c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c);
            ++j;
        }
        auto it = interned_.find(key_);
        if (it == interned_.end()) {
            Interned info;
            info.name = QString::fromUtf16(key_.data(), qsizetype(key_.size()));
            info.flags = tagFlags(info.name);
            it = interned_.emplace(key_, std::move(info)).first;
        }
        return &it->second;
    }

    // Reads attributes up to and past the closing '>'; false when the body ends inside the tag.
    struct Attribute {
        QStringView name;
        QStringView value;
    };
    using Attributes = std::vector<Attribute>;

    static const Attribute* attribute(const Attributes& attrs, QStringView name) {
        for (const Attribute& a : attrs)
            if (a.name.compare(name, Qt::CaseInsensitive) == 0)
                return &a; // the first one counts
        return nullptr;
    }

    static bool mailHidden(const Attributes& attrs) {
        if (!attribute(attrs, u"hidden") && !attribute(attrs, u"style") && !attribute(attrs, u"class"))
            return false;
        HtmlAttributes map;
        for (const Attribute& a : attrs) {
            const QString key = a.name.toString().toLower();
            if (!map.contains(key))
                map.insert(key, decodeEntities(a.value));
        }
        return mailElementIsHidden(map);
    }

    bool attributes(qsizetype& j, Attributes* into, bool* selfClosing) {
        while (true) {
            while (j < n_ && (isSpace(s_[j]) || s_[j] == u'/')) {
                if (s_[j] == u'/' && j + 1 < n_ && s_[j + 1] == u'>' && selfClosing)
                    *selfClosing = true;
                ++j;
            }
            if (j >= n_)
                return false;
            if (s_[j] == u'>') {
                ++j;
                return true;
            }
            const qsizetype nameStart = j;
            ++j; // a name may begin with '='
            while (j < n_ && !isSpace(s_[j]) && s_[j] != u'/' && s_[j] != u'>' && s_[j] != u'=')
                ++j;
            const QStringView attr = s_.mid(nameStart, j - nameStart);
            while (j < n_ && isSpace(s_[j]))
                ++j;
            QStringView value;
            if (j < n_ && s_[j] == u'=') {
                ++j;
                while (j < n_ && isSpace(s_[j]))
                    ++j;
                if (j < n_ && (s_[j] == u'"' || s_[j] == u'\'')) {
                    const qsizetype close = s_.indexOf(s_[j], j + 1);
                    if (close < 0)
                        return false;
                    value = s_.mid(j + 1, close - j - 1);
                    j = close + 1;
                } else {
                    const qsizetype start = j;
                    while (j < n_ && !isSpace(s_[j]) && s_[j] != u'>')
                        ++j;
                    value = s_.mid(start, j - start);
                }
            }
            if (into)
                into->push_back({attr, value});
        }
    }

    void startTag() {
        qsizetype j = i_ + 1;
        Interned* info = name(j);
        const QString& tag = info->name;
        Attributes& attrs = attrs_; // reused: one allocation for the whole body
        attrs.clear();
        bool selfClosing = false;
        if (!attributes(j, &attrs, &selfClosing)) {
            stopped_ = true; // a tag cut off by the end of the body is dropped
            return;
        }
        i_ = j;
        boundary();
        if (tag == u"html" || tag == u"body" || tag == u"head") {
            if (tag != u"head" && mailHidden(attrs))
                allHidden_ = true;
            return;
        }
        if (tag == u"plaintext") {
            stopped_ = true;
            return;
        }
        const unsigned flags = info->flags;
        if (flags & RawText) {
            skipRawText(tag);
            return;
        }
        if ((flags & VoidTag) || ((tag == u"svg" || tag == u"math") && selfClosing))
            return;
        if (tag == u"a" && !info->positions.empty()) {
            // A new anchor ends the open one, as parsers do.
            const qsizetype at = info->positions.back();
            if (stack_.back().special <= at)
                popTo(at);
        }
        Open e;
        e.info = info;
        e.flags = flags;
        e.hides = (flags & Hides) || mailHidden(attrs);
        const qsizetype index = qsizetype(stack_.size());
        const Open* below = stack_.empty() ? nullptr : &stack_.back();
        e.special = (flags & Special) ? index : below ? below->special : -1;
        e.scope = (flags & Scope) ? index : below ? below->scope : -1;
        if (e.hides)
            ++hiding_;
        if (flags & Scope)
            ++scopes_;
        const Attribute* href = tag == u"a" && visible() ? attribute(attrs, u"href") : nullptr;
        if (href && href->value.startsWith(u"https:", Qt::CaseInsensitive)) {
            e.anchor = int(out_.anchors.size());
            VisibleAnchor a;
            a.raw = href->value;
            if (href->value.contains(u'&'))
                a.decoded = decodeEntities(href->value);
            a.textFrom = out_.text.size();
            a.textTo = -1;
            out_.anchors.append(std::move(a));
        }
        stack_.push_back(e);
        info->positions.push_back(index);
    }

    void endTag() {
        qsizetype j = i_ + 2;
        Interned* info = name(j);
        const QString& tag = info->name;
        if (!attributes(j, nullptr, nullptr)) {
            stopped_ = true;
            return;
        }
        i_ = j;
        boundary();
        if (info->positions.empty()) {
            // The end of a formatting element that was closed from outside.
            for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
                if (it->tag == tag) {
                    pending_.erase(std::next(it).base());
                    break;
                }
            }
            return;
        }
        const qsizetype at = info->positions.back();
        const Open& top = stack_.back();
        if (tag == u"svg" || tag == u"math") {
            popTo(at);
        } else if (tagFlags(tag) & Special) {
            if (top.scope <= at)
                popTo(at);
        } else if (top.special <= at && top.scope <= at) {
            popTo(at);
        }
    }

    void popTo(qsizetype at) {
        while (qsizetype(stack_.size()) > at) {
            const Open e = stack_.back();
            stack_.pop_back();
            e.info->positions.pop_back();
            const bool implicit = qsizetype(stack_.size()) > at;
            if (e.hides)
                --hiding_;
            if (e.flags & Scope) {
                --scopes_;
                while (!pending_.empty() && pending_.back().scopes > scopes_)
                    pending_.pop_back();
            }
            if (e.anchor >= 0)
                out_.anchors[e.anchor].textTo = out_.text.size();
            // Parsers open a formatting element again after such a close, with its attributes.
            if (implicit && e.hides && (e.flags & Formatting)) {
                if (qsizetype(pending_.size()) >= maxPending)
                    allHidden_ = true;
                else
                    pending_.push_back({e.info->name, scopes_});
            }
        }
    }

    void skipRawText(const QString& tag) {
        const QString close = QStringLiteral("</") + tag;
        qsizetype from = i_;
        while (true) {
            const qsizetype at = s_.indexOf(close, from, Qt::CaseInsensitive);
            if (at < 0) {
                stopped_ = true;
                return;
            }
            const qsizetype after = at + close.size();
            if (after >= n_ || isSpace(s_[after]) || s_[after] == u'/' || s_[after] == u'>') {
                qsizetype j = after;
                if (!attributes(j, nullptr, nullptr)) {
                    stopped_ = true;
                    return;
                }
                i_ = j;
                boundary();
                return;
            }
            from = after;
        }
    }

    QStringView s_;
    qsizetype n_;
    qsizetype i_ = 0;
    bool stopped_ = false;
    bool allHidden_ = false;
    int hiding_ = 0;
    qsizetype scopes_ = 0;
    std::vector<Open> stack_;
    std::unordered_map<std::u16string, Interned> interned_;
    std::u16string key_;
    Attributes attrs_;
    std::vector<Pending> pending_;
    VisibleMail out_;
};

QChar folded(QChar c) {
    if (c.unicode() < 128)
        return c >= u'A' && c <= u'Z' ? QChar(c.unicode() | 0x20) : c;
    return c.toCaseFolded();
}

bool keywordAt(QStringView text, qsizetype p, qsizetype& end) {
    switch (folded(text[p]).unicode()) {
    case u'v': case u's': case u'l': case u'o': case u'c':
        break;
    default:
        return false;
    }
    auto word = [&](qsizetype at, QStringView w) {
        if (at + w.size() > text.size())
            return false;
        for (qsizetype k = 0; k < w.size(); ++k)
            if (folded(text[at + k]) != w[k])
                return false;
        return true;
    };
    // "sign in", "sign-in", "signin"; "one time" likewise.
    auto spaced = [&](QStringView first, QStringView second) {
        if (!word(p, first))
            return false;
        qsizetype at = p + first.size();
        if (at < text.size() && (text[at] == u' ' || text[at] == u'-') && word(at + 1, second)) {
            end = at + 1 + second.size();
            return true;
        }
        if (word(at, second)) {
            end = at + second.size();
            return true;
        }
        return false;
    };
    for (QStringView w : {QStringView(u"verification"), QStringView(u"verify"), QStringView(u"security"),
                          QStringView(u"login")}) {
        if (word(p, w)) {
            end = p + w.size();
            return true;
        }
    }
    if (spaced(u"sign", u"in") || spaced(u"one", u"time"))
        return true;
    for (QStringView w : {QStringView(u"otp"), QStringView(u"code")}) {
        if (word(p, w)) {
            end = p + w.size();
            return true;
        }
    }
    return false;
}

} // namespace

VisibleMail mailVisibleContent(QStringView html, QString leading) {
    return VisibleScanner(html.left(maxHighlightHtml), std::move(leading)).run();
}

// A keyword, at most 160 characters without digits, then a run of 4 to 8 digits not followed by
// another digit; the first keyword that has one wins. Done in one pass: the gap holds no digit, so
// only the first digit run after a keyword can complete it.
std::optional<QString> mailCode(QStringView text) {
    const qsizetype n = text.size();
    qsizetype digit = 0; // the first digit at or after p; a keyword holds none, so also after its end
    for (qsizetype p = 0; p < n; ++p) {
        qsizetype end = 0;
        if (!keywordAt(text, p, end))
            continue;
        if (digit < p)
            digit = p;
        while (digit < n && !isDigit(text[digit]))
            ++digit;
        if (digit >= n)
            return std::nullopt;
        if (digit - end > 160)
            continue;
        qsizetype stop = digit;
        while (stop < n && stop - digit <= 8 && isDigit(text[stop]))
            ++stop;
        if (stop - digit >= 4 && stop - digit <= 8)
            return text.mid(digit, stop - digit).toString();
    }
    return std::nullopt;
}

QStringList mailActionLinks(const VisibleMail& shown) {
    static const QRegularExpression words(QStringLiteral("verif|confirm|reset|sign.?in|log.?in|activat"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    QSet<QString> refused;
    for (const VisibleAnchor& anchor : shown.anchors) {
        if (kept.size() >= 3)
            break;
        const QStringView href = anchor.href();
        if (href.size() > maxAddress)
            continue;
        const QString address = href.toString(); // entities, "&amp;" among them, are decoded already
        if (kept.contains(address) || refused.contains(address))
            continue;
        const QStringView text =
            QStringView(shown.text).mid(anchor.textFrom, std::min(anchor.textTo - anchor.textFrom, maxAnchorText));
        if (!words.match(text.toString() + QLatin1Char(' ') + address).hasMatch())
            continue;
        const QUrl url(address, QUrl::TolerantMode);
        if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty() ||
            !url.userInfo().isEmpty()) {
            refused.insert(address);
            continue;
        }
        kept << address;
    }
    return kept;
}

QStringList mailActionLinks(const QString& html) { return mailActionLinks(mailVisibleContent(html)); }

FoundHighlights findMailHighlights(const QString& text, const QString& html) {
    FoundHighlights out;
    if (html.isEmpty()) {
        out.code = mailCode(QStringView(text).left(maxHighlightHtml)).value_or(QString());
        return out;
    }
    const VisibleMail shown = mailVisibleContent(html, text.left(maxHighlightHtml) + QLatin1Char(' '));
    out.code = mailCode(shown.text).value_or(QString());
    out.links = mailActionLinks(shown);
    return out;
}

} // namespace mail

} // namespace cr
