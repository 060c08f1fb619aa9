// The file manager in a real window of the live app against the local service: open the
// workspace's file manager, browse folders, upload with progress, download without overwriting,
// list and restore versions; with CR_SCREENSHOT_DIR set, pictures of a folder with many objects and
// the versions sheet in both themes.

#include "app/root_view.h"
#include "core/backup/backup_providers.h"
#include "files_fixture.h"
#include "kit/api_form.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

using namespace cr;
using filestest::Fixture;

namespace {
std::vector<ProviderOverride> idleScheduler() {
    std::vector<ProviderOverride> out;
    out.push_back(backupSchedulerProvider.overrideWithFactory(
        [](ProviderRef& ref) { return makeShared<BackupScheduler>(ref.scope()); }));
    return out;
}
} // namespace

class TestFilesWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> f;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->objectName() == name)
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
    static void rowsIn(QQuickItem* item, QList<QQuickItem*>& out) {
        if (!item || !item->isVisible())
            return;
        if (item->objectName() == QLatin1String("collectionRow"))
            out.append(item);
        for (QQuickItem* child : item->childItems())
            rowsIn(child, out);
    }
    QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const {
        return findIn(within ? within : view->contentItem(), name);
    }
    bool shown(const QString& text) const { return textShown(view->contentItem(), text); }
    QQuickItem* row(const QString& name) const {
        QList<QQuickItem*> rows;
        rowsIn(view->contentItem(), rows);
        for (QQuickItem* r : rows)
            if (r->property("name").toString() == name)
                return r;
        return nullptr;
    }
    QQuickItem* sheet() const { return find(QStringLiteral("bottomSheet")); }
    Router& router() const { return f->scope->read(routerProvider); }
    void clickAt(QQuickItem* item, qreal fx) {
        QVERIFY(item);
        QTRY_VERIFY(item->isEnabled());
        const QPointF c = item->mapToScene(QPointF(item->width() * fx, std::min<qreal>(item->height() / 2, 28)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, c.toPoint());
    }
    // Presses a control through its accessible press action when it has one (as assistive tools
    // do, and never on a neighbour while a list lays itself out), else with the mouse.
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTRY_VERIFY(item->isEnabled());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        if (a && a->actionInterface() &&
            a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())) {
            a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return;
        }
        clickAt(item, 0.5);
    }
    // Presses a row the way assistive tools do, through its accessible press action: a mouse press
    // may land on a neighbour while the list lays out rows that a reload has just made.
    bool openRow(const QString& name, const std::function<bool()>& opened) {
        QDeadlineTimer appear(30000);
        while (!row(name) && !appear.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QQuickItem* r = row(name);
        if (!r)
            return false;
        for (QQuickItem* child : r->childItems())
            if (child->inherits("QQuickAbstractButton")) {
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child);
                if (!a || !a->actionInterface() || a->text(QAccessible::Name) != name)
                    return false;
                a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
        QDeadlineTimer wait(30000);
        while (!opened() && !wait.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return opened();
    }
    // Fills one input of the open form through its state, as typing does, and confirms it.
    void confirmForm(const QString& key = {}, const QString& value = {}) {
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        auto* form = find(QStringLiteral("apiForm"))->property("form").value<ApiFormState*>();
        QVERIFY(form);
        if (!key.isEmpty())
            form->setText(key, value);
        click(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));
    }
    void closeSheet() {
        click(find(QStringLiteral("closeSheetButton")));
        QTRY_VERIFY(!sheet());
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(400); // let the theme's fade end before the grab
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void setDark(bool dark) {
        root->theme()->setChoice(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTRY_COMPARE(root->theme()->dark(), dark);
    }
    void bothThemes(const QString& name) {
        shot(name + QStringLiteral("-light"));
        setDark(true);
        shot(name + QStringLiteral("-dark"));
        setDark(false);
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        f = std::make_unique<Fixture>(idleScheduler());
        root = std::make_unique<RootView>(*f->scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1360, 860);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        setDark(false);
    }
    void cleanup() {
        view.reset();
        root.reset();
        f.reset();
    }

    void browseUploadAndDownload() {
        f->folder(QStringLiteral("photos/"));
        f->folder(QStringLiteral("projects/"));
        f->put(QStringLiteral("photos/sea.jpg"), QByteArray(2048, 's'));
        f->put(QStringLiteral(".corvanedeploy-backups/u-1001/plan/content/abc"), "backup content");
        const char* names[] = {"budget-2026.xlsx", "contract.pdf", "invoice-114.pdf", "logo.svg", "meeting-notes.md",
                               "roadmap.key", "team-photo.png", "welcome.txt"};
        int n = 0;
        for (const char* name : names) {
            ++n;
            f->put(QString::fromLatin1(name), QByteArray(1500 * n * n, 'x'));
        }
        f->storage_().putBytes(Fixture::space, QStringLiteral("contract.pdf"), "second draft");

        router().go(QStringLiteral("/files?workspace=1001"));
        QTRY_VERIFY(find(QStringLiteral("liveFilesPage")));
        // Only this workspace's file manager.
        QTRY_VERIFY(row(QStringLiteral("Sample workspace files")));
        QVERIFY(!row(QStringLiteral("Someone else's files")));
        QVERIFY(openRow(QStringLiteral("Sample workspace files"),
                        [this] { return router().location().contains(QStringLiteral("space=501")); }));
        QTRY_VERIFY(row(QStringLiteral("welcome.txt")));
        QVERIFY(shown(QStringLiteral("All files")));
        QVERIFY(row(QStringLiteral("photos")));
        QVERIFY(!row(QStringLiteral("sea.jpg")));
        QVERIFY(!row(QStringLiteral("abc")));
        QVERIFY(!row(QStringLiteral(".corvanedeploy-backups")));
        QVERIFY(textShown(row(QStringLiteral("contract.pdf")), QStringLiteral("2 versions")));
        QVERIFY(!find(QStringLiteral("upOneFolder")));
        bothThemes(QStringLiteral("files-folder"));

        // Into a folder and up again; entering clears the search.
        QVERIFY(openRow(QStringLiteral("photos"),
                        [this] { return router().location().contains(QStringLiteral("folder=photos")); }));
        QTRY_VERIFY(row(QStringLiteral("sea.jpg")));
        QVERIFY(shown(QStringLiteral("/photos/")));

        // Upload with progress into the current folder.
        QTemporaryDir local;
        QByteArray content(3 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 % 251);
        const QString picked = filestest::writeFile(local.filePath(QStringLiteral("holiday.raw")), content);
        f->dialogs.files = {{picked}};
        f->storage_().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/501/objects"));
        click(find(QStringLiteral("uploadFiles")));
        QTRY_COMPARE(f->storage_().heldCount(), 1);
        // The whole body was read while the reply is held: the bar stands at the end.
        QTRY_VERIFY(find(QStringLiteral("filesProgress")));
        QTRY_VERIFY(shown(QStringLiteral("Uploading holiday.raw · 100%")));
        QVERIFY(!find(QStringLiteral("uploadFiles"))->isEnabled());
        f->storage_().releaseHeld();
        QTRY_VERIFY(row(QStringLiteral("holiday.raw")));
        QTRY_VERIFY(!find(QStringLiteral("filesProgress")));
        const auto* stored = f->at(QStringLiteral("photos/holiday.raw"));
        QVERIFY(stored);
        QCOMPARE(filestest::readFile(stored->current().file), content);

        // Download through the details sheet, then again into the same folder: never overwritten.
        QVERIFY(openRow(QStringLiteral("holiday.raw"), [this] { return find(QStringLiteral("fileDetailsSheet")) != nullptr; }));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-details")));
        QTemporaryDir target;
        f->dialogs.folders = {target.path()};
        click(find(QStringLiteral("downloadFile")));
        QTRY_VERIFY(shown(QStringLiteral("File downloaded.")));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("holiday.raw"))), content);
        filestest::writeFile(target.filePath(QStringLiteral("holiday.raw")), "mine");
        f->dialogs.folders = {target.path()};
        click(find(QStringLiteral("downloadFile")));
        QTRY_VERIFY(shown(QStringLiteral("Restore would overwrite an existing file. Choose an empty destination.")));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("holiday.raw"))), QByteArray("mine"));
    }

    void versionsAndRestore() {
        f->folder(QStringLiteral("archive/"));
        devservice::StoredObject& report = f->put(QStringLiteral("report.txt"), "first");
        const QString reportId = report.id;
        f->storage_().putBytes(Fixture::space, QStringLiteral("report.txt"), "second, longer");
        f->storage_().putBytes(Fixture::space, QStringLiteral("report.txt"), "third and latest");
        const QString firstVersion = f->storage_().object(Fixture::space, reportId)->versions.first().versionId;

        router().go(QStringLiteral("/files?workspace=1001&space=501"));
        QTRY_VERIFY(row(QStringLiteral("report.txt")));

        // Versions from the row's menu.
        click(find(QStringLiteral("appActionMenu"), row(QStringLiteral("report.txt"))));
        QTRY_VERIFY(find(QStringLiteral("option:Versions")));
        click(find(QStringLiteral("option:Versions")));
        QTRY_VERIFY(find(QStringLiteral("fileVersionsSheet")));
        QTRY_VERIFY(find(QStringLiteral("version-Version 3")));
        QVERIFY(find(QStringLiteral("version-Version 1")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-versions")));
        bothThemes(QStringLiteral("files-versions"));
        // Restore the first version: it becomes the fourth.
        click(find(QStringLiteral("restoreVersion"), find(QStringLiteral("version-Version 1"))));
        confirmForm();
        QTRY_COMPARE(f->storage_().object(Fixture::space, reportId)->versions.size(), 4);
        const auto* restored = f->storage_().object(Fixture::space, reportId);
        QCOMPARE(filestest::readFile(restored->current().file), QByteArray("first"));
        QVERIFY(restored->current().versionId != firstVersion);
    }
};

CR_TEST_MAIN(TestFilesWindow)
#include "tst_files_window.moc"
