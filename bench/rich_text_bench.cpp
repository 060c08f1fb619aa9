// Typing at the end of a 50,000-character formatted message in the editor's document, against the
// same keystrokes into a plain QTextDocument of the same length, and the delta export of the whole
// document against Qt's own HTML export of the same formatted document. Runs headless (offscreen):
//   rich_text_bench [--keys N]

#include "kit/widgets/mail_delta.h"
#include "kit/widgets/mail_rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int documentLength = 50000;

// Lines of prose with bold, italic, link and colour runs, some in lists, quotes and code blocks.
cr::mail::Delta formattedDelta()
{
    using namespace cr::mail;
    Delta d;
    int length = 0;
    for (int line = 0; length < documentLength; ++line) {
        const QVariantMap none;
        d.append({QStringLiteral("The quick brown fox jumps over "), false, none});
        d.append({QStringLiteral("the lazy dog"), false, {{delta::bold, true}}});
        d.append({QStringLiteral(" and then "), false, none});
        d.append({QStringLiteral("runs away"), false, {{delta::italic, true}, {delta::color, QStringLiteral("#c0392b")}}});
        d.append({QStringLiteral(" to "), false, none});
        d.append({QStringLiteral("the site"), false, {{delta::link, QStringLiteral("https://example.org/")}}});
        QVariantMap lineAttributes;
        switch (line % 5) {
        case 1: lineAttributes.insert(delta::list, QStringLiteral("bullet")); break;
        case 2: lineAttributes.insert(delta::blockquote, true); break;
        case 3: lineAttributes.insert(delta::codeBlock, true); break;
        default: break;
        }
        d.append({QStringLiteral("\n"), false, lineAttributes});
        length = 0;
        for (const auto& op : d)
            length += int(op.text.size());
    }
    return normalizedDelta(d);
}

struct Times {
    double p50 = 0;
    double p99 = 0;
};

Times percentiles(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return {at(0.50), at(0.99)};
}

// One keystroke at the end of the text (before the final paragraph end), laid out as the editor
// would lay it out.
std::vector<double> typeAtEnd(QTextDocument& doc, int keys)
{
    std::vector<double> ms;
    ms.reserve(size_t(keys));
    QElapsedTimer timer;
    for (int i = 0; i < keys; ++i) {
        QTextCursor cursor(&doc);
        cursor.movePosition(QTextCursor::End);
        const QChar key = (i % 7 == 6) ? QLatin1Char(' ') : QChar(u'a' + i % 26);
        timer.start();
        cursor.insertText(QString(key));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int keys = 2000;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf(QStringLiteral("--keys")); i >= 0 && i + 1 < args.size())
        keys = std::max(1, args.at(i + 1).toInt());

    const cr::mail::Delta source = formattedDelta();
    cr::MailRichDocument rich;
    QElapsedTimer timer;
    timer.start();
    rich.load(source);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    QTextDocument& richDoc = rich.document();
    richDoc.documentLayout(); // the editor lays its document out; so does the baseline
    const int length = richDoc.characterCount();

    QTextDocument plain;
    plain.setPlainText(richDoc.toPlainText());
    plain.documentLayout();

    // The plain run first, so any warm-up favours the rich run, not the baseline.
    const Times plainTimes = percentiles(typeAtEnd(plain, keys));
    const Times richTimes = percentiles(typeAtEnd(rich.document(), keys));

    timer.start();
    const cr::mail::Delta exported = rich.deltaValue();
    const double exportMs = double(timer.nsecsElapsed()) / 1e6;
    // The baseline keeps the formatting too: Qt's HTML export of the same document.
    timer.start();
    const QString htmlExport = richDoc.toHtml();
    const double htmlExportMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("document: %d characters (rich %d, plain %d), %lld delta ops, load %.2f ms\n",
                length, richDoc.characterCount(), plain.characterCount(),
                static_cast<long long>(exported.size()), loadMs);
    std::printf("keystrokes at the end: %d\n", keys);
    std::printf("  editor document  p50 %.4f ms  p99 %.4f ms  (goal < 4 ms)\n", richTimes.p50, richTimes.p99);
    std::printf("  plain QTextDocument p50 %.4f ms  p99 %.4f ms\n", plainTimes.p50, plainTimes.p99);
    std::printf("  ratio editor/plain  p50 %.2f  p99 %.2f\n", richTimes.p50 / std::max(plainTimes.p50, 1e-6),
                richTimes.p99 / std::max(plainTimes.p99, 1e-6));
    std::printf("delta export of the whole document: %.2f ms (toHtml export %.2f ms, ratio %.2f)\n",
                exportMs, htmlExportMs, exportMs / std::max(htmlExportMs, 1e-6));
    const bool ok = richTimes.p99 < 4.0 && htmlExport.size() > 0;
    std::printf("%s\n", ok ? "PASS: p99 keystroke under 4 ms" : "FAIL: p99 keystroke 4 ms or more");
    return ok ? 0 : 1;
}
