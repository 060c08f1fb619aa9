// The composer's editor on a 50,000-character formatted message:
// - opening it: the received HTML into a delta, the delta into the editor's document, the document
//   into the editor's text area of a shown window, until the next frame is drawn (goal < 300 ms);
//   then loading it again into the text area (as a restored draft does), and a theme switch;
// - typing at the end of it, in the editor's document and in the text area, against the same
//   keystrokes into a plain QTextDocument of the same length;
// - the delta export of the whole document, against Qt's own HTML export of the same formatted
//   document.
// Runs headless (offscreen):
//   rich_text_bench [--keys N]

#include "kit/widgets/mail_delta.h"
#include "kit/widgets/mail_rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int documentLength = 50000;
constexpr double openGoalMs = 300;

// Lines of prose with bold, italic, link and colour runs, some in lists, quotes and code blocks.
cr::mail::Delta formattedDelta() {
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
        case 1:
            lineAttributes.insert(delta::list, QStringLiteral("bullet"));
            break;
        case 2:
            lineAttributes.insert(delta::blockquote, true);
            break;
        case 3:
            lineAttributes.insert(delta::codeBlock, true);
            break;
        default:
            break;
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

Times percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return {at(0.50), at(0.99)};
}

// One keystroke at the end of the text (before the final paragraph end), laid out as the editor
// would lay it out.
std::vector<double> typeAtEnd(QTextDocument& doc, int keys) {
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

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int keys = 2000;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf(QStringLiteral("--keys")); i >= 0 && i + 1 < args.size())
        keys = std::max(1, args.at(i + 1).toInt());

    const cr::mail::Delta source = formattedDelta();
    const QString html = cr::mail::deltaToMailHtml(source);

    // The editor's text area in a shown window, as the composer has it.
    QTemporaryDir dir;
    const QString qml = dir.filePath(QStringLiteral("Editor.qml"));
    {
        QFile f(qml);
        f.open(QIODevice::WriteOnly);
        f.write("import QtQuick\n"
                "Flickable { width: 720; height: 720; contentHeight: area.height; clip: true\n"
                "  property alias area: area\n"
                "  TextEdit { id: area; width: 688; x: 16; y: 16; textFormat: TextEdit.PlainText;\n"
                "    wrapMode: TextEdit.Wrap; font.pixelSize: 15; selectByMouse: true } }\n");
    }
    QQuickView view;
    view.setSource(QUrl::fromLocalFile(qml));
    view.show();
    auto* area = view.rootObject()->property("area").value<QQuickItem*>();
    auto* textDocument = area->property("textDocument").value<QQuickTextDocument*>();
    bool drawn = false;
    QObject::connect(
        &view, &QQuickWindow::afterRendering, &view, [&] { drawn = true; }, Qt::DirectConnection);
    const auto nextFrame = [&] {
        drawn = false;
        view.update();
        QElapsedTimer t;
        t.start();
        while (!drawn && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    nextFrame();

    // Opening: as the composer seeds its editor from the received HTML and the editor lends it its
    // text area.
    QElapsedTimer timer;
    timer.start();
    const cr::mail::Delta received = cr::mail::fromMailHtml(html);
    const double convertMs = ms(timer);
    cr::MailRichDocument rich;
    rich.load(received);
    const double loadMs = ms(timer) - convertMs;
    rich.attach(textDocument);
    const double attachMs = ms(timer) - convertMs - loadMs;
    nextFrame();
    const double openMs = ms(timer);

    // Again into the shown text area, as a restored draft does.
    timer.start();
    rich.load(source);
    nextFrame();
    const double reloadMs = ms(timer);

    // A theme switch, with a step to undo.
    QTextCursor(&rich.document()).insertText(QStringLiteral("x"));
    const bool couldUndo = rich.canUndo();
    timer.start();
    rich.setDark(true);
    nextFrame();
    const double themeMs = ms(timer);
    const bool canUndo = rich.canUndo();
    rich.setDark(false);
    nextFrame();

    QTextDocument& richDoc = rich.document();
    const int length = richDoc.characterCount();
    QTextDocument plain;
    plain.setPlainText(richDoc.toPlainText());
    plain.documentLayout();

    // The plain run first, so any warm-up favours the rich run, not the baseline.
    const Times plainTimes = percentiles(typeAtEnd(plain, keys));
    const Times areaTimes = percentiles(typeAtEnd(richDoc, keys));
    nextFrame();
    cr::MailRichDocument detached;
    detached.load(source);
    detached.document().documentLayout(); // laid out as a shown one is
    const Times richTimes = percentiles(typeAtEnd(detached.document(), keys));

    timer.start();
    const cr::mail::Delta exported = rich.deltaValue();
    const double exportMs = ms(timer);
    // The baseline keeps the formatting too: Qt's HTML export of the same document.
    timer.start();
    const QString htmlExport = richDoc.toHtml();
    const double htmlExportMs = ms(timer);

    std::printf("document: %d characters, %lld delta ops, %lld characters of HTML\n", length,
                static_cast<long long>(exported.size()), static_cast<long long>(html.size()));
    std::printf("open in the editor: %.1f ms (HTML to delta %.1f, into the document %.1f, into the text area "
                "%.1f, to the next frame %.1f)  (goal < %.0f ms)\n",
                openMs, convertMs, loadMs, attachMs, openMs - convertMs - loadMs - attachMs, openGoalMs);
    std::printf("load again into the shown text area: %.1f ms\n", reloadMs);
    std::printf("theme switch: %.1f ms, undo kept: %s\n", themeMs, couldUndo && canUndo ? "yes" : "no");
    std::printf("keystrokes at the end: %d\n", keys);
    std::printf("  editor document   p50 %.4f ms  p99 %.4f ms  (goal < 4 ms)\n", richTimes.p50,
                richTimes.p99);
    std::printf("  editor text area  p50 %.4f ms  p99 %.4f ms  (goal < 4 ms)\n", areaTimes.p50,
                areaTimes.p99);
    std::printf("  plain QTextDocument p50 %.4f ms  p99 %.4f ms\n", plainTimes.p50, plainTimes.p99);
    std::printf("  ratio editor/plain  p50 %.2f  p99 %.2f\n", richTimes.p50 / std::max(plainTimes.p50, 1e-6),
                richTimes.p99 / std::max(plainTimes.p99, 1e-6));
    std::printf("delta export of the whole document: %.2f ms (toHtml export %.2f ms, ratio %.2f)\n",
                exportMs, htmlExportMs, exportMs / std::max(htmlExportMs, 1e-6));
    const bool ok = richTimes.p99 < 4.0 && areaTimes.p99 < 4.0 && openMs < openGoalMs && canUndo &&
                    htmlExport.size() > 0;
    std::printf("%s\n",
                ok ? "PASS: opened under 300 ms, p99 keystroke under 4 ms, undo kept over a theme switch"
                   : "FAIL: a goal was missed");
    return ok ? 0 : 1;
}
