// The file manager in a real window of the live app against the local service: open the
// workspace's file manager, browse folders, upload with progress, download without overwriting,
// list and restore versions, share, copy, move, new folder, recycle and restore; with
// CR_SCREENSHOT_DIR set, pictures of a folder with many objects and of the details, versions, share
// and recycle-bin sheets in both themes.

#include "app/root_view.h"
#include "core/backup/backup_providers.h"
#include "features/files/live_files_page.h"
#include "files_fixture.h"
#include "kit/api_form.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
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
    QQuickItem* row(const QString& name, QQuickItem* within = nullptr) const {
        QList<QQuickItem*> rows;
        rowsIn(within ? within : view->contentItem(), rows);
        for (QQuickItem* r : rows)
            if (r->property("name").toString() == name)
                return r;
        return nullptr;
    }
    QList<QQuickItem*> openSheets() const {
        QList<QQuickItem*> out;
        if (QQuickItem* layer = find(QStringLiteral("sheetLayer")))
            for (QQuickItem* child : layer->childItems())
                if (child->objectName() == QLatin1String("appOverlayRoute") && child->isVisible())
                    out.append(child);
        return out;
    }
    int sheetCount() const { return int(openSheets().size()); }
    QQuickItem* topSheetChild(const QString& name) const {
        const QList<QQuickItem*> sheets = openSheets();
        return sheets.isEmpty() ? nullptr : findIn(sheets.last(), name);
    }
    Router& router() const { return f->scope->read(routerProvider); }
    // The item itself or the first of its descendants that assistive tools can press.
    static QAccessibleActionInterface* pressable(QQuickItem* item) {
        if (!item || !item->isVisible())
            return nullptr;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        if (a && a->actionInterface() &&
            a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return a->actionInterface();
        for (QQuickItem* child : item->childItems())
            if (QAccessibleActionInterface* found = pressable(child))
                return found;
        return nullptr;
    }
    // Presses a control the way assistive tools do, once it is shown and enabled. The control is
    // looked up afresh on every try: lists make their rows again whenever they reload.
    bool press(const std::function<QQuickItem*()>& locate) {
        QDeadlineTimer wait(30000);
        for (;;) {
            QQuickItem* item = locate();
            if (item && item->isVisible() && item->isEnabled())
                if (QAccessibleActionInterface* a = pressable(item)) {
                    a->doAction(QAccessibleActionInterface::pressAction());
                    return true;
                }
            if (wait.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    bool press(const QString& name, const QString& within = {}) {
        return press([this, name, within]() -> QQuickItem* {
            if (within.isEmpty())
                return find(name);
            QQuickItem* outer = find(within);
            return outer ? find(name, outer) : nullptr;
        });
    }
    // Opens a row: a folder, a file manager or a file's details.
    bool openRow(const QString& name, const std::function<bool()>& opened) {
        if (!press([this, name]() -> QQuickItem* {
                QQuickItem* r = row(name);
                if (!r)
                    return nullptr;
                for (QQuickItem* child : r->childItems())
                    if (child->inherits("QQuickAbstractButton"))
                        return child;
                return nullptr;
            }))
            return false;
        QDeadlineTimer wait(30000);
        while (!opened() && !wait.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return opened();
    }
    // Chooses an entry of a row's menu.
    // A menu pressed while the list reloads (just after a sheet closed) can belong to a row that is
    // then made again, and its option does nothing: press again until the option's sheet is up.
    bool chooseInRow(const QString& rowName, const QString& option) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!press([this, rowName]() -> QQuickItem* {
                    QQuickItem* r = row(rowName);
                    return r ? find(QStringLiteral("appActionMenu"), r) : nullptr;
                }) ||
                !press(QStringLiteral("option:") + option))
                return false;
            QDeadlineTimer wait(10000);
            while (!wait.hasExpired()) {
                if (find(QStringLiteral("apiForm")) || find(QStringLiteral("fileVersionsSheet")))
                    return true;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
        return false;
    }
    // The body of the last request the service got for that method and path, once it came.
    devservice::Json lastSent(const QByteArray& method, const QString& path) const {
        QDeadlineTimer wait(30000);
        for (;;) {
            const QList<devservice::LoggedRequest> got = f->service->requestsTo(path);
            for (qsizetype i = got.size() - 1; i >= 0; --i)
                if (got[i].method == method)
                    return devservice::Json::parse(got[i].body.toStdString(), nullptr, false);
            if (wait.hasExpired())
                return devservice::Json();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    void expectSent(const QByteArray& method, const QString& path, const devservice::Json& body) {
        const devservice::Json got = lastSent(method, path);
        QVERIFY2(got == body, qPrintable(method + ' ' + path + QStringLiteral(": ") + QString::fromStdString(got.dump())));
    }
    // Fills one input of the open form through its state, as typing does, and confirms it.
    void confirmForm(const QString& key = {}, const QString& value = {}) {
        QTRY_VERIFY(find(QStringLiteral("apiForm")));
        auto* form = find(QStringLiteral("apiForm"))->property("form").value<ApiFormState*>();
        QVERIFY(form);
        if (!key.isEmpty())
            form->setText(key, value);
        QVERIFY(press(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));
    }
    // Closes the top sheet; the number of sheets left open.
    void closeSheet(int left = 0) {
        QVERIFY(press([this]() -> QQuickItem* {
            QQuickItem* button = topSheetChild(QStringLiteral("closePanelButton"));
            return button ? button : topSheetChild(QStringLiteral("closeSheetButton"));
        }));
        QTRY_COMPARE(sheetCount(), left);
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
        QTRY_VERIFY(row(QStringLiteral("Halvex Vazaz files")));
        QVERIFY(!row(QStringLiteral("Someone else's files")));
        QVERIFY(openRow(QStringLiteral("Halvex Vazaz files"),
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
        QVERIFY(press(QStringLiteral("uploadFiles")));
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
        bothThemes(QStringLiteral("files-details"));
        f->dialogs.folders = {target.path()};
        QVERIFY(press(QStringLiteral("downloadFile")));
        QTRY_VERIFY(shown(QStringLiteral("File downloaded.")));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("holiday.raw"))), content);
        filestest::writeFile(target.filePath(QStringLiteral("holiday.raw")), "mine");
        f->dialogs.folders = {target.path()};
        QVERIFY(press(QStringLiteral("downloadFile")));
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
        QVERIFY(chooseInRow(QStringLiteral("report.txt"), QStringLiteral("Versions")));
        QTRY_VERIFY(find(QStringLiteral("fileVersionsSheet")));
        QTRY_VERIFY(find(QStringLiteral("version-Version 3")));
        QVERIFY(find(QStringLiteral("version-Version 1")));
        QVERIFY(!find(QStringLiteral("version-Version 4")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-versions")));
        bothThemes(QStringLiteral("files-versions"));
        // Restore the first version: it becomes the fourth, and the open sheet lists it.
        QVERIFY(press(QStringLiteral("restoreVersion"), QStringLiteral("version-Version 1")));
        confirmForm();
        expectSent("POST", files::objectPath(Fixture::space, reportId, QStringLiteral("/versions/") + firstVersion),
                   devservice::Json::object());
        QTRY_VERIFY(find(QStringLiteral("version-Version 4"), find(QStringLiteral("fileVersionsSheet"))));
        QCOMPARE(sheetCount(), 1);
        const auto* restored = f->storage_().object(Fixture::space, reportId);
        QCOMPARE(restored->versions.size(), 4);
        QCOMPARE(filestest::readFile(restored->current().file), QByteArray("first"));
        QVERIFY(restored->current().versionId != firstVersion);
    }

    void moveCopyRecycleRestoreAndShare() {
        f->folder(QStringLiteral("archive/"));
        const QString reportId = f->put(QStringLiteral("report.txt"), "quarterly report").id;
        f->put(QStringLiteral("notes.md"), "notes");
        f->put(QStringLiteral("old-draft.txt"), "an old draft").recycled = true;
        const QString manage = files::objectPath(Fixture::space, reportId, QStringLiteral("/manage"));
        const QString bulk = files::spacePath(Fixture::space, QStringLiteral("/bulk"));
        using devservice::Json;

        router().go(QStringLiteral("/files?workspace=1001&space=501"));
        QTRY_VERIFY(row(QStringLiteral("report.txt")));
        QVERIFY(!row(QStringLiteral("old-draft.txt")));

        // Share from the details sheet: the reply shows as a record, its link under its own label.
        QVERIFY(openRow(QStringLiteral("report.txt"), [this] { return find(QStringLiteral("fileDetailsSheet")) != nullptr; }));
        QVERIFY(press(QStringLiteral("shareFile")));
        confirmForm(QStringLiteral("expiresInHours"), QStringLiteral("48"));
        expectSent("POST", files::spacePath(Fixture::space, QStringLiteral("/shares")),
                   Json({{"objectId", reportId.toStdString()}, {"expiresInHours", 48}}));
        QTRY_VERIFY(find(QStringLiteral("shareLinkDetails")));
        QCOMPARE(f->stored().shares.size(), 1);
        const QString url = QString::fromStdString(f->stored().shares.first()["url"].get<std::string>());
        QQuickItem* details = find(QStringLiteral("shareLinkDetails"));
        QTRY_VERIFY(textShown(details, url));
        QVERIFY(textShown(details, QStringLiteral("Share link")));
        QVERIFY(textShown(details, QStringLiteral("Expires")));
        QVERIFY(!textShown(details, QStringLiteral("Website")));
        bothThemes(QStringLiteral("files-share"));
        closeSheet(1);
        closeSheet(0);

        // Copy, then move the copy into a folder, each from the row's menu.
        QVERIFY(chooseInRow(QStringLiteral("report.txt"), QStringLiteral("Copy")));
        confirmForm(QStringLiteral("destinationPath"), QStringLiteral("report copy.txt"));
        expectSent("PATCH", manage, Json({{"action", "copy"}, {"destinationPath", "report copy.txt"}}));
        QTRY_VERIFY(row(QStringLiteral("report copy.txt")));
        QVERIFY(row(QStringLiteral("report.txt")));
        QVERIFY(f->at(QStringLiteral("report copy.txt")));
        const QString copyId = f->at(QStringLiteral("report copy.txt"))->id;
        QVERIFY(chooseInRow(QStringLiteral("report copy.txt"), QStringLiteral("Move")));
        confirmForm(QStringLiteral("destinationPath"), QStringLiteral("archive/"));
        expectSent("PATCH", files::objectPath(Fixture::space, copyId, QStringLiteral("/manage")),
                   Json({{"action", "move"}, {"destinationPath", "archive/"}}));
        QTRY_VERIFY(!row(QStringLiteral("report copy.txt")));
        QVERIFY(f->at(QStringLiteral("archive/report copy.txt")));

        // New folder, prefilled with the current folder.
        QVERIFY(press(QStringLiteral("newFolder")));
        confirmForm(QStringLiteral("path"), QStringLiteral("drafts"));
        expectSent("POST", files::spacePath(Fixture::space, QStringLiteral("/folders")), Json({{"path", "drafts"}}));
        QTRY_VERIFY(row(QStringLiteral("drafts")));

        // Recycle from the menu; restore from the recycle bin, which shows the change while open.
        QVERIFY(chooseInRow(QStringLiteral("report.txt"), QStringLiteral("Recycle")));
        confirmForm();
        expectSent("POST", bulk, Json({{"action", "recycle"}, {"objectIds", Json::array({reportId.toStdString()})}}));
        QTRY_VERIFY(!row(QStringLiteral("report.txt")));
        QVERIFY(!f->at(QStringLiteral("report.txt")));
        QVERIFY(press(QStringLiteral("openRecycleBin")));
        QTRY_VERIFY(find(QStringLiteral("recycled-report.txt")));
        QVERIFY(find(QStringLiteral("recycled-old-draft.txt")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-trash")));
        bothThemes(QStringLiteral("files-recycle-bin"));
        f->service->clearLog();
        QVERIFY(press(QStringLiteral("restoreRecycled"), QStringLiteral("recycled-report.txt")));
        confirmForm();
        expectSent("POST", bulk, Json({{"action", "restore"}, {"objectIds", Json::array({reportId.toStdString()})}}));
        QTRY_VERIFY(!find(QStringLiteral("recycled-report.txt")));
        QVERIFY(find(QStringLiteral("recycled-old-draft.txt")));
        QVERIFY(f->at(QStringLiteral("report.txt")));
        closeSheet();
        QTRY_VERIFY(row(QStringLiteral("report.txt")));
    }

    // The form that a storage space's detail panel embeds: that space's objects, without the page
    // header or the list of file managers, whatever the address names; its sheets open above the
    // panel instead of closing it.
    void embeddedInASpacePanel() {
        f->folder(QStringLiteral("photos/"));
        f->put(QStringLiteral("photos/sea.jpg"), "sea");
        f->put(QStringLiteral("report.txt"), "report");
        router().go(QStringLiteral("/files?workspace=1001"));
        QTRY_VERIFY(row(QStringLiteral("Halvex Vazaz files")));

        QQmlComponent opener(qmlEngine(find(QStringLiteral("liveFilesPage"))));
        opener.setData(R"(
            import QtQuick
            import CorvaneRidira.Kit
            import CorvaneRidira.Files
            Item {
                id: opener
                Component {
                    id: panel
                    Item {
                        property var overlayRoute: null
                        implicitHeight: 560
                        LiveFilesPage { objectName: "embeddedFiles"; anchors.fill: parent; spaceId: "501"; title: "Space files" }
                    }
                }
                function open() { AppBottomSheet.show(opener, panel, "Space 501", { linkId: "live-resource" }) }
            })",
                       QUrl(QStringLiteral("qrc:/tests/embedded_files.qml")));
        std::unique_ptr<QObject> made(opener.create());
        QVERIFY2(made, qPrintable(opener.errorString()));
        qobject_cast<QQuickItem*>(made.get())->setParentItem(find(QStringLiteral("liveFilesPage")));
        QVERIFY(QMetaObject::invokeMethod(made.get(), "open"));
        QTRY_VERIFY(topSheetChild(QStringLiteral("embeddedFiles")));
        QQuickItem* embedded = topSheetChild(QStringLiteral("embeddedFiles"));
        QTRY_VERIFY(row(QStringLiteral("report.txt"), embedded));
        QVERIFY(row(QStringLiteral("photos"), embedded));
        QVERIFY(!row(QStringLiteral("Halvex Vazaz files"), embedded));
        QVERIFY(!textShown(embedded, QStringLiteral("Space files")));
        QVERIFY(!findIn(embedded, QStringLiteral("fileManagersBack")));
        const auto rowButton = [this, embedded](const QString& name) -> QQuickItem* {
            QQuickItem* r = row(name, embedded);
            for (QQuickItem* child : r ? r->childItems() : QList<QQuickItem*>())
                if (child->inherits("QQuickAbstractButton"))
                    return child;
            return nullptr;
        };
        QVERIFY(press([&] { return rowButton(QStringLiteral("photos")); }));
        QTRY_VERIFY(row(QStringLiteral("sea.jpg"), embedded));
        QVERIFY2(!router().location().contains(QStringLiteral("&space=")), qPrintable(router().location()));

        // The file's details open above the space's panel, which stays.
        QVERIFY(press([&] { return rowButton(QStringLiteral("sea.jpg")); }));
        QTRY_VERIFY(topSheetChild(QStringLiteral("fileDetailsSheet")));
        QCOMPARE(sheetCount(), 2);
        closeSheet(1);
        QVERIFY(topSheetChild(QStringLiteral("embeddedFiles")));
    }
};

CR_TEST_MAIN(TestFilesWindow)
#include "tst_files_window.moc"
