// The quick-actions search on hostile bodies (40,000 unclosed anchors, 9,000 nested formatting
// tags, a long newsletter) against a plain gumbo parse of the same body, the parser the reader's
// sanitiser uses. Prints the median of several runs of each:
//   mail_highlights_bench [--runs N]

#include "features/emails/mail_highlight_search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double gumboParse(const QByteArray& bytes) {
    QElapsedTimer t;
    t.start();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    if (const int at = int(args.indexOf(QStringLiteral("--runs"))); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    QString anchors;
    for (int i = 0; i < 40000; ++i)
        anchors += QStringLiteral("<a href=\"https://x.example/verify\">Sign in ");
    anchors += QStringLiteral("Your login code 123456");
    const QStringList tags{QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("u"), QStringLiteral("em"),
                           QStringLiteral("strong"), QStringLiteral("font")};
    QString nested;
    for (int i = 0; i < 9000; ++i)
        nested += QLatin1Char('<') + tags[i % tags.size()] + QLatin1Char('>');
    nested += QStringLiteral("OTP: 7781 <a href='https://id.example/login'>Log in</a>");
    QString newsletter;
    for (int i = 0; i < 6000; ++i)
        newsletter += QStringLiteral("<table><tr><td style=\"padding:8px\"><p>Item %1 is on sale, see "
                                     "<a href=\"https://shop.example/item/%1\">the offer</a>.</p></td></tr></table>")
                          .arg(i);
    newsletter += QStringLiteral("<a href=\"https://shop.example/confirm?u=1\">Confirm your subscription</a>");

    std::printf("%-30s %10s %12s %12s %8s  %s\n", "body", "chars", "search ms", "gumbo ms", "ratio", "found");
    for (const auto& [name, body] : {std::pair{"40,000 unclosed anchors", anchors},
                                     std::pair{"9,000 nested formatting tags", nested},
                                     std::pair{"newsletter, 6,000 tables", newsletter}}) {
        const QByteArray bytes = body.toUtf8();
        std::vector<double> search;
        std::vector<double> parse;
        cr::mail::FoundHighlights found;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            found = cr::mail::findMailHighlights(QStringLiteral("Subject"), body);
            search.push_back(double(t.nsecsElapsed()) / 1e6);
            parse.push_back(gumboParse(bytes));
        }
        const double s = median(search);
        const double g = median(parse);
        std::printf("%-30s %10lld %12.2f %12.2f %8.3f  code=%s links=%lld\n", name, static_cast<long long>(body.size()),
                    s, g, s / g, qPrintable(found.code.isEmpty() ? QStringLiteral("-") : found.code),
                    static_cast<long long>(found.links.size()));
    }
    return 0;
}
