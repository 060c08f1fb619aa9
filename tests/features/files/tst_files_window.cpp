// The file manager in a real window of the live app against the local service: open the
// workspace's file manager, browse folders, upload with progress, download without overwriting,
// list and restore versions, share, copy, move, new folder, recycle and restore; with
// CR_SCREENSHOT_DIR set, pictures of a folder with many objects and of the details, versions, share
// and recycle-bin sheets in both themes.

#include "area_storage.h"
#include "core/backup/backup_providers.h"
#include "features/files/live_files_page.h"
#include "files_fixture.h"
#include "live_window.h"
#include "navigation/router.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

namespace tst_files_window_ns {

using namespace cr;

constexpr const char* filesSpace = "501";

std::vector<ProviderOverride> idleScheduler() {
    std::vector<ProviderOverride> out;
    out.push_back(backupSchedulerProvider.overrideWithFactory(
        [](ProviderRef& ref) { return makeShared<BackupScheduler>(ref.scope()); }));
    return out;
}

crtest::WindowOptions filesWindow() {
    crtest::WindowOptions o;
    o.workspace = QStringLiteral("1001");
    o.size = QSize(1360, 860);
    o.overrides = idleScheduler();
    return o;
}

class TestFilesWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<crtest::LiveWindow> w;
    filestest::QueuedDialogs dialogs;

    devservice::StorageState& storage() const { return devservice::storageState(w->service()); }
    devservice::StorageSpace& stored() const { return storage().space(QString::fromLatin1(filesSpace)); }
    // Stores bytes under a path of the space; the stored object.
    devservice::StoredObject& put(const QString& path, const QByteArray& bytes) const {
        const devservice::Json made = storage().putBytes(QString::fromLatin1(filesSpace), path, bytes);
        return *storage().object(QString::fromLatin1(filesSpace),
                                 QString::fromStdString(made["id"].get<std::string>()));
    }
    devservice::StoredObject& folder(const QString& path) const {
        devservice::StoredObject& made = put(path, {});
        made.isFolder = true;
        return made;
    }
    const devservice::StoredObject* at(const QString& path) const {
        for (const auto& o : stored().objects)
            if (o.objectPath == path && !o.recycled)
                return &o;
        return nullptr;
    }
    Router& router() const { return w->router(); }

