// The module's entry: which process does what at start-up, told apart by its arguments.
#include "app/app_entry.h"
#include "app/root_view.h"
#include "core/startup_providers.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickView>

using namespace cr;

namespace {

// Puts the start-up calls into one list, so a test can check their order against each other and
// not just that they came. The overrides with an empty body leave no trace in it.
class FakeWindowManager : public WindowManager {
public:
    QStringList calls;
    WindowOptions options;
    void ensureInitialized() override { calls << QStringLiteral("init"); }
    // Finishes without suspending, so the options and the entry in calls are both there as soon as
    // the caller has its task.
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions o) override {
        options = o;
        calls << QStringLiteral("ready");
        co_return;
    }
    void show() override { calls << QStringLiteral("show"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void close() override {}
    bool isMaximized() const override { return false; }
    void startDragging() override {}
    void startResizing(Qt::Edges) override {}
};

// The stream is a member handed out by pointer, so a test can push links before start-up as well
// as after it. The interface rows of the table start in full with handOver answering false.
class FakeAppLinks : public AppLinksComponent {
public:
    LinkStream stream;
    bool handOver() override { return false; }
    LinkStream* incomingLinks() override { return &stream; }
};

class RecordingChannel : public WorkerChannel {
public:
    QList<QVariant> completed;
    // Keeps the argument and drops the method name, so completed grows by one value per call
    // whatever was invoked.
    ChannelReply invokeMethod(const QString&, const QVariant& arg) override {
        completed << arg;
        return ChannelReply::success();
    }
};

// Members are destroyed in reverse order: the harness lets go of runtime before components and the
// fakes, so a scope that it alone still holds ends while the link stream exists.
struct Harness {
    FakeWindowManager windowManager;
    FakeAppLinks appLinks;
    RecordingChannel channel;
    NativeComponents components;
    std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();
    QList<bool> workerRuns;
    int backgroundRegistrations = 0;
    int refreshes = 0;
    bool refreshFails = false;
    QStringList printed;

    Harness() {
        // The registry gets pointers into this object, so a harness must stay where it was built
        // and not be copied or moved.
        components.registerComponent(component::appLinks, &appLinks);
        components.registerComponent(component::windowManager, &windowManager);
    }

    // The lambdas capture this, so the harness has to outlive the entry that runs them. They
    // replace the real effects with counters and lists that the tests compare.
    EntryHooks hooks() {
        EntryHooks h;
        // The channel parameter hides the member of the same name. The recorded 0 therefore shows
        // that the entry passed on the channel from its HostContext.
        h.runWorker = [this](bool check, NativeComponents&, WorkerChannel& channel) -> QCoro::Task<void> {
            workerRuns << check;
            channel.invokeMethod(QStringLiteral("complete"), QVariant(0));
            co_return;
        };
        h.initializeBackgroundBackups = [this]() -> QCoro::Task<void> {
            ++backgroundRegistrations;
            co_return;
        };
        h.refreshClosedAppBackups = [this]() -> QCoro::Task<void> {
            ++refreshes;
            // The count goes up before the throw, so a refused refresh still counts as one
            // attempt.
            if (refreshFails)
                throw std::runtime_error("task scheduler refused");
            co_return;
        };
        h.printLine = [this](const QString& line) { printed << line; };
        return h;
    }

    // Waits for the entry to end, then lets queued events run, so that work posted during start-up
    // is done before the checks. The view is null here; rootViewShowsTheSplashPage builds its own
    // context to pass one.
    void start(const QStringList& args) {
        HostContext context{args, &components, &channel, nullptr};
        crtest::wait(app::main(context, runtime, hooks()));
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestAppEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startUpTable_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mailRoute");

        const QString w = QStringLiteral("worker");
        const QString m = QStringLiteral("mail");
        const QString i = QStringLiteral("interface");
        // Rows without a route get an empty string, which startUpTable compares with
        // value_or(QString()). For those rows empty means that no mail route was set.
        auto row = [](const char* name, QStringList args, QString kind, QString route = {}) {
            QTest::newRow(name) << args << kind << route;
        };
        row("no arguments", {}, i);
        row("worker", {QStringLiteral("--backup-worker")}, w);
        row("check", {QStringLiteral("--backup-worker-check")}, w);
        // Both flags give a single run, and it is the check: the expected list is {true}.
        row("worker and check", {QStringLiteral("--backup-worker"), QStringLiteral("--backup-worker-check")}, w);
        // The worker flag counts even behind a mail link that would be accepted by itself.
        row("worker wins over mail window",
            {QStringLiteral("--mail-window"), QStringLiteral("/emails"), QStringLiteral("--backup-worker")}, w);
        // Flags match as whole arguments and by exact case; a near miss like this row or the next
        // starts the plain interface.
        row("flag in other case is no flag", {QStringLiteral("--Backup-Worker")}, i);
        row("glued value is no flag", {QStringLiteral("--backup-worker=1")}, i);
        row("bare mail location",
            {QStringLiteral("--mail-window"), QStringLiteral("/emails?workspace=w1&mailbox=m1&message=9&mailWindow=1")},
            m, QStringLiteral("/emails?workspace=w1&mailbox=m1&message=9&mailWindow=1"));
        // Scheme and host are cut off, leaving the in-app location with its query intact.
        row("custom scheme mail link",
            {QStringLiteral("--mail-window"), QStringLiteral("corvanedeploy://app/emails?workspace=w1&mailWindow=1")}, m,
            QStringLiteral("/emails?workspace=w1&mailWindow=1"));
        // Just the next parameter goes; workspace=w1 stays as it was.
        row("next is dropped",
            {QStringLiteral("--mail-window"), QStringLiteral("/emails?workspace=w1&next=%2Ffiles")}, m,
            QStringLiteral("/emails?workspace=w1"));
        // A refused link does not end the program: it starts as the full interface, with no mail
        // route.
        row("other page refused", {QStringLiteral("--mail-window"), QStringLiteral("/files")}, i);
        row("other host refused", {QStringLiteral("--mail-window"), QStringLiteral("corvanedeploy://other/emails")}, i);
        row("no link after flag", {QStringLiteral("--mail-window")}, i);
        // The bracket of the IPv6 host is never closed, so the text cannot be parsed as a URI.
        row("not a URI reference", {QStringLiteral("--mail-window"), QStringLiteral("http://[::1")}, i);
        row("first occurrence counts",
            {QStringLiteral("--mail-window"), QStringLiteral("/emails?mailbox=a"), QStringLiteral("--mail-window"),
             QStringLiteral("/emails?mailbox=b")},
            m, QStringLiteral("/emails?mailbox=a"));
        // The second link would be accepted, but the search ends at the first flag, so /files
        // decides and the result is the interface.
        row("refused first link is not retried",
            {QStringLiteral("--mail-window"), QStringLiteral("/files"), QStringLiteral("--mail-window"),
             QStringLiteral("/emails")},
            i);
    }

    void startUpTable() {
        QFETCH(QStringList, args);
        QFETCH(QString, kind);
        QFETCH(QString, mailRoute);

        Harness h;
        h.start(args);

        if (kind == QLatin1String("worker")) {
            // Comparing whole lists checks the number of runs as well as the mode: --backup-worker
            // alone must give {false}, the check flag {true}.
            QCOMPARE(h.workerRuns, QList<bool>{args.contains(QStringLiteral("--backup-worker-check"))});
            QCOMPARE(h.channel.completed, QList<QVariant>{QVariant(0)});
            // Nothing else happens in a worker.
            QVERIFY(!h.runtime->scope);
            QVERIFY(h.windowManager.calls.isEmpty());
            QCOMPARE(h.backgroundRegistrations, 0);
            QCOMPARE(h.refreshes, 0);
            return;
        }

        const bool mail = kind == QLatin1String("mail");
        QVERIFY(h.workerRuns.isEmpty());
        QCOMPARE(h.runtime->kind, mail ? ProcessKind::MailWindow : ProcessKind::Interface);
        QCOMPARE(h.runtime->startupMailRoute.value_or(QString()), mailRoute);
        QVERIFY(h.runtime->scope && h.runtime->root);
        // A mail window leaves background registration, the refresh and the schedulers to the
        // interface process, so opening one does not repeat that work.
        QCOMPARE(h.backgroundRegistrations, mail ? 0 : 1);
        QCOMPARE(h.refreshes, mail ? 0 : 1);
        QCOMPARE(h.runtime->root->schedulersWatched(), !mail);

        ProviderScope& scope = *h.runtime->scope;
        QCOMPARE(scope.read(liveModeProvider), true);
        QCOMPARE(scope.read(desktopWindowProvider), true);
        // The route has to arrive in the scope too, not just in the runtime, since readers of the
        // provider see the scope's value.
        QCOMPARE(scope.read(startupMailRouteProvider).value_or(QString()), mailRoute);

        // An exact match: a repeated call, or show before ready, fails here.
        QCOMPARE(h.windowManager.calls,
                 (QStringList{QStringLiteral("init"), QStringLiteral("ready"), QStringLiteral("show"),
                              QStringLiteral("focus")}));
        QVERIFY(h.windowManager.options.titleBarHidden);
        QCOMPARE(h.windowManager.options.size, QSize(1280, 800));
        QCOMPARE(h.windowManager.options.minimumSize, QSize(800, 600));
        QCOMPARE(h.windowManager.options.title, QStringLiteral("Corvane Ridira"));
        QVERIFY(h.printed.isEmpty());
    }

    void failedRefreshPrintsTheOneDiagnosticLine() {
        Harness h;
        h.refreshFails = true;
        h.start({});
        QCOMPARE(h.refreshes, 1);
        // One fixed line and nothing else: the text of the thrown exception must not show up in
        // the output.
        QCOMPARE(h.printed, QStringList{QStringLiteral("The existing backup schedule could not be refreshed.")});
        // Start-up itself went through.
        QVERIFY(h.runtime->root);
    }

    void authLinksNeverReachTheApp() {
        Harness h;
        // These two links arrive before anything listens. The stream has to hold the second until
        // the listen call below, and the first must be gone by then.
        h.appLinks.stream.push(QUrl(QStringLiteral("corvanedeploy://auth/callback?code=secret")));
        h.appLinks.stream.push(QUrl(QStringLiteral("corvanedeploy://app/files")));
        h.start({});
        QList<QUrl> seen;
        h.runtime->scope->read(incomingLinksProvider).listen(this, [&](const QUrl& u) { seen << u; });
        // QUrl stores hosts in lower case, so AUTH is dropped just like auth.
        h.appLinks.stream.push(QUrl(QStringLiteral("corvanedeploy://AUTH/other")));
        h.appLinks.stream.push(QUrl(QStringLiteral("corvanedeploy://app/emails")));
        QCOMPARE(seen, (QList<QUrl>{QUrl(QStringLiteral("corvanedeploy://app/files")),
                                    QUrl(QStringLiteral("corvanedeploy://app/emails"))}));
    }

    void rootViewShowsTheSplashPage() {
        Harness h;
        QQuickView view;
        // Without arguments the interface starts, so no worker needs the channel and it can be
        // null.
        HostContext context{{}, &h.components, nullptr, &view};
        crtest::wait(app::main(context, h.runtime, h.hooks()));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto* splash = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("splashPage"));
        QVERIFY(splash);
        bool logoFound = false;
        // An item without a source property yields an empty URL, which fails the suffix test, so
        // the loop can ask all items alike.
        for (auto* item : splash->findChildren<QQuickItem*>())
            if (item->property("source").toUrl().toString().endsWith(QLatin1String("logo-light.png")))
                logoFound = item->property("status").toInt() == 1; // Image.Ready
        QVERIFY2(logoFound, "the light logo is shown and loaded");
    }
};

CR_TEST_MAIN(TestAppEntry)
#include "tst_app_entry.moc"
