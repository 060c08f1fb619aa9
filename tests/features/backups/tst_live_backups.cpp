// The backups page's state against the local service, its sheets answered by the test: the device
// binding, a folder's whole road (add, back up, pause, edit, restore), pausing while runs are under
// way, the device-wide restore list, and the sheet links of the address.

#include "backups_fixture.h"
#include "features/backups/backup_plan_form.h"
#include "features/backups/live_backups_page.h"
#include "features/backups/restore_snapshot_picker.h"

#include <QTemporaryDir>

using namespace cr;
using backupstest::Fixture;

namespace {

// Script and log for the sheets a test opens. The test sets fill and restore beforehand; answer()
// acts on them and writes what it saw into the other fields. Values stay from one sheet to the
// next within a test, so a test that opens several restores clears or compares against what the
// earlier ones left.
struct Sheets {
    QList<BackupSheetRequest> seen;
    // Applied to a form before it is saved; no form is saved when unset.
    std::function<void(BackupPlanFormState&)> fill;
    // When false, a restore picker is inspected for its cards but nothing is restored, which is
    // what the device-wide list and link tests need.
    bool restore = false;
    QString restoreText;
    bool restoreError = false;
    QList<BackupProgress> progress;
    // Starts at -1 so that "no picker was opened" differs from "a picker opened with 0 cards".
    int cards = -1;
    QString firstSubtitle;
};

// Plays the user in front of a sheet. The type of request.state picks the branch: a plan form is
// filled and submitted, a restore picker is examined and perhaps run, and with neither the request
// is just recorded. The request is taken by value so the coroutine frame owns it across each
// co_await; sheets is a plain pointer and must outlive the task.
QCoro::Task<void> answer(BackupSheetRequest request, Sheets* sheets) {
    sheets->seen.append(request);
    // Without a fill the form sheet is logged and closed unsaved, as happens for the edit link in
    // sheetLinks().
    if (auto* form = qobject_cast<BackupPlanFormState*>(request.state); form && sheets->fill) {
        sheets->fill(*form);
        co_await form->submit();
    }
    if (auto* picker = qobject_cast<RestoreSnapshotPickerState*>(request.state)) {
        sheets->cards = int(picker->cards().size());
        // value(0) on an empty list yields an empty value instead of an index failure, so a picker
        // without cards gives an empty subtitle.
        sheets->firstSubtitle = picker->cards().value(0).toMap().value(QStringLiteral("subtitle")).toString();
        // The picker is sender and context at once, so the connection ends with it and the lambda
        // cannot run on a destroyed picker.
        QObject::connect(picker, &RestoreSnapshotPickerState::changed, picker, [picker, sheets] {
            // The changed signal can fire without new progress, so a repeat of the last value is
            // dropped: {1,2}, {1,2}, {2,2} is kept as {1,2}, {2,2}.
            if (picker->progress() && (sheets->progress.isEmpty() || sheets->progress.last() != *picker->progress()))
                sheets->progress.append(*picker->progress());
        });
        if (sheets->restore) {
            // Text and error flag are copied after the await, because the outcome exists only once
            // the restore has ended.
            co_await picker->restore(0);
            sheets->restoreText = picker->statusText();
            sheets->restoreError = picker->messageIsError();
        }
    }
}

// Reads the status as the card shows it, while f->stored() reads the saved plan; tests compare
// both. An unknown id gives an empty string, so QTRY_COMPARE can keep polling while the list is
// being reloaded.
QString statusOf(const LiveBackupsPageState& page, const QString& id) {
    for (const QVariant& v : page.plansJs())
        if (v.toMap().value(QStringLiteral("id")).toString() == id)
            return v.toMap().value(QStringLiteral("status")).toString();
    return QString();
}

} // namespace