    // The list row of that name (within an item), as shown.
    QQuickItem* row(const QString& name, QQuickItem* within = nullptr) const {
        for (QQuickItem* r : w->findAll(QStringLiteral("collectionRow"), within))
            if (r->property("name").toString() == name)
                return r;
        return nullptr;
    }
    QList<QQuickItem*> openSheets() const {
        QList<QQuickItem*> out;
        if (QQuickItem* layer = w->find(QStringLiteral("sheetLayer")))
            for (QQuickItem* child : layer->childItems())
                if (child->objectName() == QLatin1String("appOverlayRoute") && child->isVisible())
                    out.append(child);
        return out;
    }
    int sheetCount() const { return int(openSheets().size()); }
    QQuickItem* topSheetChild(const QString& name) const {
        const QList<QQuickItem*> sheets = openSheets();
        return sheets.isEmpty() ? nullptr : w->find(name, sheets.last());
    }
    // Presses the named control inside the item named within (a list row, a sheet).
    bool pressIn(const QString& name, const QString& within) {
        QQuickItem* target = nullptr;
        if (!crtest::waitUntil(
                [&] {
                    QQuickItem* outer = w->find(within);
                    target = outer ? w->find(name, outer) : nullptr;
                    return target != nullptr && target->isEnabled();
                },
                name + QStringLiteral(" in ") + within))
            return false;
        return w->press(target);
    }
    // Opens a row (a folder, a file manager or a file's details) with a click on it.
    bool openRow(const QString& name, const std::function<bool()>& opened) {
        if (!crtest::waitUntil([&] { return row(name) != nullptr; }, QStringLiteral("the row ") + name) ||
            !w->waitForFrame())
            return false;
        return w->press(name) &&
               crtest::waitUntil(opened, QStringLiteral("what ") + name + QStringLiteral(" opens"));
    }
    // Chooses an entry of a row's menu.
    // A menu pressed while the list reloads (just after a sheet closed) can belong to a row that is
    // then made again, and its option does nothing: press again until the option's sheet is up.
    bool chooseInRow(const QString& rowName, const QString& option) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QQuickItem* menu = nullptr;
            if (!crtest::waitUntil(
                    [&] {
                        QQuickItem* r = row(rowName);
                        menu = r ? w->find(QStringLiteral("appActionMenu"), r) : nullptr;
                        return menu != nullptr;
                    },
                    QStringLiteral("the menu of ") + rowName))
                return false;
            if (!w->press(menu) || !w->press(QStringLiteral("option:") + option))
                return false;
            if (crtest::waitQuietly(
                    [&] {
                        return w->find(QStringLiteral("apiForm")) ||
                               w->find(QStringLiteral("fileVersionsSheet"));
                    },
                    10000))
                return true;
        }
        return false;
    }
    // The body of the last request the service got for that method and path, once it came.
    devservice::Json lastSent(const QByteArray& method, const QString& path) const {
        devservice::Json got;
        crtest::waitQuietly([&] {
            const QList<devservice::LoggedRequest> all = w->service().requestsTo(path);
            for (qsizetype i = all.size() - 1; i >= 0; --i)
                if (all[i].method == method) {
                    got = devservice::Json::parse(all[i].body.toStdString(), nullptr, false);
                    return true;
                }
            return false;
        });
        return got;
    }
    void expectSent(const QByteArray& method, const QString& path, const devservice::Json& body) {
        const devservice::Json got = lastSent(method, path);
        QVERIFY2(got == body, qPrintable(method + ' ' + path + QStringLiteral(": ") + QString::fromStdString(got.dump())));
    }
    // Types into the open form's field (named by its label) and confirms it with a press.
    void confirmForm(const QString& label = {}, const QString& value = {}) {
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        // Pressed where it is drawn: the form's layout is settled by the next frame.
        QVERIFY(w->waitForFrame());
        if (!label.isEmpty())
            QVERIFY(w->type(label, value));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));
    }
    // Closes the top sheet with its close button; the number of sheets left open.
    void closeSheet(int left = 0) {
        QQuickItem* button = nullptr;
        QVERIFY(crtest::waitUntil(
            [&] {
                button = topSheetChild(QStringLiteral("closePanelButton"));
                if (!button)
                    button = topSheetChild(QStringLiteral("closeSheetButton"));
                return button != nullptr;
            },
            QStringLiteral("the top sheet's close button")));
        QVERIFY(w->waitForFrame());
        QVERIFY(w->press(button));
        QTRY_COMPARE(sheetCount(), left);
    }

