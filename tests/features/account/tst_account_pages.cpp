// The account pages in the real window of the live app against the local service: which page shows
// what and asks for which record, the profile (name, e-mail change with its proof code, photo,
// sign-out), the theme, devices, notifications, connected accounts, the closed-app backup switch
// over a runner that plays the system's scheduler, and the help center with its topic kept in the
// address. Ids from replies and the address stay one path segment whatever they hold.
// With CR_SCREENSHOT_DIR set, pictures of every page in both themes go there.
#include "account_window.h"
#include "area_account_pages.h"
#include "area_help.h"
#include "core/backup/desktop_backups.h"
#include "core/json_read.h"
#include "core/preferences.h"
#include "core/view_state/view_state_store.h"
#include "features/account/live_account_page.h"
#include "kit/theme/theme_state.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

using namespace cr;
using namespace accountwindow;

Q_DECLARE_METATYPE(cr::ProcessOutcome)

namespace tst_account_pages_ns {

// The open-file dialog: each pick takes the next queued answer (none: cancelled).
class QueuedPicker : public FileSelector {
    Q_OBJECT
public:
    // Each inner list is the answer to one openFiles call and is taken from the front, so the
    // answers must be queued in the order of the presses. An empty queue and an empty inner list
    // both come out as an empty selection.
    QList<QStringList> files;
    // Counts the openFiles calls, cancelled ones included. A cancelled pick leaves no request
    // behind, so photo() waits on this number (1, then 2) to know that a press has reached the
    // dialog.
    int asked = 0;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    // The title, the filters and the multiple flag are ignored, so a queued file of a wrong type
    // is handed over as it is. This lets the refusal rows of photo() reach the app's own size and
    // type checks.
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override {
        ++asked;
        co_return files.isEmpty() ? QStringList() : files.takeFirst();
    }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

// Plays powershell.exe, schtasks.exe and systemctl: the first rule whose prefix a command starts with
// answers it; anything else succeeds. exitCode -2 stands for a program that does not start.
class ScriptedRunner : public ProcessRunner {
public:
    // Every command line in the order it was run, the refused ones and those that did not start
    // included. backupSwitch() searches it by prefix and prints it whole when the expected command
    // is absent.
    QStringList commands;
    // The order matters because the first matching prefix wins: a short prefix such as "systemctl"
    // placed before "systemctl --user daemon-reload" would hide the longer one.
    QList<QPair<QString, ProcessOutcome>> rules;
    // With the rule {"schtasks.exe /Create", exit 1}, the program "schtasks.exe" with the first
    // argument "/Create" becomes a line starting "schtasks.exe /Create" and gets 1, while
    // "schtasks.exe /Query" matches nothing and gets 0.
    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override {
        // The arguments are joined by plain spaces without quotes, which is enough for prefix
        // matching but does not show where an argument that itself holds a space begins or ends.
        const QString command = (QStringList{program} + arguments).join(QLatin1Char(' '));
        // Recorded before the rules are looked at, so a command whose rule throws is still found
        // by the "helper does not start" row.
        commands.append(command);
        for (const auto& [prefix, outcome] : std::as_const(rules))
            if (command.startsWith(prefix)) {
                // Thrown inside a coroutine, so the exception is held by the task and comes out
                // where the caller awaits it, not at the call to run().
                if (outcome.exitCode == -2)
                    throw ProcessStartError("not started");
                co_return outcome;
            }
        co_return ProcessOutcome{0, false, {}};
    }
};

const QString workspace = QStringLiteral("1001");

// What the page's machine works on: a runner playing the system's scheduler, the preference store
// of the switch and the folders, all in a folder of the test's own.
struct Machine {
    // A plain member, registered with the window by its address and kept from row to row. It
    // therefore has to outlive the window, and reset() has to empty it by hand.
    QueuedPicker picker;
    // Removes the folder and all that was written in it when it is reset, so no row sees the files
    // or preferences of the one before.
    std::unique_ptr<QTemporaryDir> dir;
    // Shared with the DesktopBackups::Machine that the app works on: rules set here by a test are
    // the ones the app's commands meet, and the commands it runs are seen here.
    std::shared_ptr<ScriptedRunner> runner;
    // The app's machine holds only a bare pointer to this store, so the window must be gone before
    // this is reset.
    std::unique_ptr<Preferences> preferences;

    // Builds everything anew for one row. The folder comes first because the paths of the
    // preference file, the support folder and the units are all made from it. The scheduler and
    // program path are the Linux ones; backupSwitch() changes both for its Windows rows before the
    // page is opened.
    DesktopBackups::Machine make() {
        dir = std::make_unique<QTemporaryDir>();
        runner = std::make_shared<ScriptedRunner>();
        preferences = std::make_unique<Preferences>(dir->filePath(QStringLiteral("prefs.ini")));
        DesktopBackups::Machine machine;
        machine.runner = runner;
        machine.scheduler = DesktopBackups::Scheduler::SystemdTimer;
        machine.appSupportDir = dir->filePath(QStringLiteral("support"));
        machine.programPath = QStringLiteral("/opt/corvane-ridira/corvane_ridira_app");
        machine.unitDir = dir->filePath(QStringLiteral("config/systemd/user"));
        // A fixed clock, so nothing the machine derives from the time depends on when the test
        // runs.
        machine.now = [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 15, 0)); };
        machine.preferences = preferences.get();
        return machine;
    }
    // Undoes make() in reverse: the preference store goes before the folder its file lies in. Call
    // it only after the window is destroyed, since the app's machine points at the store and the
    // window's components at the picker.
    void reset() {
        preferences.reset();
        runner.reset();
        dir.reset();
        picker.files.clear();
        picker.asked = 0;
    }
};

