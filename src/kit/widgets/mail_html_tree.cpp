#include "kit/widgets/mail_html_tree.h"

#include <QHash>
#include <QSet>

#include <cstdlib>
#include <vector>

namespace cr::mail {

namespace {

bool treeLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool treeSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

QString treeLower(QStringView s) {
    QString out(s.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c);
    }
    return out;
}

const QSet<QString>& treeVoidTags() {
    static const QSet<QString> tags{"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                                    "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                                    "meta",  "param", "source",   "track",   "wbr"};
    return tags;
}

// Their content is text up to their own end tag.
const QSet<QString>& treeTextTags() {
    static const QSet<QString> tags{"script", "style",  "title",   "textarea",
                                    "xmp",    "iframe", "noembed", "noframes"};
    return tags;
}

// A start tag of one of these ends an open element of its group (paragraphs, items, rows...).
int treeGroup(const QString& tag) {
    static const QHash<QString, int> groups{{"p", 1},      {"li", 2},       {"dt", 3},   {"dd", 3}, {"a", 8},
                                            {"option", 4}, {"optgroup", 4}, {"td", 5},   {"th", 5}, {"tr", 6},
                                            {"tbody", 7},  {"thead", 7},    {"tfoot", 7}};
    return groups.value(tag, 0);
}

constexpr int treeReach = 8; // how far below the innermost element an end tag is matched

} // namespace

qsizetype mailHtmlDepthCut(QStringView s, qint64 budget) {
    struct Open {
        QString tag;
        int group;
    };
    std::vector<Open> open;
    int foreign = 0; // open svg and math elements, whose "/>" closes an element at once
    qint64 work = 0; // what the parser walks: the open elements, once for each tag
    const qsizetype n = s.size();
    const auto closeTo = [&](qsizetype at) {
        while (qsizetype(open.size()) > at) {
            if (open.back().tag == u"svg" || open.back().tag == u"math")
                --foreign;
            open.pop_back();
        }
    };
    // Past the attributes of a tag that starts at i: the index after its '>', or n.
    const auto tagEnd = [&](qsizetype i, bool* selfClosing) {
        while (i < n && s[i] != u'>') {
            const QChar c = s[i];
            if (c == u'"' || c == u'\'') {
                const qsizetype close = s.indexOf(c, i + 1);
                if (close < 0)
                    return n;
                i = close + 1;
                continue;
            }
            if (c == u'/' && i + 1 < n && s[i + 1] == u'>' && selfClosing)
                *selfClosing = true;
            ++i;
        }
        return i < n ? i + 1 : n;
    };
    qsizetype i = 0;
    while (i < n) {
        if (s[i] != u'<') {
            const qsizetype next = s.indexOf(u'<', i);
            if (next < 0)
                break;
            i = next;
        }
        const qsizetype start = i;
        if (s.mid(i, 4) == u"<!--") {
            // One pass to the first "-->" or "--!>" (an empty "<!-->" or "<!--->" ends at once).
            qsizetype j = i + 4;
            if (j < n && s[j] == u'>') {
                i = j + 1;
                continue;
            }
            if (j + 1 < n && s[j] == u'-' && s[j + 1] == u'>') {
                i = j + 2;
                continue;
            }
            for (; j + 2 < n; ++j) {
                if (s[j] != u'-' || s[j + 1] != u'-')
                    continue;
                if (s[j + 2] == u'>' || (s[j + 2] == u'!' && j + 3 < n && s[j + 3] == u'>'))
                    break;
            }
            if (j + 2 >= n)
                return -1; // the rest is a comment
            i = j + (s[j + 2] == u'>' ? 3 : 4);
            continue;
        }
        const bool end = i + 1 < n && s[i + 1] == u'/';
        qsizetype j = i + (end ? 2 : 1);
        if (j >= n || !treeLetter(s[j])) {
            if (i + 1 < n && (s[i + 1] == u'!' || s[i + 1] == u'?' || end)) {
                const qsizetype close = s.indexOf(u'>', i);
                i = close < 0 ? n : close + 1;
            } else {
                ++i; // a '<' that starts no tag is text
            }
            continue;
        }
        const qsizetype nameStart = j;
        while (j < n && !treeSpace(s[j]) && s[j] != u'/' && s[j] != u'>')
            ++j;
        const QString tag = treeLower(s.mid(nameStart, j - nameStart));
        bool selfClosing = false;
        i = tagEnd(j, &selfClosing);
        if (end) {
            work += qint64(open.size());
            if (work > budget)
                return start;
            for (qsizetype k = qsizetype(open.size()) - 1; k >= 0 && k >= qsizetype(open.size()) - treeReach;
                 --k)
                if (open[k].tag == tag) {
                    closeTo(k);
                    break;
                }
            continue;
        }
        if (tag == u"plaintext")
            return -1; // the rest is text
        if (treeVoidTags().contains(tag) || (foreign > 0 && selfClosing))
            continue;
        if (treeTextTags().contains(tag)) {
            // The text runs to the element's own end tag.
            const QString close = QStringLiteral("</") + tag;
            qsizetype at = i;
            while (true) {
                at = s.indexOf(close, at, Qt::CaseInsensitive);
                if (at < 0)
                    return -1;
                const qsizetype after = at + close.size();
                if (after >= n || treeSpace(s[after]) || s[after] == u'/' || s[after] == u'>') {
                    i = tagEnd(after, nullptr);
                    break;
                }
                at = after;
            }
            continue;
        }
        work += qint64(open.size());
        if (work > budget)
            return start;
        const int group = treeGroup(tag);
        if (group != 0)
            for (qsizetype k = qsizetype(open.size()) - 1; k >= 0 && k >= qsizetype(open.size()) - 4; --k)
                if (open[k].group == group) {
                    closeTo(k);
                    break;
                }
        open.push_back({tag, group});
        if (tag == u"svg" || tag == u"math")
            ++foreign;
    }
    return -1;
}

