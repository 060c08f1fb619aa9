// The file manager's state against the local service: what a folder lists, hostile names that must
// never name another resource, uploads that stop at the first refusal, downloads that never
// overwrite, one action at a time, and opening the workspace's file manager.

#include "features/files/live_files_page.h"
#include "files_fixture.h"

#include "core/api/api_failure.h"
#include "kit/api_form.h"

#include <QTemporaryDir>

using namespace cr;
using filestest::Fixture;

namespace {

// Builds a reply row with an id and a name only. It lists no size, so downloads that start from it
// give downloadTask nothing to hold the received bytes against; downloadMatchesListedSize adds
// sizeBytes itself.
Json row(const QString& id, const QString& displayName) {
    return Json{{"id", id.toStdString()}, {"displayName", displayName.toStdString()}};
}

// The paths of every logged request, as sent.
QStringList rawPaths(const devservice::DevService& service) {
    // Holds the paths in the order of the log and without their query strings, which the log keeps
    // apart as rawQuery. Tests call clearLog first, so an empty list here means that the action
    // under test sent nothing.
    QStringList out;
    for (const auto& r : service.requestLog())
        out << r.rawPath;
    return out;
}

} // namespace

// Every test builds its own Fixture and LiveFilesPageState, so no test sees the stored objects,
// log or error text of another. The state needs setScope before its first action. Actions come
// back as tasks, and crtest::wait runs one to its end and hands over its result: a bool for
// uploads and downloads, a space id for opening the manager.
class TestLiveFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows with the folder to open and the object paths expected in it, in reply order. The folder
    // is a path prefix ending in a slash, and the empty string stands for the top.
    void folderListing_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("listed");
        // Of the eight objects in the reply, a/x.txt, a/b and a/b/y.txt lie deeper than the top
        // and drop out. The backup folder stands at the top just as a/ does, yet it must not be
        // listed.
        QTest::newRow("top") << QString() << QStringList{"a/", "c.txt", "d"};
        // The folder's own object (a/) is no entry of the folder: opened, it would lead back here.
        QTest::newRow("a, without its own object") << QStringLiteral("a/") << QStringList{"a/x.txt", "a/b"};
        // The object a/b and the prefix a/b/ exist side by side. The trailing slash alone tells
        // them apart: a/b is an entry of a/, while a/b/y.txt is listed only once a/b/ is opened.
        QTest::newRow("a/b") << QStringLiteral("a/b/") << QStringList{"a/b/y.txt"};
        // Asking for the backup area by its exact path lists nothing either: its own object is no
        // entry, and u/p/x lies further down.
        QTest::newRow("backup area") << QStringLiteral(".corvanedeploy-backups/") << QStringList{};
    }
    void folderListing() {
        QFETCH(QString, folder);
        QFETCH(QStringList, listed);
        Json reply = Json::array();
        // One flat reply serves all the rows, as folderRows has to work out the levels from the
        // paths alone. The comparison below includes order, so moving a path here changes the
        // expected lists too.
        for (const char* path : {"a/", "a/x.txt", "a/b", "a/b/y.txt", "c.txt", "d", ".corvanedeploy-backups/u/p/x",
                                 ".corvanedeploy-backups/"})
            reply.push_back({{"id", path}, {"objectPath", path}});
        QStringList got;
        for (const Json& r : files::folderRows(reply, folder))
            got << files::member(r, "objectPath");
        QCOMPARE(got, listed);
    }

    void folderSteps() {
        QCOMPARE(files::folderOf(QStringLiteral("a/b")), QStringLiteral("a/b/"));
        // A path that already ends in a slash comes back unchanged, so folderOf may be applied
        // twice without harm.
        QCOMPARE(files::folderOf(QStringLiteral("a/b/")), QStringLiteral("a/b/"));
        QCOMPARE(files::parentFolder(QStringLiteral("a/b/")), QStringLiteral("a/"));
        // The parent of a first-level folder is the empty string, the same value that
        // folderListing uses for the top.
        QCOMPARE(files::parentFolder(QStringLiteral("a/")), QString());
        // A row without a versionCount is shown as having one version, not zero.
        QCOMPARE(files::versionText(Json::object()), QStringLiteral("1 version"));
        QCOMPARE(files::versionText(Json{{"versionCount", 2}}), QStringLiteral("2 versions"));
        // A size may arrive as text with blanks around it. Text that is no number counts as 0
        // instead of raising an error, as the next check shows.
        QCOMPARE(files::sizeOf(Json{{"sizeBytes", " 12.5 "}}), 12.5);
        QCOMPARE(files::sizeOf(Json{{"sizeBytes", "many"}}), 0.0);
    }

    // An object id from a reply goes into a path as one segment: either it names exactly that
    // object, or nothing is sent at all.
    void hostileIdsStayInTheirSegment_data() {
        // Rows with an object id and whether a request may leave. Ids that change the path's
        // structure even when they stand as one segment are refused; ids that only need
        // percent-encoding must go through.
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("sent");
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("CR LF") << QStringLiteral("x\r\nGET /other") << false;
        // The + binds tighter than <<, so the NUL joins the id before the row takes it, and the id
        // is two characters long.
        QTest::newRow("NUL") << QStringLiteral("x") + QChar(0) << false;
        QTest::newRow("very long") << QString(600, QLatin1Char('x')) << false;
        QTest::newRow("query") << QStringLiteral("?x") << true;
        QTest::newRow("fragment") << QStringLiteral("#x") << true;
        // This id looks encoded already, so its percent signs have to be encoded again, giving %25
        // for each. Sent as it stands, one decoding would turn it into "..", the parent segment.
        QTest::newRow("percent") << QStringLiteral("%2e%2e") << true;
        QTest::newRow("non-ASCII") << QStringLiteral("f\u00e4ll-\u6587\u4ef6") << true;
        // Together with the 600-character row this brackets the length limit: 512 characters are
        // still accepted, 600 are not.
        QTest::newRow("long but allowed") << QString(512, QLatin1Char('y')) << true;
    }
    void hostileIdsStayInTheirSegment() {
        QFETCH(QString, id);
        QFETCH(bool, sent);
        Fixture f;
        devservice::StoredObject& object = f.put(QStringLiteral("report.txt"), "content");
        // Puts the hostile id on the stored object, so that the service can answer for exactly
        // this id. The accepted rows then get real content back instead of a not-found reply.
        object.id = id;
        // A second object with other content: a request that landed on the wrong object would fail
        // the content check below.
        f.put(QStringLiteral("other.txt"), "other");
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        QTemporaryDir target;
        // The folder that the picker will answer with. Without it the picker counts as cancelled
        // and downloadTask would return false for that reason, which would hide whether the id was
        // refused.
        f.dialogs.folders = {target.path()};
        f.service->clearLog();

        const bool done = crtest::wait(state.downloadTask(Fixture::space, row(id, QStringLiteral("report.txt")), {}));
        QCOMPARE(done, sent);
        if (!sent) {
            QCOMPARE(state.error(), failure::invalidPath);
            QVERIFY(rawPaths(*f.service).isEmpty());
            // The path builder refuses by returning an empty path. A caller has to test for that
            // before it sends a request.
            QVERIFY(state.objectApi(Fixture::space, id).isEmpty());
            return;
        }
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("report.txt"))), QByteArray("content"));
        const QStringList paths = rawPaths(*f.service);
        QCOMPARE(paths.size(), 1);
        // The split is done on the path before decoding, so a slash that slipped through from the
        // id would show up as an extra segment. The leading slash makes the first segment empty,
        // which is why eight names give nine segments.
        const QStringList segments = paths.first().split(QLatin1Char('/'));
        QCOMPARE(segments.size(), 9); // "", api, v1, storage, spaces, 501, objects, <id>, download
        // Decoding once must give back the id character for character. For "?x" the segment
        // carries the question mark as %3F; an id encoded twice or not at all would differ here.
        QCOMPARE(QUrl::fromPercentEncoding(segments[7].toLatin1()), id);
        QCOMPARE(segments[8], QStringLiteral("download"));
        // An unencoded question mark would have ended the path and moved the rest of the id into
        // the query.
        QVERIFY(f.service->requestLog().first().rawQuery.isEmpty());
    }

    // Space ids (from the address) and version ids take the same road.
    void hostileSpaceAndVersionIds() {
        Fixture f;
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        QVERIFY(state.spaceApi(QStringLiteral(".."), QStringLiteral("/objects")).isEmpty());
        // A number followed by more path is refused as a whole; it is not cut down to 501.
        QVERIFY(state.spaceApi(QStringLiteral("501/objects/x"), {}).isEmpty());
        // Only the id is encoded. The second argument is appended as it stands, so its slash stays
        // a separator.
        QCOMPARE(state.spaceApi(QStringLiteral("5?01"), QStringLiteral("/objects")),
                 QStringLiteral("/api/v1/storage/spaces/5%3F01/objects"));
        QVERIFY(state.versionApi(Fixture::space, QStringLiteral("id"), QStringLiteral("../../x")).isEmpty());
        QCOMPARE(state.versionApi(Fixture::space, QStringLiteral("id"), QStringLiteral("v#1")),
                 QStringLiteral("/api/v1/storage/spaces/501/objects/id/versions/v%231"));

        QTemporaryDir target;
        // A folder is ready for the picker, so the two refusals below cannot be mistaken for a
        // cancelled picker.
        f.dialogs.folders = {target.path()};
        f.service->clearLog();
        // The first download has a bad space id, the second a good space and object with a bad
        // version id. The error text is read after the second; the first is judged by its result
        // and by the empty log.
        QVERIFY(!crtest::wait(state.downloadTask(QStringLiteral(".."), row(QStringLiteral("x"), QStringLiteral("a")), {})));
        QVERIFY(!crtest::wait(state.downloadTask(Fixture::space, row(QStringLiteral("x"), QStringLiteral("a")),
                                                 QStringLiteral("v/../../other"))));
        QCOMPARE(state.error(), failure::invalidPath);
        QVERIFY(rawPaths(*f.service).isEmpty());
    }

    // Upload names: the file-name part of the local path, in a header that never carries a line
    // break; the object lands exactly at folder + name.
    void uploadNames_data() {
        // Rows with a target folder, a local file name and whether the upload may be sent.
        // Characters with a meaning in URLs are fine here, because the object's path travels in a
        // header and not in the address.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("plain") << QStringLiteral("docs/") << QStringLiteral("notes.txt") << true;
        QTest::newRow("query") << QString() << QStringLiteral("?x") << true;
        QTest::newRow("fragment") << QStringLiteral("a/") << QStringLiteral("#x") << true;
        // Where a backslash is an ordinary character of a file name, the name must not be cut at
        // it: the object is called C:\temp\x.txt in full.
        QTest::newRow("backslash kept in the name") << QString() << QStringLiteral("C:\\temp\\x.txt") << true;
        QTest::newRow("non-ASCII") << QString() << QStringLiteral("\u00e9t\u00e9 \u6587\u4ef6.txt") << true;
        QTest::newRow("very long") << QString() << QString(200, QLatin1Char('n')) << true;
        // In a raw header the line feed would end the value and start a second header, x-evil. The
        // name is therefore refused and not altered.
        QTest::newRow("LF in the name") << QString() << QStringLiteral("a\nx-evil: 1") << false;
        QTest::newRow("CR in the name") << QString() << QStringLiteral("a\rb") << false;
        // The file name is harmless here. The header carries folder and name together, so the
        // folder needs the same check.
        QTest::newRow("CR LF in the folder") << QStringLiteral("a\r\nx: y/") << QStringLiteral("n.txt") << false;
    }
    void uploadNames() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, sent);
        Fixture f;
        QTemporaryDir local;
        const QString path = filestest::writeFile(local.filePath(name), "bytes of " + name.toUtf8());
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        f.service->clearLog();
        const bool done = crtest::wait(state.uploadFiles(Fixture::space, folder, {path}));
        QCOMPARE(done, sent);
        if (!sent) {
            // The refusal comes before sending: the log is empty, and the error is the page's own
            // text for a bad name.
            QCOMPARE(state.error(), files::badFileName);
            QVERIFY(rawPaths(*f.service).isEmpty());
            return;
        }
        const auto log = f.service->requestLog();
        QCOMPARE(log.size(), 1);
        // The address is the same for all the names; it never contains the name itself.
        QCOMPARE(log.first().rawPath, QStringLiteral("/api/v1/storage/spaces/501/objects"));
        // The header holds UTF-8 bytes of folder and name joined without a separator: "docs/" and
        // "notes.txt" give docs/notes.txt. The folder must bring its own trailing slash.
        QCOMPARE(QString::fromUtf8(log.first().headers.value("x-corvanedeploy-object-path")), folder + name);
        // The directory on the user's machine must not reach the service.
        QVERIFY(!QString::fromUtf8(log.first().headers.value("x-corvanedeploy-object-path")).contains(local.path()));
        QVERIFY(f.at(folder + name));
    }

    void uploadStopsAtTheFirstRefusal() {
        Fixture f;
        // With a limit of 100 bytes, one.txt (5 bytes) passes and two.bin (500 bytes) is refused.
        // The 5 bytes of three.txt would pass too, so its absence shows that the loop stopped.
        f.storage_().maxUploadBytes = 100;
        QTemporaryDir local;
        const QStringList paths{filestest::writeFile(local.filePath(QStringLiteral("one.txt")), "first"),
                                filestest::writeFile(local.filePath(QStringLiteral("two.bin")), QByteArray(500, 'x')),
                                filestest::writeFile(local.filePath(QStringLiteral("three.txt")), "third")};
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        QVERIFY(!crtest::wait(state.uploadFiles(Fixture::space, QString(), paths)));
        QCOMPARE(state.error(), QStringLiteral("This file is too large for this action."));
        // Files sent before the refusal stay on the service; nothing is rolled back.
        QVERIFY(f.at(QStringLiteral("one.txt")));
        QVERIFY(!f.at(QStringLiteral("two.bin")));
        QVERIFY(!f.at(QStringLiteral("three.txt")));
        // Two requests: the accepted one and the refused one. A third would mean that the upload
        // went on after the refusal.
        QCOMPARE(f.service->requestsTo(QStringLiteral("/api/v1/storage/spaces/501/objects")).size(), 2);
        // A failed action has to clear busy and set progress back to -1, its value at rest. A
        // state left busy would turn down the next action.
        QVERIFY(!state.busy());
        QCOMPARE(state.progress(), -1.0);
    }

    void downloadNeverOverwrites() {
        Fixture f;
        devservice::StoredObject& object = f.put(QStringLiteral("report.txt"), "version one");
        f.storage_().putBytes(Fixture::space, QStringLiteral("report.txt"), "version two");
        // The versions are kept oldest first, so the first entry is "version one" although a
        // second put has followed. The download into the empty folder at the end confirms it.
        const QString firstVersion = object.versions.first().versionId;
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        QTemporaryDir target;

        // Cancelled picker: nothing written, no message.
        QVERIFY(!crtest::wait(state.downloadTask(Fixture::space, row(object.id, QStringLiteral("report.txt")), {})));
        QVERIFY(state.error().isEmpty());
        QVERIFY(QDir(target.path()).isEmpty());

        f.dialogs.folders = {target.path()};
        QVERIFY(crtest::wait(state.downloadTask(Fixture::space, row(object.id, QStringLiteral("report.txt")), {})));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("report.txt"))), QByteArray("version two"));

        // An older version has the same name: refused, the file kept, no partial file left.
        f.dialogs.folders = {target.path()};
        QVERIFY(!crtest::wait(
            state.downloadTask(Fixture::space, row(object.id, QStringLiteral("report.txt")), firstVersion)));
        QCOMPARE(state.error(), QStringLiteral("Restore would overwrite an existing file. Choose an empty destination."));
        QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("report.txt"))), QByteArray("version two"));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.txt")});

        // The same version that was refused above goes through in a fresh folder, so the refusal
        // was about the existing file and not about the version.
        QTemporaryDir empty;
        f.dialogs.folders = {empty.path()};
        QVERIFY(crtest::wait(
            state.downloadTask(Fixture::space, row(object.id, QStringLiteral("report.txt")), firstVersion)));
        QCOMPARE(filestest::readFile(empty.filePath(QStringLiteral("report.txt"))), QByteArray("version one"));
        // A successful action also clears the error that the refused one left.
        QVERIFY(state.error().isEmpty());
    }

    // A download must come to the size that its row lists (the object's, or the version's): one
    // that does not never takes the file's name and leaves no partial file.
    void downloadMatchesListedSize_data() {
        QTest::addColumn<bool>("version");
        QTest::addColumn<int>("listedOff"); // bytes the listing is off by
        QTest::addColumn<QString>("message");
        QTest::newRow("as listed") << false << 0 << QString();
        QTest::newRow("listed larger") << false << 1 << failure::downloadInterrupted;
        // A listing that is too small fails as well, so the sizes must be equal; receiving at
        // least the listed number of bytes is not enough.
        QTest::newRow("listed smaller") << false << -1 << failure::downloadInterrupted;
        QTest::newRow("version as listed") << true << 0 << QString();
        // The version has 5 bytes and is listed with 5 + 9 = 14, which is the size of the current
        // content.
        QTest::newRow("version listed larger") << true << 9 << failure::downloadInterrupted;
    }

    void downloadMatchesListedSize() {
        QFETCH(bool, version);
        QFETCH(int, listedOff);
        QFETCH(QString, message);
        Fixture f;
        devservice::StoredObject& object = f.put(QStringLiteral("report.txt"), "first");
        f.storage_().putBytes(Fixture::space, QStringLiteral("report.txt"), "second, longer");
        const QString firstVersion = object.versions.first().versionId;
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        QTemporaryDir target;
        Json listed = row(object.id, QStringLiteral("report.txt"));
        // "second, longer" has 14 bytes and "first" has 5. In the version rows the object's own
        // row stays at the correct 14, so a 5-byte download that succeeds there must have been
        // compared with the version's row.
        listed["sizeBytes"] = 14 + (version ? 0 : listedOff);
        const Json versionRow{{"id", firstVersion.toStdString()}, {"sizeBytes", 5 + listedOff}};
        f.dialogs.folders = {target.path()};
        const bool done = crtest::wait(state.downloadTask(
            Fixture::space, listed, version ? firstVersion : QString(), version ? versionRow : Json()));
        if (message.isEmpty()) {
            QVERIFY2(done, qPrintable(state.error()));
            QCOMPARE(filestest::readFile(target.filePath(QStringLiteral("report.txt"))),
                     QByteArray(version ? "first" : "second, longer"));
            return;
        }
        QVERIFY(!done);
        QCOMPARE(state.error(), message);
        QCOMPARE(QDir(target.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void oneActionAtATime() {
        Fixture f;
        QTemporaryDir local;
        const QString path = filestest::writeFile(local.filePath(QStringLiteral("held.txt")), "held");
        // Makes the service keep back its answer to the next upload, so the first action is still
        // running for as long as the test needs.
        f.storage_().holdNext("PUT", QStringLiteral("/api/v1/storage/spaces/501/objects"));
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        // The task runs without being waited for, and the variable keeps it until the wait at the
        // end.
        auto first = state.uploadFiles(Fixture::space, QString(), {path});
        // Keeps the event loop turning until the upload has reached the service. From then on the
        // state is surely in the middle of an action.
        QTRY_COMPARE(f.storage_().heldCount(), 1);
        QVERIFY(state.busy());
        // A second action while one runs does nothing at all.
        f.dialogs.folders = {local.path()};
        QVERIFY(!crtest::wait(state.downloadTask(Fixture::space, row(QStringLiteral("x"), QStringLiteral("x")), {})));
        // The second action was turned down before the folder picker opened, although a folder was
        // ready for it.
        QCOMPARE(f.dialogs.asked, 0);
        // The release has to come before the wait, as the upload cannot finish while its answer is
        // held. Its success then shows that the second call did not disturb it.
        f.storage_().releaseHeld();
        QVERIFY(crtest::wait(std::move(first)));
        QVERIFY(!state.busy());
    }

    // The forms of the page, on the paths and with the bodies that the page gives them.
    void formsMoveCopyRecycleRestoreShare() {
        Fixture f;
        // The id survives a move and a recycle, so the one manage path and this id serve for the
        // whole sequence below.
        const QString id = f.put(QStringLiteral("report.txt"), "report").id;
        // Fills a form, sends it and returns its error text, where an empty string means success.
        // The defaults supply the fixed part of the body, such as the action, and the texts stand
        // for what a user types. The error is copied out before the form is released.
        const auto submit = [&](QString path, QString method, QList<InputSpec> fields, Json defaults,
                                QHash<QString, QString> texts) {
            ApiFormConfig config;
            config.path = path;
            config.method = method;
            config.fields = fields;
            config.defaults = defaults;
            auto* form = new ApiFormState(f.scope.get(), config);
            for (auto it = texts.begin(); it != texts.end(); ++it)
                form->setText(it.key(), it.value());
            crtest::wait(form->submit());
            const QString error = form->errorText();
            form->deleteLater();
            return error;
        };
        const QString manage = files::objectPath(Fixture::space, id, QStringLiteral("/manage"));
        const QString bulk = files::spacePath(Fixture::space, QStringLiteral("/bulk"));
        QCOMPARE(submit(files::spacePath(Fixture::space, QStringLiteral("/folders")), QStringLiteral("POST"),
                        {InputSpec::text(QStringLiteral("path"), QStringLiteral("Folder path"))}, Json::object(),
                        {{QStringLiteral("path"), QStringLiteral("archive")}}),
                 QString());
        // The folder was typed as "archive", without a slash, and is stored as archive/ and marked
        // as a folder.
        QVERIFY(f.at(QStringLiteral("archive/")) && f.at(QStringLiteral("archive/"))->isFolder);
        QCOMPARE(submit(manage, QStringLiteral("PATCH"), {InputSpec::text(QStringLiteral("destinationPath"), {})},
                        Json{{"action", "copy"}}, {{QStringLiteral("destinationPath"), QStringLiteral("copy.txt")}}),
                 QString());
        QVERIFY(f.at(QStringLiteral("copy.txt")) && f.at(QStringLiteral("report.txt")));
        // A destination that ends in a slash is a folder: the object moves into it under its own
        // name, to archive/report.txt.
        QCOMPARE(submit(manage, QStringLiteral("PATCH"), {InputSpec::text(QStringLiteral("destinationPath"), {})},
                        Json{{"action", "move"}}, {{QStringLiteral("destinationPath"), QStringLiteral("archive/")}}),
                 QString());
        QVERIFY(f.at(QStringLiteral("archive/report.txt")) && !f.at(QStringLiteral("report.txt")));
        // Moving onto an existing object is refused and changes nothing.
        QVERIFY(!submit(manage, QStringLiteral("PATCH"), {InputSpec::text(QStringLiteral("destinationPath"), {})},
                        Json{{"action", "move"}}, {{QStringLiteral("destinationPath"), QStringLiteral("copy.txt")}})
                     .isEmpty());
        QVERIFY(f.at(QStringLiteral("archive/report.txt")));

        // Bulk actions have no fields to fill; the action and the list of ids come from the
        // defaults alone.
        QCOMPARE(submit(bulk, QStringLiteral("POST"), {}, Json{{"action", "recycle"}, {"objectIds", Json::array({id.toStdString()})}}, {}),
                 QString());
        QVERIFY(!f.at(QStringLiteral("archive/report.txt")));
        const ApiReply recycled = crtest::wait(
            f.client->request(QStringLiteral("GET"), files::spacePath(Fixture::space, QStringLiteral("/objects?status=recycled"))));
        QCOMPARE(recycled.data.size(), size_t(1));
        // Restoring by id brings the object back to the path it had when it was recycled.
        QCOMPARE(submit(bulk, QStringLiteral("POST"), {}, Json{{"action", "restore"}, {"objectIds", Json::array({id.toStdString()})}}, {}),
                 QString());
        QVERIFY(f.at(QStringLiteral("archive/report.txt")));

        // Nothing is typed into this field, so the form goes out with what the spec itself
        // provides.
        InputSpec hours = InputSpec::text(QStringLiteral("expiresInHours"), QStringLiteral("Expires after hours"),
                                          QStringLiteral("24"));
        hours.number = true;
        QCOMPARE(submit(files::spacePath(Fixture::space, QStringLiteral("/shares")), QStringLiteral("POST"), {hours},
                        Json{{"objectId", id.toStdString()}}, {}),
                 QString());
        QCOMPARE(f.stored().shares.size(), 1);
        QCOMPARE(f.stored().shares.first()["objectId"].get<std::string>(), id.toStdString());
    }

    void openingTheFileManager() {
        Fixture f;
        LiveFilesPageState state;
        state.setScope(f.scope.get());
        QCOMPARE(state.workspace(), Fixture::workspace);
        // The task returns the id of the space it opened. An empty id means failure, with the
        // reason in error(), as the second call shows.
        const QString space = crtest::wait(state.openManagerTask(Json{{"publicId", "1001"}, {"label", "Files"}}));
        QCOMPARE(space, Fixture::space);
        QVERIFY(state.error().isEmpty());
        // A workspace that is not a number is refused by the service; the page shows its message.
        QVERIFY(crtest::wait(state.openManagerTask(Json{{"publicId", "abc"}})).isEmpty());
        QCOMPARE(state.error(), QStringLiteral("Check the entered details and try again."));
    }
};

// Supplies the program's main. The moc include after it is needed because the Q_OBJECT class is
// declared in a .cpp file; without it the class has no meta-object to link with.
CR_TEST_MAIN(TestLiveFiles)
#include "tst_live_files.moc"
