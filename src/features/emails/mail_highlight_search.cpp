/*
 * Finds a verification code and up to three action links in a message. HTML is first built into
 * the content the body view shows; the subject and that content's text are then joined and scanned
 * by mailCode, while mailActionLinks goes through its anchors. The code scan walks forward with
 * two positions, one for keywords and one for digits, so its cost grows linearly with the text. A
 * cancel flag is polled during the scan and checked again before the links are read.
 */
#include "features/emails/mail_highlight_search.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace cr {

namespace mail {

namespace {

// An anchor's text past this length cannot change whether it qualifies in practice.
constexpr qsizetype maxAnchorText = 1000;
constexpr qsizetype maxAddress = 8192;

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QChar folded(QChar c) {
    // Setting bit 0x20 lowers an ASCII capital, as in 0x41 'A' to 0x61 'a', and spares most text
    // the Unicode lookup.
    if (c.unicode() < 128)
        return c >= u'A' && c <= u'Z' ? QChar(c.unicode() | 0x20) : c;
    return c.toCaseFolded();
}

// Tests for a keyword starting exactly at p and sets end just past it. There is no word boundary
// check, so "passcode" matches at its "code".
bool keywordAt(QStringView text, qsizetype p, qsizetype& end) {
    // A cheap rejection by first letter, since this runs for nearly every position. A new keyword
    // with another initial needs its letter added here.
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
        // For "sign-in" at p = 0, at is 4, the hyphen is skipped, "in" matches from 5 and end
        // becomes 7.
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

// A keyword, at most 160 characters without digits, then a run of 4 to 8 digits not followed by
// another digit; the first keyword that has one wins. Done in one pass: the gap holds no digit, so
// only the first digit run after a keyword can complete it.
std::optional<QString> mailCode(QStringView text, const std::atomic<bool>* cancel) {
    text = text.left(maxHighlightText);
    const qsizetype n = text.size();
    qsizetype digit = 0; // the first digit at or after p; a keyword holds none, so also after its end
    for (qsizetype p = 0; p < n; ++p) {
        // The flag is polled once every 65,536 positions, which keeps its cost negligible.
        if (cancel && (p & 0xffff) == 0 && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        qsizetype end = 0;
        if (!keywordAt(text, p, end))
            continue;
        if (digit < p)
            digit = p;
        // digit only moves forward and is shared by all keywords, which keeps the scan linear. In
        // "Your code is 123456" the keyword ends at 9, digit stops at 13, the gap is 4 and the run
        // of six is returned.
        while (digit < n && !isDigit(text[digit]))
            ++digit;
        // No digit follows this keyword, so none can follow a later one either.
        if (digit >= n)
            return std::nullopt;
        // Too far for this keyword, but a later one may be near enough to the same digits.
        if (digit - end > 160)
            continue;
        qsizetype stop = digit;
        // The run is counted to nine at most: nine already proves it too long, and a longer one
        // need not be read.
        while (stop < n && stop - digit <= 8 && isDigit(text[stop]))
            ++stop;
        if (stop - digit >= 4 && stop - digit <= 8)
            return text.mid(digit, stop - digit).toString();
    }
    return std::nullopt;
}

QStringList mailActionLinks(const MailBodyContent& shown) {
    static const QRegularExpression words(QStringLiteral("verif|confirm|reset|sign.?in|log.?in|activat"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    QSet<QString> refused;
    for (const MailBodyAnchor& anchor : shown.anchors) {
        if (kept.size() >= 3)
            break;
        const QString& address = anchor.href;
        // Oversized and already decided addresses are skipped before the costlier matching and URL
        // parsing.
        if (address.size() > maxAddress || kept.contains(address) || refused.contains(address))
            continue;
        // A link shows only where it has text: one without any offers nothing to open in the view.
        const qsizetype from = std::min(anchor.from, shown.text.size());
        const qsizetype to = std::clamp(anchor.to, from, shown.text.size());
        const QString text = shown.text.mid(from, std::min(to - from, maxAnchorText));
        if (text.trimmed().isEmpty())
            continue;
        // The address is not put into refused here, because another anchor with the same address
        // may have text that qualifies.
        if (!words.match(text + QLatin1Char(' ') + address).hasMatch())
            continue;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty() ||
            !url.userInfo().isEmpty()) {
            refused.insert(address);
            continue;
        }
        kept << address;
    }
    return kept;
}

namespace {

MailBodyContent shownOf(const QString& html) {
    if (html.isEmpty())
        return {};
    MailBodyBuild built = buildMailBody(html, {}, {}, -1, nullptr, nullptr, nullptr, MailBodyLayout::None);
    return built.shown ? *built.shown : MailBodyContent();
}

} // namespace

QStringList mailActionLinks(const QString& html) {
    return mailActionLinks(shownOf(html));
}

FoundHighlights findMailHighlights(QStringView text, const MailBodyContent& shown,
                                   const std::atomic<bool>* cancel) {
    FoundHighlights out;
    const QStringView leading = text.left(maxHighlightText);
    QString searched;
    searched.reserve(leading.size() + 1 + std::min(shown.text.size(), maxHighlightText));
    searched += leading;
    // The space keeps digits at the end of the subject from running into digits at the start of
    // the body. Joining the two lets "Your code" in the subject pair with 482913 in the body.
    if (!searched.isEmpty() && !shown.text.isEmpty())
        searched += QLatin1Char(' ');
    searched += QStringView(shown.text).left(maxHighlightText);
    out.code = mailCode(searched, cancel).value_or(QString());
    // mailCode returns nothing both when cancelled and when no code exists, so the flag is read
    // again to tell them apart.
    if (cancel && cancel->load(std::memory_order_relaxed))
        return {};
    out.links = mailActionLinks(shown);
    return out;
}

FoundHighlights findMailHighlights(const QString& text, const QString& html) {
    return findMailHighlights(text, shownOf(html));
}

} // namespace mail

} // namespace cr