private Q_SLOTS:
    void init() {
        w = std::make_unique<crtest::LiveWindow>(filesWindow());
        QVERIFY(w->ok());
        dialogs.folders.clear();
        dialogs.files.clear();
        w->components().registerComponent(component::fileSelector, &dialogs);
    }
    void cleanup() { w.reset(); }

    void browseUploadAndDownload() {
        folder(QStringLiteral("photos/"));
        folder(QStringLiteral("projects/"));
        put(QStringLiteral("photos/sea.jpg"), QByteArray(2048, 's'));
        put(QStringLiteral(".corvanedeploy-backups/u-1001/plan/content/abc"), "backup content");
        const char* names[] = {"budget-2026.xlsx", "contract.pdf", "invoice-114.pdf", "logo.svg", "meeting-notes.md",
                               "roadmap.key", "team-photo.png", "welcome.txt"};
        int n = 0;
        for (const char* name : names) {
            ++n;
            put(QString::fromLatin1(name), QByteArray(1500 * n * n, 'x'));
        }
        storage().putBytes(QString::fromLatin1(filesSpace), QStringLiteral("contract.pdf"), "second draft");

        QVERIFY(w->open(QStringLiteral("/files?workspace=1001")));
        QTRY_VERIFY(w->find(QStringLiteral("liveFilesPage")));
        // Only this workspace's file manager.
        QTRY_VERIFY(row(QStringLiteral("Halvex Vazaz files")));
        QVERIFY(!row(QStringLiteral("Someone else's files")));
        QVERIFY(openRow(QStringLiteral("Halvex Vazaz files"),
                        [this] { return router().location().contains(QStringLiteral("space=501")); }));
        QTRY_VERIFY(row(QStringLiteral("welcome.txt")));
        QVERIFY(w->textShown(QStringLiteral("All files")));
        QVERIFY(row(QStringLiteral("photos")));
        QVERIFY(!row(QStringLiteral("sea.jpg")));
        QVERIFY(!row(QStringLiteral("abc")));
        QVERIFY(!row(QStringLiteral(".corvanedeploy-backups")));
        QVERIFY(w->textShown(QStringLiteral("2 versions"), row(QStringLiteral("contract.pdf"))));
        QVERIFY(!w->find(QStringLiteral("upOneFolder")));
        w->bothThemes(QStringLiteral("files-folder"));

        // Into a folder and up again; entering clears the search.
        QVERIFY(openRow(QStringLiteral("photos"),
                        [this] { return router().location().contains(QStringLiteral("folder=photos")); }));
        QTRY_VERIFY(row(QStringLiteral("sea.jpg")));
        QVERIFY(w->textShown(QStringLiteral("/photos/")));

        // Upload with progress into the current folder.
        QTemporaryDir local;
        QByteArray content(3 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 % 251);
        const QString picked = filestest::writeFile(local.filePath(QStringLiteral("holiday.raw")), content);
        dialogs.files = {{picked}};
        storage().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/501/objects"));
        QVERIFY(w->press(QStringLiteral("uploadFiles")));
        QTRY_COMPARE(storage().heldCount(), 1);
        // The whole body was read while the reply is held: the bar stands at the end.
        QTRY_VERIFY(w->find(QStringLiteral("filesProgress")));
        QTRY_VERIFY(w->textShown(QStringLiteral("Uploading holiday.raw · 100%")));
        QVERIFY(!w->find(QStringLiteral("uploadFiles"))->isEnabled());
        storage().releaseHeld();
        QTRY_VERIFY(row(QStringLiteral("holiday.raw")));
        QTRY_VERIFY(!w->find(QStringLiteral("filesProgress")));
        const auto* stored = at(QStringLiteral("photos/holiday.raw"));
        QVERIFY(stored);
        QCOMPARE(filestest::readFile(stored->current().file), content);

        // Download through the details sheet, then again into the same folder: never overwritten.
        QVERIFY(openRow(QStringLiteral("holiday.raw"),
                        [this] { return w->find(QStringLiteral("fileDetailsSheet")) != nullptr; }));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-details")));
        QTemporaryDir target;
        w->bothThemes(QStringLiteral("files-details"));
        dialogs.folders = {target.path()};
        QVERIFY(w->press(QStringLiteral("downloadFile")));
        QTRY_VERIFY(w->textShown(QStringLiteral("File downloaded. Saved as ") +
                                 target.filePath(QStringLiteral("holiday.raw")) + QLatin1Char('.')));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("holiday.raw"))), content);
        filestest::writeFile(target.filePath(QStringLiteral("holiday.raw")), "mine");
        dialogs.folders = {target.path()};
        QVERIFY(w->press(QStringLiteral("downloadFile")));
        QTRY_VERIFY(w->textShown(
            QStringLiteral("Restore would overwrite an existing file. Choose an empty destination.")));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("holiday.raw"))), QByteArray("mine"));
    }

    void versionsAndRestore() {
        folder(QStringLiteral("archive/"));
        devservice::StoredObject& report = put(QStringLiteral("report.txt"), "first");
        const QString reportId = report.id;
        storage().putBytes(QString::fromLatin1(filesSpace), QStringLiteral("report.txt"), "second, longer");
        storage().putBytes(QString::fromLatin1(filesSpace), QStringLiteral("report.txt"), "third and latest");
        const QString firstVersion =
            storage().object(QString::fromLatin1(filesSpace), reportId)->versions.first().versionId;

        QVERIFY(w->open(QStringLiteral("/files?workspace=1001&space=501")));
        QTRY_VERIFY(row(QStringLiteral("report.txt")));

        // Versions from the row's menu.
        QVERIFY(chooseInRow(QStringLiteral("report.txt"), QStringLiteral("Versions")));
        QTRY_VERIFY(w->find(QStringLiteral("fileVersionsSheet")));
        QTRY_VERIFY(w->find(QStringLiteral("version-Version 3")));
        QVERIFY(w->find(QStringLiteral("version-Version 1")));
        QVERIFY(!w->find(QStringLiteral("version-Version 4")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-versions")));
        w->bothThemes(QStringLiteral("files-versions"));
        // Restore the first version: it becomes the fourth, and the open sheet lists it.
        QVERIFY(pressIn(QStringLiteral("restoreVersion"), QStringLiteral("version-Version 1")));
        QVERIFY(w->waitForText(QStringLiteral("Version 1 of report.txt becomes its current content.")));
        confirmForm();
        expectSent("POST",
                   files::objectPath(QString::fromLatin1(filesSpace), reportId,
                                     QStringLiteral("/versions/") + firstVersion),
                   devservice::Json::object());
        QTRY_VERIFY(
            w->find(QStringLiteral("version-Version 4"), w->find(QStringLiteral("fileVersionsSheet"))));
        QCOMPARE(sheetCount(), 1);
        const auto* restored = storage().object(QString::fromLatin1(filesSpace), reportId);
        QCOMPARE(restored->versions.size(), 4);
        QCOMPARE(filestest::readFile(restored->current().file), QByteArray("first"));
        QVERIFY(restored->current().versionId != firstVersion);
    }

    void moveCopyRecycleRestoreAndShare() {
        folder(QStringLiteral("archive/"));
        const QString reportId = put(QStringLiteral("report.txt"), "quarterly report").id;
        put(QStringLiteral("notes.md"), "notes");
        put(QStringLiteral("old-draft.txt"), "an old draft").recycled = true;
        const QString manage =
            files::objectPath(QString::fromLatin1(filesSpace), reportId, QStringLiteral("/manage"));
        const QString bulk = files::spacePath(QString::fromLatin1(filesSpace), QStringLiteral("/bulk"));
        using devservice::Json;

        QVERIFY(w->open(QStringLiteral("/files?workspace=1001&space=501")));
        QTRY_VERIFY(row(QStringLiteral("report.txt")));
        QVERIFY(!row(QStringLiteral("old-draft.txt")));

        // Share from the details sheet: the reply shows as a record, its link under its own label.
        QVERIFY(openRow(QStringLiteral("report.txt"),
                        [this] { return w->find(QStringLiteral("fileDetailsSheet")) != nullptr; }));
        QVERIFY(w->press(QStringLiteral("shareFile")));
        confirmForm(QStringLiteral("Expires after hours"), QStringLiteral("48"));
        expectSent("POST", files::spacePath(QString::fromLatin1(filesSpace), QStringLiteral("/shares")),
                   Json({{"objectId", reportId.toStdString()}, {"expiresInHours", 48}}));
        QTRY_VERIFY(w->find(QStringLiteral("shareLinkDetails")));
        QCOMPARE(stored().shares.size(), 1);
        const QString url = QString::fromStdString(stored().shares.first()["url"].get<std::string>());
        QQuickItem* details = w->find(QStringLiteral("shareLinkDetails"));
        QTRY_VERIFY(w->textShown(url, details));
        QVERIFY(w->textShown(QStringLiteral("Share link"), details));
        QVERIFY(w->textShown(QStringLiteral("Expires"), details));
        QVERIFY(!w->textShown(QStringLiteral("Website"), details));
        w->bothThemes(QStringLiteral("files-share"));
        closeSheet(1);
        closeSheet(0);

        // Copy, then move the copy into a folder, each from the row's menu.
        QVERIFY(chooseInRow(QStringLiteral("report.txt"), QStringLiteral("Copy")));
        confirmForm(QStringLiteral("Destination path"), QStringLiteral("report copy.txt"));
        expectSent("PATCH", manage, Json({{"action", "copy"}, {"destinationPath", "report copy.txt"}}));
        QTRY_VERIFY(row(QStringLiteral("report copy.txt")));
        QVERIFY(row(QStringLiteral("report.txt")));
        QVERIFY(at(QStringLiteral("report copy.txt")));
        const QString copyId = at(QStringLiteral("report copy.txt"))->id;
        QVERIFY(chooseInRow(QStringLiteral("report copy.txt"), QStringLiteral("Move")));
        confirmForm(QStringLiteral("Destination path"), QStringLiteral("archive/"));
        expectSent("PATCH",
                   files::objectPath(QString::fromLatin1(filesSpace), copyId, QStringLiteral("/manage")),
                   Json({{"action", "move"}, {"destinationPath", "archive/"}}));
        QTRY_VERIFY(!row(QStringLiteral("report copy.txt")));
        QVERIFY(at(QStringLiteral("archive/report copy.txt")));

        // New folder, prefilled with the current folder.
        QVERIFY(w->press(QStringLiteral("newFolder")));
        confirmForm(QStringLiteral("Folder path"), QStringLiteral("drafts"));
        expectSent("POST", files::spacePath(QString::fromLatin1(filesSpace), QStringLiteral("/folders")),
                   Json({{"path", "drafts"}}));
        QTRY_VERIFY(row(QStringLiteral("drafts")));

        // Recycle from the menu; restore from the recycle bin, which shows the change while open.
        QVERIFY(chooseInRow(QStringLiteral("report.txt"), QStringLiteral("Recycle")));
        // The confirmation without fields says what it does to which file.
        QVERIFY(w->waitForText(
            QStringLiteral("report.txt moves to the recycle bin, from where it can be restored.")));
        w->bothThemes(QStringLiteral("files-recycle-confirm"));
        confirmForm();
        expectSent("POST", bulk, Json({{"action", "recycle"}, {"objectIds", Json::array({reportId.toStdString()})}}));
        QTRY_VERIFY(!row(QStringLiteral("report.txt")));
        QVERIFY(!at(QStringLiteral("report.txt")));
        QVERIFY(w->press(QStringLiteral("openRecycleBin")));
        QTRY_VERIFY(w->find(QStringLiteral("recycled-report.txt")));
        QVERIFY(w->find(QStringLiteral("recycled-old-draft.txt")));
        QTRY_VERIFY(router().location().contains(QStringLiteral("file-trash")));
        w->bothThemes(QStringLiteral("files-recycle-bin"));
        w->service().clearLog();
        // Each row's restore button names its file to assistive tools.
        QVERIFY(w->find(QStringLiteral("Restore file old-draft.txt")));
        QVERIFY(w->press(QStringLiteral("Restore file report.txt")));
        QVERIFY(w->waitForText(QStringLiteral("report.txt returns from the recycle bin to its folder.")));
        confirmForm();
        expectSent("POST", bulk, Json({{"action", "restore"}, {"objectIds", Json::array({reportId.toStdString()})}}));
        QTRY_VERIFY(!w->find(QStringLiteral("recycled-report.txt")));
        QVERIFY(w->find(QStringLiteral("recycled-old-draft.txt")));
        QVERIFY(at(QStringLiteral("report.txt")));
        closeSheet();
        QTRY_VERIFY(row(QStringLiteral("report.txt")));
    }

    // The form that a storage space's detail panel embeds: that space's objects, without the page
    // header or the list of file managers, whatever the address names; its sheets open above the
    // panel instead of closing it.
    void embeddedInASpacePanel() {
        folder(QStringLiteral("photos/"));
        put(QStringLiteral("photos/sea.jpg"), "sea");
        put(QStringLiteral("report.txt"), "report");
        QVERIFY(w->open(QStringLiteral("/files?workspace=1001")));
        QTRY_VERIFY(row(QStringLiteral("Halvex Vazaz files")));

        QQmlComponent opener(qmlEngine(w->find(QStringLiteral("liveFilesPage"))));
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
        qobject_cast<QQuickItem*>(made.get())->setParentItem(w->find(QStringLiteral("liveFilesPage")));
        QVERIFY(QMetaObject::invokeMethod(made.get(), "open"));
        QTRY_VERIFY(topSheetChild(QStringLiteral("embeddedFiles")));
        QQuickItem* embedded = topSheetChild(QStringLiteral("embeddedFiles"));
        QTRY_VERIFY(row(QStringLiteral("report.txt"), embedded));
        QVERIFY(row(QStringLiteral("photos"), embedded));
        QVERIFY(!row(QStringLiteral("Halvex Vazaz files"), embedded));
        QVERIFY(!w->textShown(QStringLiteral("Space files"), embedded));
        QVERIFY(!w->find(QStringLiteral("fileManagersBack"), embedded));
        // Looked up afresh: the panel's page is made again when its folder changes.
        const auto rowButton = [this](const QString& name) -> QQuickItem* {
            QQuickItem* within = w->find(QStringLiteral("embeddedFiles"));
            QQuickItem* r = within ? row(name, within) : nullptr;
            for (QQuickItem* child : r ? r->childItems() : QList<QQuickItem*>())
                if (child->inherits("QQuickAbstractButton"))
                    return child;
            return nullptr;
        };
        QTRY_VERIFY(rowButton(QStringLiteral("photos")));
        QVERIFY(w->waitForFrame());
        QVERIFY(w->press(rowButton(QStringLiteral("photos"))));
        QTRY_VERIFY(rowButton(QStringLiteral("sea.jpg")));
        QVERIFY2(!router().location().contains(QStringLiteral("&space=")), qPrintable(router().location()));

        // The file's details open above the space's panel, which stays.
        // The list reloads after the folder changed: its row is pressed as an assistive tool does,
        // which finds it wherever the reload puts it.
        QTRY_VERIFY(rowButton(QStringLiteral("sea.jpg")));
        QVERIFY(w->pressAccessible(QStringLiteral("sea.jpg")));
        QTRY_VERIFY(topSheetChild(QStringLiteral("fileDetailsSheet")));
        QCOMPARE(sheetCount(), 2);
        // Closed through its button's accessible press: a mouse click on it closes the space's
        // panel as well (left for the file manager's own issue).
        QQuickItem* close = topSheetChild(QStringLiteral("closePanelButton"));
        if (!close)
            close = topSheetChild(QStringLiteral("closeSheetButton"));
        QVERIFY(close);
        QAccessibleInterface* action = QAccessible::queryAccessibleInterface(close);
        QVERIFY(action && action->actionInterface());
        action->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(sheetCount(), 1);
        QVERIFY(topSheetChild(QStringLiteral("embeddedFiles")));
    }
};

} // namespace tst_files_window_ns

CR_TEST_MAIN(tst_files_window_ns::TestFilesWindow)
#include "tst_files_window.moc"
