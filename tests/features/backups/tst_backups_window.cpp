// The backups page in a real window of the live app against the local service: add a folder through
// the form, back it up, restore it through the picker; with CR_SCREENSHOT_DIR set, pictures of the
// page, the form and the picker in both themes.

#include "app/root_view.h"
#include "backups_fixture.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

using namespace cr;
using backupstest::Fixture;

namespace {
// The scheduler stays idle: the test starts every run itself.
std::vector<ProviderOverride> idleScheduler() {
    std::vector<ProviderOverride> out;
    out.push_back(backupSchedulerProvider.overrideWithFactory(
        [](ProviderRef& ref) { return makeShared<BackupScheduler>(ref.scope()); }));
    return out;
}
} // namespace

class TestBackupsWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> f;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static bool textShown(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return false;
        if (item->property("text").toString() == text)
            return true;
        for (QQuickItem* child : item->childItems())
            if (textShown(child, text))
                return true;
        return false;
    }
    QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const {
        return findIn(within ? within : view->contentItem(), name);
    }
    bool shown(const QString& text) const { return textShown(view->contentItem(), text); }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTRY_VERIFY(item->isEnabled());
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
    }
    // For items that a reload can make again while the press waits: looked up afresh on each poll.
    template <typename Lookup> void clickWhenReady(Lookup lookup) {
        QTRY_VERIFY(lookup() && lookup()->isEnabled());
        click(lookup());
    }
    // Development aid: CR_SCREENSHOT_DIR=/some/dir writes the pictures there.
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(400); // let the sheet's slide and the theme's fade end before the grab
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void setDark(bool dark) {
        root->theme()->setChoice(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTRY_COMPARE(root->theme()->dark(), dark);
    }

private Q_SLOTS:
    // Sheets open at once, so a press never lands on one still sliding in.
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        f = std::make_unique<Fixture>(idleScheduler());
        root = std::make_unique<RootView>(*f->scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1360, 860);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        f->scope->read(routerProvider).go(QStringLiteral("/backups?workspace=1001"));
        QTRY_VERIFY(find(QStringLiteral("liveBackupsPage")));
        setDark(false);
    }
    void cleanup() {
        view.reset();
        root.reset();
        f.reset();
    }

    void addBackUpAndRestore() {
        QTemporaryDir source;
        backupstest::writeFile(source.filePath(QStringLiteral("notes.txt")), "first notes");
        backupstest::writeFile(source.filePath(QStringLiteral("photos/sea.jpg")), QByteArray(4096, 's'));
        f->dialog.answers = {source.path()};
        QTRY_VERIFY(shown(QStringLiteral("Choose folders to keep backed up.")));

        click(find(QStringLiteral("addFolder")));
        QTRY_VERIFY(find(QStringLiteral("backupPlanForm")));
        QTRY_VERIFY(f->scope->read(routerProvider).location().contains(QStringLiteral("backup-add")));
        QVERIFY(shown(QStringLiteral("Live updates run while the app is open. Closed-app backup timing depends on your device.")));
        QVERIFY(find(QStringLiteral("intervalInputs")));
        // Live hides Every and Unit and says what live means.
        click(find(QStringLiteral("mode-live")));
        QTRY_VERIFY(find(QStringLiteral("liveLine")));
        QVERIFY(!find(QStringLiteral("intervalInputs")));
        click(find(QStringLiteral("mode-interval")));
        QTRY_VERIFY(find(QStringLiteral("intervalInputs")));
        shot(QStringLiteral("backups-form-light"));
        click(find(QStringLiteral("formSave")));
        QTRY_VERIFY(!find(QStringLiteral("backupPlanForm")));
        QTRY_VERIFY(find(QStringLiteral("planCard-My folder")));
        QCOMPARE(f->storedPlans().size(), 1);

        // The cards are made again whenever the plans reload: look each one up afresh.
        const auto card = [this] { return find(QStringLiteral("planCard-My folder")); };
        clickWhenReady([&] {
            QQuickItem* within = card();
            return within ? find(QStringLiteral("planBackUp"), within) : nullptr;
        });
        QTRY_VERIFY(textShown(card(), QStringLiteral("Backed up")));
        QVERIFY(textShown(card(), QStringLiteral("Every 1 hour")));

        // Two more folders in other states for the screenshots.
        BackupPlan paused = f->makePlan(QStringLiteral("/home/asha/Projects/site"), QStringLiteral("Site sources"));
        paused.enabled = false;
        paused.schedule = BackupSchedule{QStringLiteral("live"), 1, QStringLiteral("hours")};
        f->addPlan(paused);
        BackupPlan failing = f->makePlan(QStringLiteral("/home/asha/Archive"), QStringLiteral("Archive"));
        failing.status = backup_status::needsAttention;
        failing.error = QStringLiteral("A file changed during backup. It will be retried in the next snapshot.");
        failing.schedule = BackupSchedule::interval(2, QStringLiteral("days"));
        f->addPlan(failing);
        QTRY_VERIFY(find(QStringLiteral("planCard-Archive")));
        QTRY_VERIFY(textShown(find(QStringLiteral("planCard-Site sources")), QStringLiteral("Paused")));
        shot(QStringLiteral("backups-page-light"));
        setDark(true);
        shot(QStringLiteral("backups-page-dark"));

        click(find(QStringLiteral("planSettings"), find(QStringLiteral("planCard-Archive"))));
        QTRY_VERIFY(find(QStringLiteral("backupPlanForm")));
        shot(QStringLiteral("backups-form-dark"));
        click(find(QStringLiteral("formCancel")));
        QTRY_VERIFY(!find(QStringLiteral("backupPlanForm")));
        QTRY_VERIFY(find(QStringLiteral("planRestore"), find(QStringLiteral("planCard-My folder")))->isEnabled());

        QTemporaryDir target;
        f->dialog.answers = {target.path()};
        click(find(QStringLiteral("planRestore"), find(QStringLiteral("planCard-My folder"))));
        QTRY_VERIFY(find(QStringLiteral("restoreSnapshotPicker")));
        QTRY_VERIFY(f->scope->read(routerProvider).location().contains(QStringLiteral("backup-restore")));
        shot(QStringLiteral("backups-picker-dark"));
        click(find(QStringLiteral("snapshot-0")));
        QTRY_VERIFY(shown(QStringLiteral("Restore completed and verified.")));
        QCOMPARE(backupstest::readFile(target.filePath(QStringLiteral("notes.txt"))), QByteArray("first notes"));
        QCOMPARE(backupstest::readFile(target.filePath(QStringLiteral("photos/sea.jpg"))).size(), 4096);
        shot(QStringLiteral("backups-picker-done-dark"));
        setDark(false);
        shot(QStringLiteral("backups-picker-done-light"));
    }
};

CR_TEST_MAIN(TestBackupsWindow)
#include "tst_backups_window.moc"