// Makes a file of exactly size bytes, with any missing parent folders, and gives its path back, or
// an empty string when the file cannot be opened. The content is no real picture, so a row is
// accepted or refused by size and name alone.
QString writeBytes(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray bytes(size, '\0');
    // The bytes run 3, 10, 17 and so on, wrapping at 256: i = 36 gives 255 and i = 37 gives 262 -
    // 256 = 6. Neighbours differ, so content that arrives shifted or cut does not compare equal to
    // the file.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    f.write(bytes);
    return path;
}

// The outcome of a program that did start and ended with this code. The one that does not start is
// written out with -2 in its own row instead.
ProcessOutcome exits(int code, QByteArray out = {}) {
    return ProcessOutcome{code, false, std::move(out)};
}
using Rules = QList<QPair<QString, ProcessOutcome>>;

// QtTest runs init() and cleanup() around every data row, so each row has its own window, service
// state, folder and runner. The helpers above the slots use w without a check and may be called
// only between those two.
class TestAccountPages : public QObject {
    Q_OBJECT
    RecordingBrowser browser;
    // Declared before w on purpose: members are destroyed in reverse order, so even without
    // cleanup() the window goes before the picker and preferences it points to.
    Machine m;
    std::unique_ptr<crtest::LiveWindow> w;

