// The quick-actions search on hostile bodies, as the reader runs it: sanitising the body, building
// the document the view shows from it (without laying it out) and searching the document's text and
// links, each beside a plain gumbo parse of the same body. Bodies of many comments (the old scan's
// quadratic case), unclosed anchors and nested formatting come at 100,000, 400,000 and 2,000,000
// characters, so that the growth shows: per character the time stays flat. Prints the median of
// several runs of each:
//   mail_highlights_bench [--runs N]

#include "features/emails/mail_body_document.h"
#include "features/emails/mail_highlight_search.h"
#include "kit/widgets/mail_html_tree.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double gumboParse(const QString& body) {
    QElapsedTimer t;
    t.start();
    const cr::mail::MailHtmlTree tree(body);
    return double(t.nsecsElapsed()) / 1e6;
}

QString repeatedTo(const QString& piece, qsizetype size, const QString& tail) {
    QString out;
    out.reserve(size + piece.size() + tail.size());
    while (out.size() + tail.size() < size)
        out += piece;
    return out + tail;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 5;
    const QStringList args = app.arguments();
    if (const int at = int(args.indexOf(QStringLiteral("--runs"))); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    const QString code =
        QStringLiteral("<p>Your login code 123456 <a href='https://id.example/login'>Log in</a></p>");
    struct Kind {
        const char* name;
        QString piece;
    };
    const std::vector<Kind> kinds{
        {"comments", QStringLiteral("<!-- a comment --><p>x</p>")},
        {"comments with --!", QStringLiteral("<!-- -- ! --!x --><b>y</b>")},
        {"unclosed anchors", QStringLiteral("<a href=\"https://x.example/verify\">Sign in ")},
        {"nested formatting", QStringLiteral("<b><i><u><em><strong><font>")},
        {"nested blocks", QStringLiteral("<div><blockquote><span>")},
        {"newsletter",
         QStringLiteral("<table><tr><td style=\"padding:8px\"><p>An item on sale, see "
                        "<a href=\"https://shop.example/item\">the offer</a>.</p></td></tr></table>")}};
    const std::vector<qsizetype> sizes{100'000, 400'000, 2'000'000};

    std::printf("%-20s %10s %12s %12s %10s %12s %12s %8s  %s\n", "body", "chars", "sanitise ms",
                "document ms", "search ms", "total ns/ch", "gumbo ms", "ratio", "found");
    for (const Kind& kind : kinds) {
        for (const qsizetype size : sizes) {
            const QString body = repeatedTo(kind.piece, size, code);
            std::vector<double> sanitise, document, search, parse;
            cr::mail::FoundHighlights found;
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer t;
                t.start();
                auto clean =
                    std::make_shared<const cr::mail::SanitizedMailHtml>(cr::mail::sanitizeMailHtml(body, {}));
                sanitise.push_back(double(t.nsecsElapsed()) / 1e6);
                t.start();
                cr::mail::MailBodyBuild built = cr::mail::buildMailBody(
                    body, {}, {}, -1, clean, nullptr, nullptr, cr::mail::MailBodyLayout::None);
                document.push_back(double(t.nsecsElapsed()) / 1e6);
                t.start();
                found = cr::mail::findMailHighlights(QStringLiteral("Subject"), *built.shown);
                search.push_back(double(t.nsecsElapsed()) / 1e6);
                parse.push_back(gumboParse(body));
            }
            const double s = median(sanitise), d = median(document), f = median(search), g = median(parse);
            std::printf("%-20s %10lld %12.2f %12.2f %10.2f %12.1f %12.2f %8.2f  code=%s links=%lld\n",
                        kind.name, static_cast<long long>(body.size()), s, d, f,
                        (s + d + f) * 1e6 / double(body.size()), g, (s + d + f) / g,
                        qPrintable(found.code.isEmpty() ? QStringLiteral("-") : found.code),
                        static_cast<long long>(found.links.size()));
        }
    }
    return 0;
}
