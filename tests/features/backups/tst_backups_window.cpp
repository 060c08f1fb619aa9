// The backups page in a real window of the live app against the local service: add a folder through
// the form, back it up, restore it through the picker, and restore after pausing a run; with
// CR_SCREENSHOT_DIR set, pictures of the page, the form and the picker in both themes.

#include "backups_fixture.h"
#include "core/api/api_failure.h"
#include "core/backup/backup_engine.h"
#include "live_window.h"
#include "navigation/router.h"

#include <QAccessible>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUuid>

#include <ctime>

using namespace cr;

namespace tst_backups_window_ns {

// The scheduler stays idle: the test starts every run the page does not start itself.
std::vector<ProviderOverride> idleScheduler() {
    std::vector<ProviderOverride> out;
    out.push_back(backupSchedulerProvider.overrideWithFactory(
        [](ProviderRef& ref) { return makeShared<BackupScheduler>(ref.scope()); }));
    return out;
}

class TestBackupsWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<crtest::LiveWindow> w;
    backupstest::QueuedFolderDialog dialog;
    LocalBackupStore store;

    devservice::StorageState& storage() { return devservice::storageState(w->service()); }
    BackupPlan makePlan(const QString& root, const QString& name) {
        BackupPlan p;
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.name = name;
        p.root = root;
        p.server = w->client().server();
        p.userId = QStringLiteral("u-1001");
        p.workspace = QStringLiteral("1001");
        p.spaceId = QStringLiteral("space-1");
        p.schedule = BackupSchedule::interval(1, QStringLiteral("hours"));
        p.status = backup_status::ready;
        return p;
    }
    // A plan written by another part of the program (the scheduler, another window): the page
    // follows the plan list when it reloads.
    BackupPlan addPlan(const BackupPlan& plan) {
        storePlan(store, plan);
        w->scope().invalidate(backupPlansProvider);
        return plan;
    }
    QQuickItem* card(const QString& name) { return w->find(QStringLiteral("planCard-") + name); }
    bool cardShows(const QString& name, const QString& text) {
        QQuickItem* c = card(name);
        return c && w->textShown(text, c);
    }
    // The cards are made again whenever the plans reload (after every action): a press waits, as a
    // user would, until the page shows no progress, and looks the control up afresh.
    bool pressOnCard(const QString& name, const QString& control,
                     crtest::Where where = crtest::Where::current()) {
        QQuickItem* target = nullptr;
        // The page follows a reload one turn after the action that asked for it: no progress on two
        // looks in a row, with the events between them handled, means none is pending.
        int quiet = 0;
        const bool ready = crtest::waitUntil(
            [&] {
                if (w->find(QStringLiteral("pageProgress")) || w->find(QStringLiteral("plansProgress"))) {
                    quiet = 0;
                    return false;
                }
                if (++quiet < 2)
                    return false;
                QQuickItem* c = card(name);
                target = c ? w->find(control, c) : nullptr;
                return target && w->whyNotPressable(target).isEmpty();
            },
            QStringLiteral("%1 on the card %2 to be pressable").arg(control, name), crtest::patienceMs,
            where);
        return ready && w->press(target, where);
    }

private Q_SLOTS:
    // The times the cards show are local times: the test reads them in one zone.
    void initTestCase() {
        qputenv("TZ", "UTC");
        tzset();
    }
    void init() {
        crtest::wait(store.save({}));
        dialog.answers.clear();
        dialog.asked = 0;
        crtest::WindowOptions options;
        options.workspace = QStringLiteral("1001");
        options.size = QSize(1360, 860);
        options.overrides = idleScheduler();
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        w->components().registerComponent(component::fileSelector, &dialog);
        QVERIFY(w->open(QStringLiteral("/backups?workspace=1001")));
        QVERIFY(w->waitFor(QStringLiteral("liveBackupsPage")));
    }
    void cleanup() { w.reset(); }