    // The service's live state by reference, not a copy: a test reads here what the service has
    // recorded, such as the sign-out count or the stored profile.
    devservice::SessionArea& sessionArea() {
        return w->service().state<devservice::SessionArea>(devservice::SessionArea::key);
    }
    devservice::AccountPagesArea& pagesArea() { return devservice::accountPagesArea(w->service()); }
    devservice::HelpArea& help() { return devservice::helpArea(w->service()); }
    // The machine the switch works on, for rows that change it before the page is built.
    DesktopBackups::Machine& machineOf() { return w->scope().read(desktopBackupsMachineProvider); }
    // Gathers the text of the visible text items, parents before children, for the message of a
    // failed check. An item that is not visible ends its branch, so the texts below it are left
    // out.
    QStringList shownTexts() const {
        QStringList out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
                out << item->property("text").toString();
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(w->content());
        return out;
    }
    // The row whose title is this.
    QQuickItem* row(const QString& name, const QString& title) const {
        // Compares the whole title and takes the first match in tree order. While a list is still
        // loading the result is null, so callers wait on it or check it before pressing.
        for (QQuickItem* r : w->findAll(name))
            if (r->property("title").toString() == title)
                return r;
        return nullptr;
    }
    // The action menu of a device's row, and one of its entries.
    bool chooseInRow(const QString& title, const QString& option,
                     crtest::Where where = crtest::Where::current()) {
        QQuickItem* menu = nullptr;
        if (!crtest::waitUntil(
                [&] {
                    // Row and menu are looked up again on every round, since a list that reloads
                    // may replace its rows. Only the last menu found is kept for the press.
                    QQuickItem* r = row(QStringLiteral("deviceRow"), title);
                    return r && (menu = w->find(QStringLiteral("appActionMenu"), r));
                },
                QStringLiteral("the menu of %1").arg(title), crtest::patienceMs, where))
            return false;
        // The entry is looked for in the whole window, not within the row, because only the menu
        // button is known to belong to the row. The where value is handed on so that a failure is
        // reported at the calling test's line.
        return tap(*w, menu, where) && tap(*w, QStringLiteral("option:") + option, where);
    }
    // Fills one field of the open form (when given), confirms it and waits for it to close.
    void confirmForm(const QString& key = {}, const QString& value = {}) {
        // A failed QVERIFY returns from this helper only. The calling test goes on to its next
        // line, but the row is already marked as failed.
        QVERIFY(awaitForm(*w));
        // An empty key means there is nothing to type, as in forms that only ask for a
        // confirmation. A key with an empty value would clear the field.
        if (!key.isEmpty())
            QVERIFY(fill(*w, key, value));
        QVERIFY(confirm(*w));
        // Callers compare the logged request straight after this without a wait of their own, so
        // waiting for the form to close is part of what this helper must do.
        QVERIFY(formClosed(*w));
    }
    // Requests the service got for method and path (decoded), with the path as sent.
    QList<devservice::LoggedRequest> sent(const QByteArray& method, const QString& path) const {
        // The service finds the requests by decoded path and this keeps those of one method, in
        // the service's order. An empty list means nothing was sent, which several rows check for.
        QList<devservice::LoggedRequest> out;
        for (const auto& r : w->service().requestsTo(path))
            if (r.method == method)
                out << r;
        return out;
    }
    // Gives a null value when no request was sent. A body that is not JSON, an empty one included,
    // is parsed without throwing and gives a discarded value, so comparing it with an expected
    // object fails the check instead of ending the program.
    devservice::Json lastBody(const QByteArray& method, const QString& path) const {
        const auto got = sent(method, path);
        return got.isEmpty() ? devservice::Json()
                             : devservice::Json::parse(got.last().body.toStdString(), nullptr, false);
    }
    // The query is appended after the workspace parameter, so a caller's extra part must begin
    // with "&" and be encoded already, as helpTopicLink() does: "&topic=a%3Fb".
    void open(const QString& page, const QString& query = {}) {
        QVERIFY(
            w->open(QStringLiteral("/account/") + page + QStringLiteral("?workspace=") + workspace + query));
    }

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<ProcessOutcome>(); }

    void init() {
        crtest::WindowOptions options;
        options.size = QSize(1200, 900);
        // The override has to be in the options before the window is built. The machine made here
        // is the one machineOf() later gives back by reference for changes.
        options.overrides.push_back(desktopBackupsMachineProvider.overrideWithValue(m.make()));
        w = openWindow(browser, std::move(options));
        QVERIFY(w->ok());
        // The picker can only be registered once the window exists, and must be there before a
        // page asks for a file.
        w->components().registerComponent(component::fileSelector, &m.picker);
        // Drops the requests made while signing in and activating the workspace, so counts such as
        // the single help search on opening start from zero.
        w->service().clearLog();
    }
    void cleanup() {
        // The window goes first because its components and machine point into m. The other order
        // would leave the app with pointers to a destroyed preference store while it shuts down.
        w.reset();
        m.reset();
    }

    // Every page: its title and subtitle, the record it asks for and what it then shows.
    void pages_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // An empty method and path mean that the row checks no request, as for settings and the
        // unknown page. The path is compared in its decoded form.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("shows");
        QTest::newRow("profile") << "profile"
                                 << "Profile"
                                 << "Your identity and account access."
                                 << "GET"
                                 << "/api/v1/auth/profile"
                                 << QStringList{"Your profile", "Manage your account", "Asha Verma"};
        QTest::newRow("settings") << "settings"
                                  << "Settings"
                                  << "Make Corvane Ridira work your way."
                                  << ""
                                  << ""
                                  << QStringList{"Appearance",
                                                 "Workspace and account",
                                                 "Store",
                                                 "Orders & invoices",
                                                 "Create or resume workspace",
                                                 "Back up while the app is closed",
                                                 "Billing and subscription",
                                                 "Import from another host",
                                                 "Active devices",
                                                 "Connected accounts"};
        QTest::newRow("sessions") << "sessions"
                                  << "Your devices"
                                  << "Review recent activity and manage signed-in devices."
                                  << "GET"
                                  << "/api/v1/auth/sessions"
                                  << QStringList{"Signed-in devices", "This desktop", "Asha's phone",
                                                 "Firefox on Linux",  "Device",       "20 Feb 2026"};
        QTest::newRow("notifications")
            << "notifications"
            << "Notifications"
            << "Updates from your workspaces, together."
            << "GET"
            << "/api/v1/notifications"
            << QStringList{"Backup finished", "Your nightly plan copied 1,204 files.",
                           "Invoice ready",   "Invoice CV-2026-118 is ready to download.",
                           "Notification",    "Your domain halvex.example was verified."};
        QTest::newRow("connections") << "connections"
                                     << "Connections"
                                     << ""
                                     << "GET"
                                     << "/api/v1/auth/social/accounts"
                                     << QStringList{"google", "asha.verma@halvex.example", "github",
                                                    "asha-v"};
        QTest::newRow("help") << "help"
                              << "Help"
                              << ""
                              << "POST"
                              << "/api/v1/help/bootstrap"
                              << QStringList{"Connect a domain", "Point your domain at an application."};
        QTest::newRow("store") << "store"
                               << "Store"
                               << ""
                               << "POST"
                               << "/api/v1/native/commerce" << QStringList{};
        // A page name without a page of its own still gets a title, made from the name: "foo_bar"
        // becomes "Foo bar".
        QTest::newRow("unknown page") << "foo_bar"
                                      << "Foo bar"
                                      << ""
                                      << ""
                                      << "" << QStringList{"This page is not available for your account."};
    }
    void pages() {
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QStringList, shows);
        open(page);
        // Waiting for the title first makes sure the page is up; the next two lines use the result
        // of find() without a null check.
        QTRY_VERIFY(w->textShown(title));
        QCOMPARE(w->find(QStringLiteral("pageContent"))->property("title").toString(), title);
        QCOMPARE(w->find(QStringLiteral("pageContent"))->property("subtitle").toString(), subtitle);
        if (!path.isEmpty())
            QTRY_VERIFY(!sent(method.toLatin1(), path).isEmpty());
        // Each text is waited for separately, since the content appears only when the reply has
        // come in and been laid out.
        for (const QString& text : shows)
            QTRY_VERIFY2(w->textShown(text), qPrintable(text));
        w->bothThemes(QStringLiteral("account-") + page);
    }

    // A workspace switch while the store is open builds a new store.
    void storeFollowsWorkspace() {
        open(QStringLiteral("store"));
        // The pointer turns null when the item is destroyed. This tells a store that was really
        // replaced from one that was kept and only refilled.
        QPointer<QQuickItem> store;
        QTRY_VERIFY((store = w->find(QStringLiteral("nativeStore"))));
        QVERIFY(switchWorkspace(*w, QStringLiteral("1002")));
        // Must come before the next search: while the old store still stands, looking for
        // "nativeStore" could find that one and prove nothing.
        QTRY_VERIFY(!store);
        QTRY_VERIFY(w->find(QStringLiteral("nativeStore")));
    }

    void profileEmailAndSignOut() {
        open(QStringLiteral("profile"));
        QVERIFY(tap(*w, QStringLiteral("Edit profile")));
        ApiFormState* form = awaitForm(*w);
        QCOMPARE(form->text(QStringLiteral("displayName")), QStringLiteral("Asha Verma"));
        // Clears the log once the form is open, so that lastBody() sees only what the edit itself
        // sends.
        w->service().clearLog();
        confirmForm(QStringLiteral("displayName"), QStringLiteral("Asha V."));
        QCOMPARE(lastBody("POST", QStringLiteral("/api/v1/native/auth/profile")),
                 devservice::Json::parse(R"({"displayName":"Asha V."})"));
        // The identity is read again, so the session and the record show the new name.
        QTRY_COMPARE(json::text(w->session().state().user, "displayName"), QStringLiteral("Asha V."));
        QTRY_VERIFY(w->textShown(QStringLiteral("Asha V.")));

        QVERIFY(tap(*w, QStringLiteral("Change email")));
        confirmForm(QStringLiteral("email"), QStringLiteral("asha@clients.example"));
        // The first of two steps. It only asks for a code to be sent to the new address; the
        // stored e-mail changes after the verify request further down.
        QCOMPARE(lastBody("POST", QStringLiteral("/api/v1/native/auth/email")),
                 devservice::Json::parse(R"({"action":"request","email":"asha@clients.example"})"));
        QQuickItem* proof = nullptr;
        QTRY_VERIFY((proof = w->find(QStringLiteral("emailProof"))));
        QVERIFY(w->textShown(QStringLiteral("Enter email verification code")));
        w->bothThemes(QStringLiteral("account-email-proof"));

        // A wrong code keeps the sheet with the failure's text; the right one closes it.
        QQuickItem* code = w->find(QStringLiteral("verificationCode"), proof);
        QVERIFY(w->typeInto(code, QStringLiteral("1357911")));
        QCOMPARE(code->property("text").toString(), QStringLiteral("135791")); // six at most
        QVERIFY(tap(*w, QStringLiteral("verifyCode")));
        QTRY_COMPARE(code->property("message").toString(),
                     QStringLiteral("Check the entered details and try again."));
        QCOMPARE(lastBody("POST", QStringLiteral("/api/v1/native/auth/email")),
                 devservice::Json::parse(R"({"action":"verify","challengeId":"ch-1","code":"135791"})"));
        QVERIFY(w->find(QStringLiteral("emailProof")));
        // The challenge is still open after the wrong code, so the second try goes through the
        // same sheet and field without a new request for a code.
        QVERIFY(w->typeInto(code, QStringLiteral("246810")));
        QVERIFY(tap(*w, QStringLiteral("verifyCode")));
        QTRY_VERIFY(!w->find(QStringLiteral("emailProof")));
        // The sheet closes after the service has taken the change, so its record is checked
        // directly, while the page needs a wait because it reads the profile again.
        QCOMPARE(json::text(sessionArea().profile, "email"), QStringLiteral("asha@clients.example"));
        QTRY_VERIFY(w->textShown(QStringLiteral("asha@clients.example")));

        QVERIFY(tap(*w, QStringLiteral("Sign out")));
        QTRY_COMPARE(sessionArea().logoutCount, 1);
        QTRY_COMPARE(w->router().path(), QStringLiteral("/login"));
    }

    // The photo: size before type, the type from the name's extension, and only the file's own name.
    void photo_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("contentType"); // empty: refused with refusal
        QTest::addColumn<QString>("refusal");
        // The ending is matched without regard to case, and the dot in the folder name
        // "holiday.photos" plays no part.
        QTest::newRow("capital JPG") << "Pictures/holiday.photos/Portrait.JPG" << qint64(2048) << "image/jpeg"
                                     << "";
        // The limit is inclusive and counted in decimal megabytes: 3,000,000 bytes pass, while
        // 3,000,001 in a later row are refused.
        QTest::newRow("png of exactly 3 MB") << "exact.png" << qint64(3000000) << "image/png"
                                             << "";
        // Only the part after the last dot counts, so "me.2026.webp" is a WebP photo and not a
        // file of type "2026.webp".
        QTest::newRow("webp after other dots") << "me.2026.webp" << qint64(10) << "image/webp"
                                               << "";
        // Wrong in both ways, so the refusal shown tells which check comes first: the size message
        // appears, not the type one.
        QTest::newRow("one byte over, wrong type too") << "large.gif" << qint64(3000001) << ""
                                                       << "Use a profile photo smaller than 3 MB.";
        QTest::newRow("gif") << "small.gif" << qint64(10) << ""
                             << "Use a JPEG, PNG or WebP photo.";
        // The only dot is in the folder's name. Taking the ending from the whole path would give
        // "photos/portrait"; the file's own name has none.
        QTest::newRow("no extension, dotted folder") << "my.photos/portrait" << qint64(10) << ""
                                                     << "Use a JPEG, PNG or WebP photo.";
    }
    void photo() {
        QFETCH(QString, relative);
        QFETCH(qint64, size);
        QFETCH(QString, contentType);
        QFETCH(QString, refusal);
        const QString path = writeBytes(m.dir->filePath(relative), size);
        QVERIFY(!path.isEmpty());
        open(QStringLiteral("profile"));
        QTRY_VERIFY(w->find(QStringLiteral("Upload profile photo")));

        // Cancelled: nothing is sent.
        QVERIFY(tap(*w, QStringLiteral("Upload profile photo")));
        QTRY_COMPARE(m.picker.asked, 1);
        QTRY_VERIFY(w->find(QStringLiteral("Upload profile photo")));

        // Taken after the cancelled pick and before the upload, so a later rise in this number can
        // only come from a read after this point.
        const qsizetype profileReads = sent("GET", QStringLiteral("/api/v1/auth/profile")).size();
        // Queued only now, because the first press has to find the queue empty to count as
        // cancelled.
        m.picker.files << QStringList{path};
        QVERIFY(tap(*w, QStringLiteral("Upload profile photo")));
        QTRY_COMPARE(m.picker.asked, 2);
        if (!refusal.isEmpty()) {
            // The refusal is waited for before the request log is checked. Looking at the log at
            // once would pass even if an upload were still on its way.
            QVERIFY(waitSaid(*w, refusal));
            QVERIFY(sent("POST", QStringLiteral("/api/v1/auth/avatar")).isEmpty());
            return;
        }
        QTRY_COMPARE(pagesArea().avatars.size(), size_t(1));
        const devservice::Json& got = pagesArea().avatars[0];
        QCOMPARE(json::text(got, "fileName"), QFileInfo(path).fileName());
        QCOMPARE(json::text(got, "contentType"), contentType);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // value(0) gives an empty array when nothing was stored, so a missing upload fails the
        // comparison rather than reading past the end.
        QVERIFY(pagesArea().avatarContents.value(0) == file.readAll());
        // Every cached read loads again.
        QTRY_VERIFY(sent("GET", QStringLiteral("/api/v1/auth/profile")).size() > profileReads);
    }

    void themeSavedAndKeptOnFailure() {
        open(QStringLiteral("settings"));
        QQuickItem* choice = nullptr;
        QTRY_VERIFY((choice = w->find(QStringLiteral("themeChoice"))));
        QVERIFY(pick(*w, choice, QStringLiteral("dark")));
        // Checked without a wait: the theme changes on the device as soon as it is chosen, and the
        // save that follows is waited for separately on the next line.
        QCOMPARE(w->scope().read(viewStateProvider).state().theme, ThemeChoice::Dark);
        QTRY_COMPARE(lastBody("PATCH", QStringLiteral("/api/v1/account/preferences")),
                     devservice::Json::parse(R"({"theme":"dark"})"));

        // Set before the choice is made, so that the save it triggers is the request that fails.
        // The light theme must then stay both in the state and in the drop-down, although the
        // service did not store it.
        w->service().failNext(QStringLiteral("/api/v1/account/preferences"), 500);
        QVERIFY(pick(*w, choice, QStringLiteral("light")));
        QVERIFY(waitSaid(*w, QStringLiteral("Unable to complete this request. Please try again shortly.")));
        QCOMPARE(w->scope().read(viewStateProvider).state().theme, ThemeChoice::Light);
        QCOMPARE(choice->property("current").toString(), QStringLiteral("light"));
    }

    void devices() {
        open(QStringLiteral("sessions"));
        QVERIFY(chooseInRow(QStringLiteral("Firefox on Linux"), QStringLiteral("Rename")));
        ApiFormState* form = awaitForm(*w);
        QCOMPARE(form->text(QStringLiteral("label")), QString()); // the row has no label
        confirmForm(QStringLiteral("label"), QStringLiteral("Work laptop"));
        QCOMPARE(lastBody("PATCH", QStringLiteral("/api/v1/auth/sessions/ds-laptop")),
                 devservice::Json::parse(R"({"label":"Work laptop"})"));
        QTRY_VERIFY(row(QStringLiteral("deviceRow"), QStringLiteral("Work laptop")));

        QVERIFY(chooseInRow(QStringLiteral("Asha's phone"), QStringLiteral("Sign out")));
        QVERIFY(waitSaid(*w, QStringLiteral("Action accepted.")));
        // Compared with an empty object, so the DELETE must carry the body "{}". A request with no
        // body at all would not be equal to it.
        QCOMPARE(lastBody("DELETE", QStringLiteral("/api/v1/auth/sessions/ds-phone")),
                 devservice::Json::object());
        QTRY_VERIFY(!row(QStringLiteral("deviceRow"), QStringLiteral("Asha's phone")));

        QVERIFY(tap(*w, QStringLiteral("Sign out other devices")));
        // A form without fields is a plain question to confirm, which is why confirmForm() is
        // called with no key after it.
        QVERIFY(awaitForm(*w)->fieldCount() == 0);
        confirmForm();
        QCOMPARE(sent("DELETE", QStringLiteral("/api/v1/auth/sessions/others")).size(), 1);
        QTRY_COMPARE(w->count(QStringLiteral("deviceRow")), 1);
        QVERIFY(row(QStringLiteral("deviceRow"), QStringLiteral("This desktop")));

        // The list goes on the service; the next write (signing out the others once more) makes
        // every cached read load again, and the empty list shows.
        pagesArea().sessions = devservice::Json::array();
        // Changing the service's list does not reach the page by itself: it still shows the row it
        // has read. A second write is needed to make the page read again and find the list empty.
        QVERIFY(tap(*w, QStringLiteral("Sign out other devices")));
        confirmForm();
        QTRY_VERIFY(w->textShown(QStringLiteral("No device sessions to display.")));
    }

    // An id from a reply is one path segment: "?" and "#" stay inside it, and an id that would
    // climb or split the path is never sent.
    void idStaysOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("rawPath"); // empty: refused on the device
        QTest::newRow("question mark") << "a?b"
                                       << "/api/v1/auth/sessions/a%3Fb";
        QTest::newRow("hash") << "a#b"
                              << "/api/v1/auth/sessions/a%23b";
        // The percent sign is encoded as well: "%2F" in the id becomes "%252F", so text that looks
        // like an encoded slash stays three ordinary characters.
        QTest::newRow("space and percent") << "a b%2F"
                                           << "/api/v1/auth/sessions/a%20b%252F";
        QTest::newRow("slash") << "a/b"
                               << "";
        QTest::newRow("climbing") << "../x"
                                  << "";
        QTest::newRow("dot dot") << ".."
                                 << "";
        QTest::newRow("dot") << "."
                             << "";
    }
    void idStaysOneSegment() {
        QFETCH(QString, id);
        QFETCH(QString, rawPath);
        devservice::Json odd = devservice::Json::object();
        odd["id"] = id.toStdString();
        odd["label"] = "Odd device";
        pagesArea().sessions.push_back(odd);
        // Counted with the odd device already added, so a successful sign-out leaves before - 1
        // and a refused one leaves before.
        const size_t before = pagesArea().sessions.size();
        open(QStringLiteral("sessions"));
        QVERIFY(chooseInRow(QStringLiteral("Odd device"), QStringLiteral("Sign out")));
        if (rawPath.isEmpty()) {
            QVERIFY(waitSaid(*w, QStringLiteral("Invalid API path.")));
            // Goes through the whole log and not just the sessions path: an id such as "../x"
            // could turn up under another path, and a search by the expected one would miss it.
            for (const auto& r : w->service().requestLog())
                QVERIFY2(r.method != "DELETE", qPrintable(r.rawPath));
            QCOMPARE(pagesArea().sessions.size(), before);
            return;
        }
        QTRY_COMPARE(pagesArea().sessions.size(), before - 1);
        // The log is searched by decoded path, so the id is appended as it is. The encoded form is
        // then checked on its own through rawPath.
        const auto deletes = sent("DELETE", QStringLiteral("/api/v1/auth/sessions/") + id);
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().rawPath, rawPath);
        // With "a?b" left unencoded the path would end at "a" and "b" would arrive as a query, so
        // an empty query is part of the proof.
        QCOMPARE(deletes.first().rawQuery, QString());
    }

    void notificationsRead() {
        open(QStringLiteral("notifications"));
        QTRY_COMPARE(w->count(QStringLiteral("notificationCard")), 3);
        QVERIFY(tap(*w, w->find(QStringLiteral("markRead"),
                                w->findAll(QStringLiteral("notificationCard")).value(0))));
        QVERIFY(waitSaid(*w, QStringLiteral("Action accepted.")));
        QCOMPARE(lastBody("POST", QStringLiteral("/api/v1/notifications/nt-1/read")),
                 devservice::Json::object());
        // A notification marked as read leaves the list, so one of the three cards goes.
        QTRY_COMPARE(w->count(QStringLiteral("notificationCard")), 2);
        QVERIFY(!w->textShown(QStringLiteral("Backup finished")));
    }

    void disconnectAccount() {
        open(QStringLiteral("connections"));
        QTRY_COMPARE(w->count(QStringLiteral("connectionCard")), 2);
        QVERIFY(tap(*w, w->find(QStringLiteral("disconnect"),
                                w->findAll(QStringLiteral("connectionCard")).value(0))));
        QCOMPARE(awaitForm(*w)->fieldCount(), 0);
        QVERIFY(w->textShown(QStringLiteral("Disconnect account")));
        confirmForm();
        QCOMPARE(lastBody("POST", QStringLiteral("/api/v1/native/auth/social-disconnect")),
                 devservice::Json::parse(R"({"provider":"google"})"));
        QTRY_COMPARE(w->count(QStringLiteral("connectionCard")), 1);
        QVERIFY(w->textShown(QStringLiteral("github")));
    }

    // The settings page drives the real closed-app switch; the scheduler's refusals keep the switch
    // where it was and show their texts under it.
    void backupSwitch_data() {
        // The columns give the system to play, the installed program, the stored setting before
        // the press, the scheduler's answers, the setting expected afterwards, the error text
        // (empty for none) and the beginning of a command that must have been run.
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("initially");
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<bool>("after");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("command"); // one of the commands run
        const QString linuxApp = QStringLiteral("/opt/corvane-ridira/corvane_ridira_app");
        const QString windowsApp =
            QStringLiteral("C:\\Program Files\\Corvane Ridira\\corvane_ridira_app.exe");
        // A made-up account id, ending in a carriage return and line feed as Windows programs
        // print their lines, so the rows also cover output with a line ending.
        const ProcessOutcome sid = exits(0, "S-1-5-21-3623811015-3361044348-30300820-1013\r\n");
        QTest::newRow("timer on") << false << linuxApp << false << Rules{} << true << ""
                                  << "systemctl --user enable --now";
        QTest::newRow("service manager refuses")
            << false << linuxApp << false << Rules{{"systemctl --user daemon-reload", exits(1)}} << false
            << "The system could not register background backups. Check that the user service manager is "
               "running."
            << "systemctl --user daemon-reload";
        QTest::newRow("task on") << true << windowsApp << false << Rules{{"powershell.exe", sid}} << true
                                 << ""
                                 << "schtasks.exe /Create";
        QTest::newRow("account unknown") << true << windowsApp << false << Rules{{"powershell.exe", exits(1)}}
                                         << false << "Unable to identify the Windows account for scheduling."
                                         << "powershell.exe";
        // The account is found, but the program path is not that of an installed app, so the
        // switch is refused for that reason although every command succeeds.
        QTest::newRow("not installed") << true << QStringLiteral("C:\\dev\\corvane_ridira_app") << false
                                       << Rules{{"powershell.exe", sid}} << false
                                       << "Install the native Windows app before enabling background backups."
                                       << "powershell.exe";
        QTest::newRow("registration refused")
            << true << windowsApp << false
            << Rules{{"powershell.exe", sid}, {"schtasks.exe /Create", exits(1)}} << false
            << "Windows could not register background backups. Check Task Scheduler permissions."
            << "schtasks.exe /Create";
        // Starts switched on, so the press asks for removal. The query answers that the task
        // exists and only the deletion fails, so the switch must stay on.
        QTest::newRow("deletion refused")
            << true << windowsApp << true
            << Rules{{"schtasks.exe /Query /TN", exits(0)}, {"schtasks.exe /Delete", exits(1)}} << true
            << "Windows could not disable the backup task."
            << "schtasks.exe /Delete";
        QTest::newRow("task off") << true << windowsApp << true
                                  << Rules{{"schtasks.exe /Query /TN", exits(0)}} << false << ""
                                  << "schtasks.exe /Delete";
        // The prefix "systemctl" covers every call of that program, and -2 makes the runner throw.
        // The page then shows the general failure text instead of the service manager's.
        QTest::newRow("helper does not start")
            << false << linuxApp << false << Rules{{"systemctl", ProcessOutcome{-2, false, {}}}} << false
            << "Unable to complete this action. Please try again."
            << "systemctl --user daemon-reload";
    }
    void backupSwitch() {
        QFETCH(bool, windows);
        QFETCH(QString, program);
        QFETCH(bool, initially);
        QFETCH(Rules, rules);
        QFETCH(bool, after);
        QFETCH(QString, error);
        QFETCH(QString, command);
        // A reference to the machine the page will use. All changes through it, and the stored
        // setting below, have to be made before open(), as the page takes its first state from
        // them.
        DesktopBackups::Machine& machine = machineOf();
        machine.scheduler =
            windows ? DesktopBackups::Scheduler::WindowsTask : DesktopBackups::Scheduler::SystemdTimer;
        machine.programPath = program;
        m.runner->rules = rules;
        m.preferences->setValue(QString::fromLatin1(DesktopBackups::preferenceKey), initially);

        open(QStringLiteral("settings"));
        QQuickItem* toggle = nullptr;
        QTRY_VERIFY((toggle = w->find(QStringLiteral("desktopBackupSwitch"))));
        // The switch is waited for until it can be used, because its checked value is compared and
        // pressed right after.
        QTRY_VERIFY(toggle->isEnabled());
        QCOMPARE(toggle->property("checked").toBool(), initially);

        QVERIFY(tap(*w, toggle));
        QTRY_VERIFY(toggle->isEnabled());
        QTRY_COMPARE(toggle->property("checked").toBool(), after);
        // The stored setting must agree with what the switch shows, so a refused change must not
        // be saved either.
        QCOMPARE(m.preferences->boolValue(QString::fromLatin1(DesktopBackups::preferenceKey), false), after);
        QQuickItem* shownError = w->find(QStringLiteral("desktopBackupError"));
        // The error line need not exist when there is nothing to report, so a missing item counts
        // as an empty text.
        QCOMPARE(shownError ? shownError->property("text").toString() : QString(), error);
        bool ran = false;
        // Compared by prefix, since the rest of a command line may hold details that the row does
        // not spell out.
        for (const QString& c : std::as_const(m.runner->commands))
            ran = ran || c.startsWith(command);
        QVERIFY2(ran, qPrintable(m.runner->commands.join(QLatin1Char('\n'))));
        if (!error.isEmpty() && QTest::currentDataTag() == QByteArray("registration refused"))
            w->bothThemes(QStringLiteral("account-settings-backup-refused"));
    }

    void helpSearchAndTopics() {
        open(QStringLiteral("help"));
        QTRY_COMPARE(w->count(QStringLiteral("helpTopic")), 4);
        // One search on opening, with an empty query.
        QCOMPARE(sent("POST", QStringLiteral("/api/v1/help/bootstrap")).size(), 1);
        QCOMPARE(
            lastBody("POST", QStringLiteral("/api/v1/help/bootstrap")),
            devservice::Json::parse(
                R"({"context":{"surface":"customer","pathname":"/account/help"},"query":"","limit":12})"));

        // Two presses while one search runs send one request.
        QVERIFY(w->type(QStringLiteral("helpSearch"), QStringLiteral("backup")));
        QVERIFY(pressTwice(*w, w->find(QStringLiteral("helpSearchButton"))));
        QTRY_COMPARE(w->count(QStringLiteral("helpTopic")), 1);
        // One search from opening the page and one from the double press make 2. A third would
        // mean that the second click started a search of its own.
        QCOMPARE(sent("POST", QStringLiteral("/api/v1/help/bootstrap")).size(), 2);
        QVERIFY(lastBody("POST", QStringLiteral("/api/v1/help/bootstrap"))["query"] == "backup");

        // A failed search says so and keeps the topics it had.
        w->service().failNext(QStringLiteral("/api/v1/help/bootstrap"), 500);
        QVERIFY(tap(*w, QStringLiteral("helpSearchButton")));
        QTRY_VERIFY(w->find(QStringLiteral("helpError")));
        QCOMPARE(w->find(QStringLiteral("helpError"))->property("text").toString(),
                 QStringLiteral("Unable to complete this request. Please try again shortly."));
        // The one topic found for "backup" is still listed after the failure, so the error stands
        // beside the old result and does not replace it.
        QCOMPARE(w->count(QStringLiteral("helpTopic")), 1);

        // A topic opens into the address; "All topics" takes it out again.
        QTRY_VERIFY(row(QStringLiteral("helpTopic"), QStringLiteral("Restore a backup")));
        QVERIFY(tap(*w, row(QStringLiteral("helpTopic"), QStringLiteral("Restore a backup"))));
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("topic=restore-a-backup")));
        QTRY_VERIFY2(w->textShown(QStringLiteral("Open Backups, pick the plan and choose Restore.")),
                     qPrintable(shownTexts().join('|')));
        QVERIFY(w->findAll(QStringLiteral("helpTopic")).isEmpty());
        w->bothThemes(QStringLiteral("account-help-topic"));
        QVERIFY(tap(*w, QStringLiteral("All topics")));
        QTRY_VERIFY(!w->router().location().contains(QStringLiteral("topic=")));
        // Back to 1 and not to the 4 of the opening: leaving the topic returns to the result of
        // the last successful search.
        QTRY_COMPARE(w->count(QStringLiteral("helpTopic")), 1);
    }

    // A link with a topic opens the reader at once; the slug is one encoded segment.
    void helpTopicLink_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("rawPath"); // empty: not sent
        QTest::addColumn<QString>("shows");
        QTest::newRow("space") << "mail setup"
                               << "/api/v1/help/topics/mail%20setup"
                               << "Use the server names shown on the mailbox's page.";
        QTest::newRow("question mark") << "a?b"
                                       << "/api/v1/help/topics/a%3Fb"
                                       << "Topic a?b";
        QTest::newRow("hash") << "a#b"
                              << "/api/v1/help/topics/a%23b"
                              << "Topic a#b";
        // The link carries the slash as "%2F", which the address decodes to "a/b". The slug is
        // then refused on the device, and no topic request is sent.
        QTest::newRow("slash") << "a/b"
                               << ""
                               << "Invalid API path.";
        QTest::newRow("climbing") << "../x"
                                  << ""
                                  << "Invalid API path.";
        QTest::newRow("dot dot") << ".."
                                 << ""
                                 << "Invalid API path.";
    }
    void helpTopicLink() {
        QFETCH(QString, slug);
        QFETCH(QString, rawPath);
        QFETCH(QString, shows);
        // Both topics are added for every row, before the page opens, so the service can answer
        // for the two odd slugs whichever row is running.
        for (const char* odd : {"a?b", "a#b"}) {
            devservice::Json topic = devservice::Json::object();
            topic["slug"] = odd;
            topic["title"] = std::string("Odd ") + odd;
            topic["description"] = std::string("Topic ") + odd;
            help().topics.push_back(topic);
        }
        // The slug is encoded as a query value: a bare "#" would start the address's fragment and
        // cut the topic short.
        open(QStringLiteral("help"),
             QStringLiteral("&topic=") + QString::fromLatin1(QUrl::toPercentEncoding(slug)));
        QTRY_VERIFY2(w->textShown(shows), qPrintable(shows));
        QVERIFY(w->findAll(QStringLiteral("helpTopic")).isEmpty());
        QVERIFY(w->find(QStringLiteral("All topics")));
        // Matches the start of the raw path, so a read counts however the slug was encoded. It
        // returns a new list on each call, which is why the check after Retry calls it again
        // instead of using reads.
        const auto topicReads = [this] {
            QList<devservice::LoggedRequest> out;
            for (const auto& r : w->service().requestLog())
                if (r.rawPath.startsWith(QStringLiteral("/api/v1/help/topics")))
                    out << r;
            return out;
        };
        const auto reads = topicReads();
        if (rawPath.isEmpty()) {
            QVERIFY(reads.isEmpty());
            // The refusal stands in place of the topic, as a failed read does, with its Retry; a
            // retry checks the slug again and still sends nothing.
            QQuickItem* refused = w->find(QStringLiteral("helpTopicRefused"));
            QVERIFY(refused);
            QVERIFY(w->textShown(shows, refused));
            if (QTest::currentDataTag() == QByteArray("slash"))
                w->bothThemes(QStringLiteral("account-help-topic-refused"));
            QVERIFY(tap(*w, QStringLiteral("Retry")));
            QVERIFY(w->textShown(shows, w->find(QStringLiteral("helpTopicRefused"))));
            QVERIFY(topicReads().isEmpty());
            return;
        }
        QVERIFY(!reads.isEmpty());
        // Only the first read is compared, and no exact count is asked for, so a topic that is
        // read more than once does not fail the row.
        QCOMPARE(reads.first().rawPath, rawPath);
        QCOMPARE(reads.first().rawQuery, QString());
    }
};

} // namespace tst_account_pages_ns

CR_TEST_MAIN(tst_account_pages_ns::TestAccountPages)
#include "tst_account_pages.moc"