// Every test starts with a new fixture and an empty sheet script, arranges the service and stored
// plans, calls makePage(), and then alternates an action on the page with settle() before
// checking.
class TestLiveBackups : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> f;
    std::unique_ptr<LiveBackupsPageState> page;
    Sheets sheets;

    // Not part of init(), because tests must first bind the device, queue a failure or store plans
    // for the page's first load to find. It returns when the binding and the plans have both been
    // loaded.
    void makePage() {
        page = std::make_unique<LiveBackupsPageState>();
        page->setScope(f->scope.get());
        Sheets* s = &sheets;
        // The lambda passes its pointer as an argument to a free coroutine, so the coroutine frame
        // holds its own copy and does not depend on the closure's captures.
        page->setSheet([s](BackupSheetRequest r) { return answer(std::move(r), s); });
        QTRY_VERIFY(!page->bindingLoading() && !page->plansLoading());
    }
    // The action has ended and the plans it reloaded are back, so the next press sees fresh cards.
    void settle() {
        QTRY_VERIFY(!page->busy());
        QCoreApplication::processEvents(); // the reload of the plans that the action asked for starts
        QTRY_VERIFY(!page->plansLoading());
    }
    // Fills the folder with two files, one of them in a subfolder, so a backup has a nested path
    // to restore and the final progress is {2,2}. The returned path is good only while dir lives,
    // since QTemporaryDir deletes the folder.
    QString folderWith(QTemporaryDir& dir) {
        backupstest::writeFile(dir.filePath(QStringLiteral("a.txt")), "alpha");
        backupstest::writeFile(dir.filePath(QStringLiteral("sub/b.txt")), "beta");
        return dir.path();
    }
    // Registers space-9 as belonging to workspace 1002 and then enrolls the device there. The name
    // given here, "Client projects", is the one the page's notice has to show.
    void bindElsewhere() {
        f->devices().spaces.insert(QStringLiteral("space-9"), {QStringLiteral("1002"), QStringLiteral("Client projects")});
        crtest::wait(BackupDevice(f->storage.get()).enroll(*f->client, QStringLiteral("space-9")));
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<Fixture>();
        // Clears the script too, so a fill or restore setting of one test cannot answer the sheets
        // of the next.
        sheets = Sheets();
    }
    void cleanup() {
        // The page goes first because it was given a raw pointer to the fixture's scope.
        page.reset();
        f.reset();
    }

    // A row names how the device is bound and what the page then has to say. An unbound device and
    // one bound to this workspace give the same result: both may manage folders.
    void bindingDecidesManagement_data() {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("empty");
        QTest::newRow("none") << "none" << true << "" << "" << "Choose folders to keep backed up.";
        QTest::newRow("this workspace") << "here" << true << "" << "" << "Choose folders to keep backed up.";
        QTest::newRow("another workspace")
            << "elsewhere" << false
            << "This device backs up to Client projects. Switch to that workspace to manage its folders. You can "
               "still restore backups you can access here."
            << "" << "No folders configured in this workspace.";
        // With a failed request the binding is unknown, so management is refused as for a foreign
        // workspace, but the reason appears in bindingError() and the workspace notice stays
        // empty.
        QTest::newRow("request fails") << "fails" << false << ""
                                       << "Unable to complete this request. Please try again shortly."
                                       << "No folders configured in this workspace.";
    }
    void bindingDecidesManagement() {
        QFETCH(QString, binding);
        QFETCH(bool, allowed);
        QFETCH(QString, notice);
        QFETCH(QString, failure);
        QFETCH(QString, empty);
        if (binding == QLatin1String("here"))
            crtest::wait(BackupDevice(f->storage.get()).enroll(*f->client, QStringLiteral("space-1")));
        if (binding == QLatin1String("elsewhere"))
            bindElsewhere();
        // The binding and the queued failure are prepared before makePage(), whose first request
        // for the device is the one that has to meet them.
        if (binding == QLatin1String("fails"))
            f->service->failNext(QStringLiteral("/api/v1/native/backup-devices"), 500);
        makePage();
        QVERIFY(page->hasWorkspace());
        QCOMPARE(page->managementAllowed(), allowed);
        QCOMPARE(page->otherWorkspaceText(), notice);
        QCOMPARE(page->bindingError(), failure);
        QCOMPARE(page->emptyText(), empty);
        if (binding != QLatin1String("elsewhere"))
            return;
        // Adding a folder asks the service afresh and refuses before the folder dialog opens.
        page->addFolder();
        settle();
        QCOMPARE(page->error(), LiveBackupsPageState::otherDeviceWorkspaceText);
        QCOMPARE(f->dialog.asked, 0);
        QVERIFY(sheets.seen.isEmpty());
    }

    // Takes one plan through its whole life. The steps build on each other: the restores need the
    // snapshot made by backUp(), and each step replaces the dialog answer or the form script left
    // by the one before.
    void folderRoadFromAddToRestore() {
        QTemporaryDir source;
        f->dialog.answers = {folderWith(source)};
        makePage();
        sheets.fill = [](BackupPlanFormState& form) { form.setName(QStringLiteral("Work")); };
        page->addFolder();
        // Checked with no event loop turn in between: the action marks the page busy at once, so
        // the restoreDevice() call below meets a running action.
        QVERIFY(page->busy());
        page->restoreDevice(); // a second control while one runs: ignored
        settle();
        QVERIFY2(page->error().isEmpty(), qPrintable(page->error()));
        // Exactly one sheet shows that the ignored restoreDevice() opened none, then or later.
        QCOMPARE(sheets.seen.size(), 1);
        QCOMPARE(sheets.seen[0].title, QStringLiteral("Set up folder backup"));
        QCOMPARE(sheets.seen[0].linkId, QStringLiteral("backup-add"));
        // No plan exists yet, so the link carries no plan id, unlike the edit and restore links
        // further down.
        QVERIFY(sheets.seen[0].args.isEmpty());
        const auto managers = f->service->requestsTo(QStringLiteral("/api/v1/storage/file-managers"));
        QCOMPARE(managers.size(), 1);
        // Compared as parsed JSON, so the spacing of the request body does not matter.
        QVERIFY(Json::parse(managers[0].body.toStdString()) == Json::parse(R"({"ownerPublicId":1001})"));
        QTRY_COMPARE(page->plansInScope().size(), 1);
        // A copy, because the page reloads its plans after later actions while the id is needed to
        // the end.
        const BackupPlan plan = page->plansInScope()[0];
        QCOMPARE(plan.name, QStringLiteral("Work"));
        QCOMPARE(plan.spaceId, QStringLiteral("501"));
        QCOMPARE(statusOf(*page, plan.id), backup_status::ready);

        page->backUp(plan.id);
        QVERIFY(page->busy());
        settle();
        QVERIFY2(page->error().isEmpty(), qPrintable(page->error()));
        QTRY_COMPARE(statusOf(*page, plan.id), backup_status::backedUp);

        // Paused and resumed, with the stored flag and the card checked separately. The card
        // returns to backed up rather than ready, so a pause does not lose the earlier result.
        page->toggle(plan.id);
        settle();
        QVERIFY(!f->stored(plan.id).enabled);
        QTRY_COMPARE(statusOf(*page, plan.id), backup_status::paused);
        page->toggle(plan.id);
        settle();
        QVERIFY(f->stored(plan.id).enabled);
        QTRY_COMPARE(statusOf(*page, plan.id), backup_status::backedUp);

        // The form takes the number as text, "5", and the stored plan must hold the integer 5.
        sheets.fill = [](BackupPlanFormState& form) { form.setKeep(QStringLiteral("5")); };
        page->settings(plan.id);
        settle();
        QCOMPARE(sheets.seen.last().title, QStringLiteral("Folder settings"));
        QCOMPARE(sheets.seen.last().linkId, QStringLiteral("backup-edit"));
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(sheets.seen.last().args, (PanelArgs{{QStringLiteral("plan"), plan.id}}));
        QCOMPARE(f->stored(plan.id).keepSnapshots, 5);

        // Into a new folder, with progress.
        QTemporaryDir target;
        const QString fresh = target.filePath(QStringLiteral("restored"));
        QDir().mkpath(fresh);
        f->dialog.answers = {fresh};
        // Stays set for the two restores that follow, so answer() runs those as well.
        sheets.restore = true;
        page->restorePlan(plan.id);
        settle();
        QCOMPARE(sheets.seen.last().title, QStringLiteral("Restore a backup"));
        QCOMPARE(sheets.seen.last().linkId, QStringLiteral("backup-restore"));
        QCOMPARE(sheets.seen.last().args, (PanelArgs{{QStringLiteral("plan"), plan.id}}));
        QCOMPARE(sheets.restoreText, RestoreSnapshotPickerState::completedText);
        QVERIFY(!sheets.restoreError);
        QVERIFY(!sheets.progress.isEmpty());
        // Two files were backed up, a.txt and sub/b.txt, so the last progress must be 2 of 2.
        QCOMPARE(sheets.progress.last(), (BackupProgress{2, 2}));
        QCOMPARE(backupstest::readFile(fresh + QStringLiteral("/a.txt")), QByteArray("alpha"));
        QCOMPARE(backupstest::readFile(fresh + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
        QVERIFY(!page->restoring());

        // Into a folder that holds a file of the same name: nothing is overwritten, and it says so.
        QTemporaryDir taken;
        backupstest::writeFile(taken.filePath(QStringLiteral("a.txt")), "mine");
        f->dialog.answers = {taken.path()};
        // Drops the progress of the successful restore, which would otherwise still be in the log.
        sheets.progress.clear();
        page->restorePlan(plan.id);
        settle();
        QCOMPARE(sheets.restoreText,
                 QStringLiteral("Restore would overwrite an existing file. Choose an empty destination."));
        QVERIFY(sheets.restoreError);
        QCOMPARE(backupstest::readFile(taken.filePath(QStringLiteral("a.txt"))), QByteArray("mine"));
        QVERIFY(!page->restoring());

        // A cancelled destination: no message, and the page is free again.
        f->dialog.answers = {std::nullopt};
        // The sheet opens before a destination is asked for, so a cancelled dialog still adds one
        // to the count. The empty text checked below replaces the refusal of the previous restore,
        // as answer() copies the picker's text after every run.
        const auto opened = sheets.seen.size();
        page->restorePlan(plan.id);
        settle();
        QVERIFY2(page->error().isEmpty(), qPrintable(page->error()));
        QCOMPARE(sheets.seen.size(), opened + 1);
        QCOMPARE(sheets.restoreText, QString());
        QVERIFY(!sheets.restoreError);
    }

    // Covers three cases in order: nothing runs, another plan runs, and the paused plan itself
    // runs. Uploads are held at the service so that the pause falls in the middle of a run.
    void pausingStopsOnlyARunOfThatPlan() {
        QTemporaryDir one;
        QTemporaryDir two;
        const BackupPlan a = f->addPlan(f->makePlan(folderWith(one), QStringLiteral("A")));
        const BackupPlan b = f->addPlan(f->makePlan(folderWith(two), QStringLiteral("B")));
        makePage();
        // Read from the scope the page was given, so runs started here and pauses made on the page
        // meet in one engine.
        BackupEngine& engine = f->scope->read(backupEngineProvider);

        // Pausing a plan while nothing runs leaves the engine free for what follows.
        page->toggle(b.id);
        settle();
        QVERIFY(!engine.cancelled());
        QVERIFY(!f->stored(b.id).enabled);
        QTRY_COMPARE(statusOf(*page, b.id), backup_status::paused);
        page->toggle(b.id);
        settle();
        QVERIFY(f->stored(b.id).enabled);
        // B has never been backed up, so resuming it leads to ready, not backed up.
        QTRY_COMPARE(statusOf(*page, b.id), backup_status::ready);

        // A's run (the scheduler's, say) goes on while B is paused.
        f->storageState().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));
        bool aDone = false;
        // The closure is a named variable because the coroutine uses its captures after the first
        // suspension; a temporary closure would be gone by then. Swallowing exceptions ensures
        // that aDone is set even when the run throws.
        auto runA = [&]() -> QCoro::Task<void> {
            try {
                co_await engine.run(a);
            } catch (...) {
            }
            aDone = true;
        };
        auto taskA = runA();
        // One held upload means that the run is under way and cannot finish before the test
        // releases it.
        QTRY_COMPARE(f->storageState().heldCount(), 1);
        QCOMPARE(engine.runningPlanId(), a.id);
        page->toggle(b.id);
        QVERIFY(!engine.cancelled());
        // The toggle waits for A's exclusive section: release the upload.
        QVERIFY(page->busy());
        f->storageState().releaseHeld();
        // A has to end before settle() can succeed, since the waiting toggle keeps the page busy
        // until then.
        QTRY_VERIFY(aDone);
        settle();
        QVERIFY2(page->error().isEmpty(), qPrintable(page->error()));
        QCOMPARE(f->stored(a.id).status, backup_status::backedUp);
        QVERIFY(!f->stored(a.id).error);
        QVERIFY(!f->stored(b.id).enabled);
        QTRY_COMPARE(statusOf(*page, b.id), backup_status::paused);

        // Pausing the plan that runs stops it, and its card shows Paused.
        QTemporaryDir three;
        const BackupPlan c = f->addPlan(f->makePlan(folderWith(three), QStringLiteral("C")));
        // C was stored while the page was open, so its card has to appear before it can be
        // toggled.
        QTRY_COMPARE(page->plansInScope().size(), 3);
        f->storageState().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));
        bool cDone = false;
        auto runC = [&]() -> QCoro::Task<void> {
            try {
                co_await engine.run(c);
            } catch (...) {
            }
            cDone = true;
        };
        auto taskC = runC();
        QTRY_COMPARE(f->storageState().heldCount(), 1);
        page->toggle(c.id);
        // Holds at once, while the upload is still held: the cancel request does not wait for the
        // run to end, as the toggle of B had to.
        QVERIFY(engine.cancelled());
        f->storageState().releaseHeld();
        QTRY_VERIFY(cDone);
        settle();
        const BackupPlan stopped = f->stored(c.id);
        QVERIFY(!stopped.enabled);
        QTRY_COMPARE(statusOf(*page, c.id), backup_status::paused);
        QCOMPARE(f->stored(a.id).status, backup_status::backedUp);
    }

    // Puts four backup rows into the service, of which one qualifies, and checks that the
    // device-wide restore offers that one alone.
    void deviceRestoreListsThisUsersSnapshotsOnly() {
        RequestOptions options;
        options.body = Json{{"ownerPublicId", 1001}};
        const ApiReply opened = crtest::wait(
            f->client->request(QStringLiteral("POST"), QStringLiteral("/api/v1/storage/file-managers"), options));
        // The service returns a numeric id, while its storage state is looked up by text.
        const QString space = QString::number(opened.data.at("id").get<qint64>());
        makePage();

        page->restoreDevice();
        settle();
        QCOMPARE(sheets.seen.size(), 1);
        // With no rows the page opens the "empty" body instead of a picker without cards.
        QCOMPARE(sheets.seen[0].body, QStringLiteral("empty"));
        QVERIFY(sheets.seen[0].args.isEmpty());

        // A reference into the service's own state, so the added rows are there for the next
        // restoreDevice() without rebuilding the page.
        auto& rows = f->storageState().space(space).backups;
        rows.push_back(Json::parse(R"({"id":"r1","createdAt":"2026-01-02","backup":{"format":"native_manifest_v1",
            "registeredBy":"u-1001","deviceName":"Laptop","planId":"p1"}})"));
        // Three rows to leave out: r2 was registered by another user, r3 has another format, and
        // r4 holds a string where an object is expected, which must be skipped without spoiling
        // the list.
        rows.push_back(Json::parse(R"({"id":"r2","createdAt":"2026-01-02","backup":{"format":"native_manifest_v1",
            "registeredBy":"u-2002","deviceName":"Theirs","planId":"p2"}})"));
        rows.push_back(Json::parse(R"({"id":"r3","createdAt":"2026-01-02","backup":{"format":"zip",
            "registeredBy":"u-1001","deviceName":"Old","planId":"p3"}})"));
        rows.push_back(Json::parse(R"({"id":"r4","createdAt":"2026-01-02","backup":"native_manifest_v1"})"));
        page->restoreDevice();
        settle();
        QCOMPARE(sheets.seen.size(), 2);
        QCOMPARE(sheets.seen[1].body, QStringLiteral("picker"));
        QCOMPARE(sheets.cards, 1);
        // The row gives no folder, so the general words stand in its place, and 2026-01-02 is
        // shown as 2 Jan 2026.
        QCOMPARE(sheets.firstSubtitle, QStringLiteral("Original folder\n2 Jan 2026"));
    }

    // The dialog count tells apart two links that open no sheet: adding stops at the cancelled
    // folder dialog (1), a foreign plan is turned away before any dialog (0).
    void sheetLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("which"); // the plan the link names
        QTest::addColumn<QString>("title"); // the sheet that opens, empty for none
        QTest::addColumn<int>("asked");     // folder dialogs opened
        QTest::newRow("add asks for the folder; cancelled") << "backup-add" << "" << "" << 1;
        QTest::newRow("edit of a plan here") << "backup-edit" << "here" << "Folder settings" << 0;
        QTest::newRow("edit of another workspace's plan") << "backup-edit" << "other" << "" << 0;
        QTest::newRow("restore of an unknown plan") << "backup-restore" << "unknown" << "Restore a backup" << 0;
    }
    void sheetLinks() {
        QFETCH(QString, link);
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(int, asked);
        QTemporaryDir dir;
        const BackupPlan here = f->addPlan(f->makePlan(dir.path()));
        // Same folder as the first plan, moved to workspace 1002 before it is stored, so the
        // workspace is what must keep its edit sheet shut.
        BackupPlan other = f->makePlan(dir.path());
        other.workspace = QStringLiteral("1002");
        f->addPlan(other);
        makePage();
        f->dialog.answers = {std::nullopt};
        // Anything but "here" and "other" becomes the id "x", which no plan has; the add row sends
        // it as well.
        const QString id = which == QLatin1String("here") ? here.id : which == QLatin1String("other") ? other.id
                                                                                                     : QStringLiteral("x");
        crtest::wait(page->handleLink(link, {{QStringLiteral("plan"), id}}));
        settle();
        QCOMPARE(f->dialog.asked, asked);
        QCOMPARE(sheets.seen.isEmpty() ? QString() : sheets.seen[0].title, title);
        // The unknown id is dropped: the sheet opens without a plan argument, as it does for a
        // device-wide restore.
        if (link == QLatin1String("backup-restore"))
            QVERIFY(sheets.seen[0].args.isEmpty());
    }
};

CR_TEST_MAIN(TestLiveBackups)
#include "tst_live_backups.moc"
