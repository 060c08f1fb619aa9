#pragma once

// A mail's HTML parsed into a tree, with the parser's cost bounded for hostile input.
//
// - The parser frees its tree by recursion, one level per level of nesting, so a mail of a few
//   hundred thousand nested tags would overflow the stack of whatever thread let it go: every block
//   the parser takes is kept on a list instead and given back in one loop.
// - The parser's work per tag grows with the depth of the open elements, so deep nesting costs the
//   square of its length (two megabytes of nested tags take minutes). Only the part of the mail
//   within a budget of that work is parsed: one linear pass over the text finds where a bound of it
//   passes the budget (`cut`). The rest of such a mail is not shown.
// - A set `cancel` ends the parse early (a newer message is shown): `document` is then null.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <gumbo.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>

namespace cr::mail {

// The work that deep nesting may make the parser do (about a quarter of a second of it), which
// allows nesting some fourteen thousand deep, far beyond any real mail.
inline constexpr qint64 mailHtmlWorkBudget = 100'000'000;

// Where the parser's work on a mail's HTML would pass `budget`, or -1. The work is the number of open
// elements, summed over the tags; the depth is an upper bound of the parser's: a start tag of an element that
// holds content opens a level, and an end tag (or a start tag that implies one, as a new paragraph, row or
// link does) closes the levels up to the element it names when that element is among the innermost few.
qsizetype mailHtmlDepthCut(QStringView html, qint64 budget = mailHtmlWorkBudget);

class MailHtmlTree {
public:
    explicit MailHtmlTree(const QString& html, const std::atomic<bool>* cancel = nullptr,
                          qint64 budget = mailHtmlWorkBudget);
    ~MailHtmlTree();
    MailHtmlTree(const MailHtmlTree&) = delete;
    MailHtmlTree& operator=(const MailHtmlTree&) = delete;

    // The document node, or null when the parse was cancelled or the parser gave up.
    GumboNode* document() const { return output_ ? output_->document : nullptr; }
    // The mail nests too deeply: only the part before that was parsed.
    bool cut() const { return cut_; }
    bool cancelled() const { return cancelled_; }

private:
    struct Block {
        Block* previous;
        Block* next;
    };
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0, "memory after the header stays aligned");
    static void* allocate(void* tree, size_t size);
    static void release(void* tree, void* memory);

    Block blocks_{&blocks_, &blocks_};
    // The parsed bytes: the tree's original texts (an unknown element's own name) point into them.
    QByteArray source_;
    GumboOutput* output_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    unsigned allocations_ = 0;
    std::jmp_buf stop_;
    bool cut_ = false;
    bool cancelled_ = false;
};

} // namespace cr::mail