MailHtmlTree::MailHtmlTree(const QString& html, const std::atomic<bool>* cancel, qint64 budget)
    : cancel_(cancel) {
    const qsizetype cut = mailHtmlDepthCut(html, budget);
    cut_ = cut >= 0;
    source_ = (cut_ ? QStringView(html).left(cut) : QStringView(html)).toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.allocator = &MailHtmlTree::allocate;
    options.deallocator = &MailHtmlTree::release;
    options.userdata = this;
    // A cancel leaves the parser from inside its allocator: nothing on the way holds more than
    // memory, and all of that is on the list.
    if (setjmp(stop_) != 0) {
        output_ = nullptr;
        cancelled_ = true;
        return;
    }
    output_ = gumbo_parse_with_options(&options, source_.constData(), size_t(source_.size()));
}

// Not the parser's own destroy: it recurses along the tree.
MailHtmlTree::~MailHtmlTree() {
    for (Block* b = blocks_.next; b != &blocks_;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
}

void* MailHtmlTree::allocate(void* tree, size_t size) {
    auto* self = static_cast<MailHtmlTree*>(tree);
    if (self->cancel_ && (++self->allocations_ & 0xfff) == 0 &&
        self->cancel_->load(std::memory_order_relaxed))
        std::longjmp(self->stop_, 1);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b)
        std::abort(); // the parser cannot take a failed allocation, nor an exception through its C code
    b->previous = self->blocks_.previous;
    b->next = &self->blocks_;
    self->blocks_.previous->next = b;
    self->blocks_.previous = b;
    return b + 1;
}

void MailHtmlTree::release(void*, void* memory) {
    if (!memory)
        return;
    Block* b = static_cast<Block*>(memory) - 1;
    b->previous->next = b->next;
    b->next->previous = b->previous;
    std::free(b);
}

} // namespace cr::mail