    void addBackUpAndRestore() {
        QTemporaryDir source;
        backupstest::writeFile(source.filePath(QStringLiteral("notes.txt")), "first notes");
        backupstest::writeFile(source.filePath(QStringLiteral("photos/sea.jpg")), QByteArray(4096, 's'));
        dialog.answers = {source.path()};
        QVERIFY(w->waitForText(QStringLiteral("Choose folders to keep backed up.")));

        QVERIFY(w->press(QStringLiteral("addFolder")));
        QVERIFY(w->waitFor(QStringLiteral("backupPlanForm")));
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("backup-add")));
        QVERIFY(w->textShown(QStringLiteral(
            "Live updates run while the app is open. Closed-app backup timing depends on your device.")));
        QVERIFY(w->find(QStringLiteral("intervalInputs")));
        // Live hides Every and Unit and says what live means.
        QVERIFY(w->press(QStringLiteral("mode-live")));
        QVERIFY(w->waitFor(QStringLiteral("liveLine")));
        QVERIFY(!w->find(QStringLiteral("intervalInputs")));
        QVERIFY(w->press(QStringLiteral("mode-interval")));
        QVERIFY(w->waitFor(QStringLiteral("intervalInputs")));
        w->bothThemes(QStringLiteral("backups-form"));
        QVERIFY(w->press(QStringLiteral("formSave")));
        QVERIFY(w->waitGone(QStringLiteral("backupPlanForm")));
        QVERIFY(w->waitFor(QStringLiteral("planCard-My folder")));
        QCOMPARE(crtest::wait(store.load()).size(), 1);

        QVERIFY(pressOnCard(QStringLiteral("My folder"), QStringLiteral("planBackUp")));
        QTRY_VERIFY(cardShows(QStringLiteral("My folder"), QStringLiteral("Backed up")));
        QVERIFY(cardShows(QStringLiteral("My folder"), QStringLiteral("Every 1 hour")));

        // Two more folders in other states for the screenshots.
        BackupPlan paused =
            makePlan(QStringLiteral("/home/asha/Projects/site"), QStringLiteral("Site sources"));
        paused.enabled = false;
        paused.schedule = BackupSchedule{QStringLiteral("live"), 1, QStringLiteral("hours")};
        addPlan(paused);
        BackupPlan failing = makePlan(QStringLiteral("/home/asha/Archive"), QStringLiteral("Archive"));
        failing.status = backup_status::needsAttention;
        failing.error =
            QStringLiteral("A file changed during backup. It will be retried in the next snapshot.");
        failing.schedule = BackupSchedule::interval(2, QStringLiteral("days"));
        addPlan(failing);
        QVERIFY(w->waitFor(QStringLiteral("planCard-Archive")));
        QTRY_VERIFY(cardShows(QStringLiteral("Site sources"), QStringLiteral("Paused")));
        w->bothThemes(QStringLiteral("backups-page"));

        QVERIFY(pressOnCard(QStringLiteral("Archive"), QStringLiteral("planSettings")));
        QVERIFY(w->waitFor(QStringLiteral("backupPlanForm")));
        w->bothThemes(QStringLiteral("backups-settings-form"));
        // The pointer goes to the form's button, as a hand moves it, leaving the card's settings
        // button (and its tooltip) behind.
        QQuickItem* cancel = w->await(QStringLiteral("formCancel"));
        QVERIFY(cancel);
        QTest::mouseMove(&w->view(),
                         cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QVERIFY(w->press(cancel));
        QVERIFY(w->waitGone(QStringLiteral("backupPlanForm")));

        QTemporaryDir target;
        dialog.answers = {target.path()};
        QVERIFY(pressOnCard(QStringLiteral("My folder"), QStringLiteral("planRestore")));
        QVERIFY(w->waitFor(QStringLiteral("restoreSnapshotPicker")));
        QTRY_VERIFY(w->router().location().contains(QStringLiteral("backup-restore")));
        w->bothThemes(QStringLiteral("backups-picker"));
        QVERIFY(w->press(QStringLiteral("snapshot-0")));
        QVERIFY(w->waitForText(QStringLiteral("Restore completed and verified.")));
        QCOMPARE(backupstest::readFile(target.filePath(QStringLiteral("notes.txt"))),
                 QByteArray("first notes"));
        QCOMPARE(backupstest::readFile(target.filePath(QStringLiteral("photos/sea.jpg"))).size(), 4096);
        w->bothThemes(QStringLiteral("backups-picker-done"));
    }

    // Pausing a plan while a run of it goes on stops that run; the pause ends with the run, so
    // the plan's backups can be restored at once.
    void pausingARunningPlanLeavesRestoreOpen() {
        QTemporaryDir source;
        backupstest::writeFile(source.filePath(QStringLiteral("notes.txt")), "kept notes");
        const BackupPlan plan = addPlan(makePlan(source.path(), QStringLiteral("Notes")));
        QVERIFY(pressOnCard(QStringLiteral("Notes"), QStringLiteral("planBackUp")));
        QTRY_VERIFY(cardShows(QStringLiteral("Notes"), QStringLiteral("Backed up")));

        // The scheduler's next run of the plan uploads a new file; it is held at that upload.
        backupstest::writeFile(source.filePath(QStringLiteral("later.txt")), "written later");
        storage().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/space-1/objects"));
        BackupEngine& engine = w->scope().read(backupEngineProvider);
        bool ended = false;
        QString runFailure;
        auto scheduled = [&]() -> QCoro::Task<void> {
            try {
                co_await engine.run(plan);
            } catch (const std::exception& e) {
                runFailure = safeFailureText(e);
            }
            ended = true;
        };
        auto running = scheduled();
        QTRY_COMPARE(storage().heldCount(), 1);
        QVERIFY(pressOnCard(QStringLiteral("Notes"), QStringLiteral("planToggle")));
        storage().releaseHeld();
        QTRY_VERIFY(ended);
        QCOMPARE(runFailure, backup_text::scopeLost);
        QTRY_VERIFY(cardShows(QStringLiteral("Notes"), QStringLiteral("Paused")));

        QTemporaryDir target;
        dialog.answers = {target.path()};
        QVERIFY(pressOnCard(QStringLiteral("Notes"), QStringLiteral("planRestore")));
        QVERIFY(w->waitFor(QStringLiteral("restoreSnapshotPicker")));
        QVERIFY(!w->textShown(backup_text::scopeLost));
        QVERIFY(w->press(QStringLiteral("snapshot-0")));
        QVERIFY(w->waitForText(QStringLiteral("Restore completed and verified.")));
        QCOMPARE(backupstest::readFile(target.filePath(QStringLiteral("notes.txt"))),
                 QByteArray("kept notes"));
    }

    // Two snapshots of one folder share its name and folder; when their times also read alike to the
    // minute, each card gives its time to the second (or finer), so that the two read apart.
    void snapshotsOfOneFolderReadApart_data() {
        QTest::addColumn<QString>("firstMade");
        QTest::addColumn<QString>("secondMade");
        QTest::addColumn<QString>("firstShown");
        QTest::addColumn<QString>("secondShown");
        QTest::newRow("minutes apart") << "2026-12-17T10:05:40.000Z"
                                       << "2026-12-17T10:06:10.000Z"
                                       << "17 Dec 2026, 10:05 AM"
                                       << "17 Dec 2026, 10:06 AM";
        QTest::newRow("one minute") << "2026-12-17T10:05:07.120Z"
                                    << "2026-12-17T10:05:41.900Z"
                                    << "17 Dec 2026, 10:05:07 AM"
                                    << "17 Dec 2026, 10:05:41 AM";
        QTest::newRow("one second") << "2026-12-17T22:05:07.120Z"
                                    << "2026-12-17T22:05:07.480Z"
                                    << "17 Dec 2026, 10:05:07.120 PM"
                                    << "17 Dec 2026, 10:05:07.480 PM";
    }
    void snapshotsOfOneFolderReadApart() {
        QFETCH(QString, firstMade);
        QFETCH(QString, secondMade);
        QFETCH(QString, firstShown);
        QFETCH(QString, secondShown);
        QTemporaryDir source;
        backupstest::writeFile(source.filePath(QStringLiteral("notes.txt")), "notes");
        addPlan(makePlan(source.path(), QStringLiteral("Notes")));
        const auto made = [&]() -> QList<devservice::Json>& {
            return storage().space(QStringLiteral("space-1")).backups;
        };
        QVERIFY(pressOnCard(QStringLiteral("Notes"), QStringLiteral("planBackUp")));
        QTRY_COMPARE(made().size(), 1);
        QVERIFY(pressOnCard(QStringLiteral("Notes"), QStringLiteral("planBackUp")));
        QTRY_COMPARE(made().size(), 2);
        // The times the service gave the two runs.
        made()[0]["createdAt"] = firstMade.toStdString();
        made()[1]["createdAt"] = secondMade.toStdString();

        QVERIFY(pressOnCard(QStringLiteral("Notes"), QStringLiteral("planRestore")));
        QVERIFY(w->waitFor(QStringLiteral("restoreSnapshotPicker")));
        QQuickItem* first = w->await(QStringLiteral("snapshot-0"));
        QQuickItem* second = w->await(QStringLiteral("snapshot-1"));
        QVERIFY(first && second);
        QVERIFY(w->textShown(QStringLiteral("Notes"), first));
        QVERIFY(w->textShown(QStringLiteral("Notes"), second));
        QVERIFY(w->textShown(source.path() + QLatin1Char('\n') + firstShown, first));
        QVERIFY(w->textShown(source.path() + QLatin1Char('\n') + secondShown, second));
        const QString firstName = QAccessible::queryAccessibleInterface(first)->text(QAccessible::Name);
        const QString secondName = QAccessible::queryAccessibleInterface(second)->text(QAccessible::Name);
        QCOMPARE(firstName, QStringLiteral("Notes, ") + source.path() + QLatin1Char('\n') + firstShown);
        QCOMPARE(secondName, QStringLiteral("Notes, ") + source.path() + QLatin1Char('\n') + secondShown);
        w->bothThemes(
            QStringLiteral("backups-picker-") +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
};

} // namespace tst_backups_window_ns

CR_TEST_MAIN(tst_backups_window_ns::TestBackupsWindow)
#include "tst_backups_window.moc"
