// The longest stall of the interface thread while the reader's body view shows a body (a 5 MB
// newsletter, 40,000 unclosed anchors, formatting nested 9,000 deep, a 5 MB plain text), measured
// as the largest gap between the ticks of a 1 ms timer from the moment the body is set until it has
// been shown and scrolled through, against the same measure over an empty event loop in the same
// run; then the stall of going from the shown body to a short one. Beside it, what sanitising and
// laying out the same body on the interface thread would cost. Runs headless (offscreen):
// On a busy machine the empty loop's own gaps show how much of a figure is the machine's.
//   mail_body_bench [--runs N]

#include "core/heap_arenas.h"
#include "features/emails/mail_body_view.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr qint64 goalMs = 50;

// The largest gap between two turns of the event loop that run a 1 ms timer.
class StallProbe {
public:
    StallProbe() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        worst_ = 0;
        tick_.start();
    }
    double stop() {
        tick_.stop();
        const qint64 now = clock_.nsecsElapsed();
        return double(std::max(worst_, now - last_)) / 1e6;
    }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// Runs the event loop until done holds (or the limit passes); answers the time it took.
double spinUntil(const std::function<bool()>& done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(t.nsecsElapsed()) / 1e6;
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString newsletter(qsizetype size) {
    QString out;
    out.reserve(size + 200);
    while (out.size() < size)
        out += QStringLiteral(
            "<p style='background:url(https://cdn.example/bg.png)'>A long newsletter line that goes "
            "on <b>and on</b>. <img src='https://cdn.example/t.png'></p>");
    return out;
}

QString anchors() {
    QString out;
    for (int i = 0; i < 40000; ++i)
        out += QStringLiteral("<a href=\"https://x.example/verify\">Sign in ");
    return out + QStringLiteral("Your login code 123456");
}

QString nesting() {
    const QStringList tags{QStringLiteral("b"),    QStringLiteral("i"),      QStringLiteral("u"),
                           QStringLiteral("em"),   QStringLiteral("strong"), QStringLiteral("div"),
                           QStringLiteral("span"), QStringLiteral("font"),   QStringLiteral("blockquote")};
    QString out;
    for (int i = 0; i < 9000; ++i)
        out += QLatin1Char('<') + tags[i % tags.size()] + QStringLiteral(">level ");
    return out + QStringLiteral("OTP: 7781 <a href='https://id.example/login'>Log in</a>");
}

QString plainText(qsizetype size) {
    QString out;
    out.reserve(size + 100);
    while (out.size() < size)
        out += QStringLiteral("A plain line of a very long message, with nothing but text in it.\n");
    return out;
}

struct Body {
    const char* name;
    QString html;
    QString plain;
};

} // namespace

int main(int argc, char** argv) {
    cr::limitHeapArenas(); // as the program does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args.at(i + 1).toInt());

    QQuickView window;
    window.resize(680, 760);
    window.show();
    auto* view = new cr::MailBodyView(window.contentItem());
    view->setX(20);
    view->setWidth(640);
    view->setHeight(720);
    view->setTextColor(QColor(0x111827));
    view->setLinkColor(QColor(0x2563eb));
    spinFor(300);

    const std::vector<Body> bodies{{"5 MB newsletter", newsletter(5 * 1024 * 1024), {}},
                                   {"40,000 unclosed anchors", anchors(), {}},
                                   {"nesting 9,000 deep", nesting(), {}},
                                   {"5 MB plain text", {}, plainText(5 * 1024 * 1024)}};
    const QString shortBody = QStringLiteral("<p>Thanks, see you tomorrow.</p>");

    StallProbe probe;
    std::printf("largest gap between two turns of the interface thread's event loop, median of %d runs "
                "(worst run)\n",
                runs);
    std::printf("%-26s %10s %9s %17s %17s %17s %9s\n", "body", "chars", "shown ms", "while shown ms",
                "empty loop ms", "leaving it ms", "in-UI ms");
    bool ok = true;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    for (const Body& body : bodies) {
        std::vector<double> shown, stall, base, leave;
        for (int r = 0; r < runs; ++r) {
            // Start from a short body, shown.
            view->setHtml(shortBody);
            view->setPlainBody({});
            spinUntil([&] { return !view->loading(); });
            spinFor(100);

            probe.start();
            view->setHtml(body.html);
            view->setPlainBody(body.plain);
            const double ms = spinUntil([&] { return !view->loading(); });
            // Shown and scrolled through, a screen at a time.
            const qreal height = view->documentHeight();
            for (qreal y = 0; y < height && y < 720 * 40; y += 720) {
                view->setViewportY(y);
                spinFor(10);
            }
            spinFor(200);
            stall.push_back(probe.stop());
            shown.push_back(ms);

            // The empty event loop, as long as that took.
            probe.start();
            spinFor(int(ms) + 400);
            base.push_back(probe.stop());

            // From the long body to a short one: the long one goes.
            view->setViewportY(0);
            probe.start();
            view->setHtml(shortBody);
            view->setPlainBody({});
            spinUntil([&] { return !view->loading(); });
            spinFor(200);
            leave.push_back(probe.stop());
        }
        // What the same body costs when prepared where the view lives.
        QElapsedTimer t;
        t.start();
        cr::mail::MailBodyBuild inPlace =
            cr::mail::buildMailBody(body.html, body.plain, {QColor(0x111827), QColor(0x2563eb)}, 640);
        const double inUi = double(t.nsecsElapsed()) / 1e6;
        inPlace.document.reset();
        const qsizetype chars = body.html.isEmpty() ? body.plain.size() : body.html.size();
        const auto pair = [](double m, double w) {
            return QStringLiteral("%1 (%2)").arg(m, 0, 'f', 1).arg(w, 0, 'f', 1);
        };
        std::printf("%-26s %10lld %9.0f %17s %17s %17s %9.0f\n", body.name, static_cast<long long>(chars),
                    median(shown), qPrintable(pair(median(stall), worst(stall))),
                    qPrintable(pair(median(base), worst(base))),
                    qPrintable(pair(median(leave), worst(leave))), inUi);
        ok = ok && median(stall) < goalMs && median(leave) < goalMs;
    }
    std::printf("%s\n",
                ok ? "PASS: every median stall under 50 ms" : "FAIL: a median stall of 50 ms or more");
    return ok ? 0 : 1;
}
