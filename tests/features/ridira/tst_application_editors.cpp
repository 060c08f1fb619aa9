// An application's editors against the local service: the environment editor's replace body, its
// failed load and its close on another account or workspace; the settings form's body over every
// value kind; the deployment log's tail; the backup download into a new file.
#include "area_applications.h"
#include "area_auth.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/ridira/application_editors.h"
#include "features/ridira/resource_catalog.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace cr;
using ridira::Json;

namespace {

// The folder picker: each pick runs the hook (if any), then answers the next queued folder.
class QueuedFolders : public FileSelector {
    Q_OBJECT
public:
    // Answers in pick order. A nullopt entry stands for a closed picker, and an empty queue
    // answers the same way, so a test that wants a cancelled pick simply queues nothing.
    QList<std::optional<QString>> folders;
    // Called on the test's own thread while the download waits for its folder, so a test can
    // change the session at exactly that moment.
    std::function<void()> beforeAnswer;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        if (beforeAnswer)
            beforeAnswer();
        // takeFirst() uses the entry up, so each start() that should reach a folder needs its own
        // entry, even when the folder is the same.
        co_return folders.isEmpty() ? std::nullopt : folders.takeFirst();
    }
    // Only folder picks matter to these tests; the other two pickers answer as if the user had
    // closed them.
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

// Builds the expected download from the same per-index byte function the service area exposes, so
// a wrong, missing or shifted chunk shows up in a plain comparison. The buffer starts
// uninitialized; the loop has to write every index.
QByteArray artifact(qint64 size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = devservice::ApplicationsArea::artifactByte(i);
    return out;
}

} // namespace

// Fixture for the editor, form and download tests. Service, client, notice queue and provider
// scope are made anew for each test, while the picker and the component registry live for the
// whole run. Tests drive the state objects directly through the scope, then compare what the
// service logged with what the state object reports.
class TestApplicationEditors : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    // Declared before the registry, which is given a pointer to it, so the registry is destroyed
    // first.
    QueuedFolders folders;
    NativeComponents components;
    std::unique_ptr<ProviderScope> scope;
    // Names workspace 1001, the one signIn() makes active.
    const QString app = QStringLiteral("/api/v1/workspaces/1001/applications/app_web");

    // Refers into the current service, so it is fetched on each call and not kept: init() replaces
    // the service.
    devservice::ApplicationsArea& area() { return devservice::applicationsArea(*service); }
    SessionController& session() { return scope->read(sessionProvider); }
    // Signs in without a login request from the client: a session is seeded in the service's auth
    // state, and its data and misc parts are handed to the controller as if they were a reply.
    // Only then can workspace 1001 be activated. A second call seeds another session for the same
    // user, which the tests use to change the session under an open editor or picker.
    void signIn() {
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session().accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        crtest::wait(session().activate(QStringLiteral("1001")));
    }
    // Returns once the load has ended, whether it succeeded or failed; callers check loadFailed()
    // or error() themselves.
    std::unique_ptr<EnvironmentEditorState> openEnvironment() {
        auto editor = std::make_unique<EnvironmentEditorState>();
        editor->attach(scope.get(), app + QStringLiteral("/environment"));
        // QTRY_VERIFY leaves its function with a bare return on failure, which does not compile in
        // a function that returns a pointer. The lambda gives it a void function to leave. A
        // timeout therefore marks the test as failed, but the editor is still returned.
        [&] { QTRY_VERIFY(!editor->loading()); }();
        return editor;
    }
    // Everything logged except GET, so loads do not count as saves. Tests call clearLog() first to
    // leave out what setup sent.
    QList<devservice::LoggedRequest> writes() const {
        QList<devservice::LoggedRequest> out;
        for (const auto& r : service->requestLog())
            if (r.method != "GET")
                out.append(r);
        return out;
    }

    // Every message shown so far (the queue never moves on here).
    QStringList shown() const { return QStringList{notices->current()} + notices->waiting(); }

private Q_SLOTS:
    // Once is enough, since the registry keeps pointing at the same picker; init() only clears the
    // picker's state.
    void initTestCase() { components.registerComponent(component::fileSelector, &folders); }

    void init() {
        service = crtest::startService();
        // Created before the client because the client takes it in its constructor, then parented
        // to the client, so it is freed with it and needs no member here.
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        // The function receives a delay and a callback and drops both, so no message is timed out
        // and shown() can look back over the whole test.
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        // The picker outlives the test, so a folder or hook left over from one test would
        // otherwise answer the next one.
        folders.folders.clear();
        folders.beforeAnswer = nullptr;
        // Must follow the client and the queue, which it hands to everything read from this scope
        // in place of the normal providers.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices),
            nativeComponentsProvider.overrideWithValue({&components})});
        // The origin belongs to the service started above, so the variable is set again for each
        // test, before the session is initialized.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        crtest::wait(session().initialize());
        signIn();
    }
    // Takes things down from the users to the used: first the scope, then the client, then the
    // service. The short wait runs the event loop in between, so work still queued by the first
    // two can finish while the service exists.
    void cleanup() {
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    // Edits are [op, row, value] steps on the loaded list; the body is what the service received, or
    // the editor's error with nothing sent.
    void environmentSaveSendsTheWholeList_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        // The three loaded rows as they must go back. The check compares dumped text, so the order
        // of the keys counts as well as their values.
        const char* kept =
            R"({"key":"NODE_ENV","value":"production","isSecret":false,"scope":"runtime","buildExposureAcknowledged":false},)"
            R"({"key":"API_TOKEN","value":"tok-7f3a","isSecret":true,"scope":"both","buildExposureAcknowledged":true},)"
            R"({"key":"PUBLIC_URL","value":"https://halvex.example","isSecret":false,"scope":"runtime","buildExposureAcknowledged":false})";
        // Extra rows are appended straight after the third one, so the text passed in has to start
        // with its own comma.
        auto body = [&](const QString& more) {
            return QStringLiteral(R"({"environmentVariables":[)") + QString::fromLatin1(kept) + more +
                   QStringLiteral("]}");
        };
        QTest::newRow("unchanged: secrets, acknowledgements, a missing scope") << "[]" << body("") << "";
        // Row 3 is the one just added, after loaded rows 0 to 2. Only the name is trimmed: "
        // NEW_KEY " becomes "NEW_KEY", while "  spaced  " keeps its spaces, since they may be part
        // of the value.
        QTest::newRow("added: secret by default, name trimmed, value as typed")
            << R"([["add"],["key",3," NEW_KEY "],["value",3,"  spaced  "]])"
            << body(R"(,{"key":"NEW_KEY","value":"  spaced  ","isSecret":true,"scope":"runtime","buildExposureAcknowledged":false})")
            << "";
        // The editor neither refuses the row nor sets the acknowledgement by itself; the value,
        // never typed, goes out as an empty string.
        QTest::newRow("build scope without the acknowledgement is sent as set")
            << R"([["add"],["key",3,"BUILD_ONLY"],["scope",3,"build"],["secret",3,false]])"
            << body(R"(,{"key":"BUILD_ONLY","value":"","isSecret":false,"scope":"build","buildExposureAcknowledged":false})")
            << "";
        QTest::newRow("acknowledged, both")
            << R"([["add"],["key",3,"A1"],["scope",3,"both"],["ack",3,true]])"
            << body(R"(,{"key":"A1","value":"","isSecret":true,"scope":"both","buildExposureAcknowledged":true})") << "";
        // Removing row 0 three times drops the loaded rows, because the rest move up each time;
        // the added rows 3 and 4 end as 0 and 1. The body is written out in full since none of the
        // kept rows remain.
        QTest::newRow("names that pass")
            << R"([["add"],["key",3,"DATABASE_URL"],["add"],["key",4,"_PRIVATE"],["remove",0],["remove",0],["remove",0]])"
            << R"({"environmentVariables":[{"key":"DATABASE_URL","value":"","isSecret":true,"scope":"runtime","buildExposureAcknowledged":false},{"key":"_PRIVATE","value":"","isSecret":true,"scope":"runtime","buildExposureAcknowledged":false}]})"
            << "";
        // Removes from the end, so each index is still valid when used. An empty list is a real
        // save and must be sent as [], not skipped.
        QTest::newRow("every row removed clears the list")
            << R"([["remove",2],["remove",1],["remove",0]])" << R"({"environmentVariables":[]})" << "";
        // Lower case, a leading digit, a hyphen and an empty name. The body column stays empty
        // because these rows return before it is read.
        for (const char* bad : {"database_url", "1ABC", "MY-KEY", ""})
            QTest::newRow(qPrintable(QStringLiteral("refused name '%1'").arg(QString::fromLatin1(bad))))
                << QStringLiteral(R"([["add"],["key",3,"%1"]])").arg(QString::fromLatin1(bad)) << ""
                << ridira::badEnvironmentName;
    }
    void environmentSaveSendsTheWholeList() {
        QFETCH(QString, steps);
        QFETCH(QString, body);
        QFETCH(QString, error);
        auto editor = openEnvironment();
        QCOMPARE(editor->count(), 3);
        QCOMPARE(editor->error(), QString());
        for (const Json& step : Json::parse(steps.toStdString())) {
            const std::string op = step[0].get<std::string>();
            // An "add" step has one element and no row, so it gets -1, which is never used.
            const int row = step.size() > 1 ? step[1].get<int>() : -1;
            if (op == "add")
                editor->add();
            else if (op == "remove")
                editor->remove(row);
            else if (op == "key")
                editor->setKey(row, QString::fromStdString(step[2].get<std::string>()));
            else if (op == "value")
                editor->setValue(row, QString::fromStdString(step[2].get<std::string>()));
            else if (op == "scope")
                editor->setScope(row, QString::fromStdString(step[2].get<std::string>()));
            else if (op == "secret")
                editor->setSecret(row, step[2].get<bool>());
            else if (op == "ack")
                editor->setAck(row, step[2].get<bool>());
        }
        QSignalSpy saved(editor.get(), &EnvironmentEditorState::saved);
        // Drops the editor's load and the sign-in from the log, leaving only what save() causes.
        service->clearLog();
        editor->save();
        // A refused name is checked without waiting: save() must set the error before it returns,
        // never enter the saving state, and send nothing. The valid rows are held back too.
        if (!error.isEmpty()) {
            QCOMPARE(editor->error(), error);
            QVERIFY(!editor->saving());
            QCOMPARE(writes().size(), 0);
            return;
        }
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(writes().size(), 1);
        QCOMPARE(writes().first().path, app + QStringLiteral("/environment"));
        // Parsing and dumping again evens out spacing, so only content and key order are compared.
        QCOMPARE(QString::fromStdString(Json::parse(writes().first().body.toStdString()).dump()), body);
        QVERIFY(shown().contains(QStringLiteral("Environment saved.")));
    }

    void environmentAfterAFailedLoadOffersOnlyRetry() {
        // Has to be set before the editor opens, because attaching starts the load at once.
        service->failNext(app + QStringLiteral("/environment"), 500);
        auto editor = openEnvironment();
        QVERIFY(editor->loadFailed());
        QCOMPARE(editor->error(), QStringLiteral("Unable to complete this request. Please try again shortly."));
        service->clearLog();
        // A save replaces the whole list, so saving after a failed load would wipe the variables
        // the editor never got to see. Both calls must therefore do nothing: no row appears and no
        // request leaves.
        editor->add();
        editor->save();
        QCOMPARE(editor->count(), 0);
        QCOMPARE(writes().size(), 0);
        // The planned failure was used up by the first load, so this one brings the three rows.
        editor->retry();
        QTRY_VERIFY(!editor->loading());
        QVERIFY(!editor->loadFailed());
        QCOMPARE(editor->count(), 3);
        // A failed save keeps the rows as edited.
        service->failNext(app + QStringLiteral("/environment"), 409);
        editor->setValue(0, QStringLiteral("staging"));
        // The wait below relies on saving() being true as soon as save() returns; otherwise it
        // would end before the reply and find no error yet.
        editor->save();
        QTRY_VERIFY(!editor->saving());
        QCOMPARE(editor->error(), QStringLiteral("This item has changed. Refresh before trying again."));
        QCOMPARE(editor->rows().at(0).value, QStringLiteral("staging"));
    }

    void environmentEditorClosesOnAnotherAccountOrWorkspace() {
        auto editor = openEnvironment();
        QSignalSpy closing(editor.get(), &EnvironmentEditorState::closeRequested);
        crtest::wait(session().activate(QStringLiteral("1002")));
        // At least one, not exactly one: a switch may raise the signal more than once.
        QTRY_VERIFY(closing.size() >= 1);

        // The path still names workspace 1001 while 1002 is active; this part needs only an open
        // editor that has stopped loading.
        auto again = openEnvironment();
        QSignalSpy closingAgain(again.get(), &EnvironmentEditorState::closeRequested);
        signIn(); // a new sign-in: another session generation
        QTRY_VERIFY(closingAgain.size() >= 1);
    }

    // The form made from the settings map sends the map back, the edited entries replaced.
    void settingsFormSendsTheMap_data() {
        // Setting name to typed text. Every value is a string here, even for a bool or a number,
        // because that is how an input delivers it.
        QTest::addColumn<QString>("texts");
        QTest::addColumn<QString>("changes"); // merged over the stored map
        QTest::newRow("unchanged: map, list, null, bool, number and symlinks as they came") << "{}" << "{}";
        // Each text is turned back into the kind of the stored value: "true" into a bool, "4" into
        // a number, " /up " into a trimmed text. The list is split at commas, its parts trimmed
        // and empty ones dropped, so " a, ,b " gives ["a","b"].
        QTest::newRow("every kind edited")
            << R"({"publicErrorMode":"detailed","maintenanceMode":"true","workerCount":"4","trustedProxies":" a, ,b ","healthCheckPath":" /up "})"
            << R"({"publicErrorMode":"detailed","maintenanceMode":true,"workerCount":4,"trustedProxies":["a","b"],"healthCheckPath":"/up"})";
        // migrationCommand may be null, so clearing it sends null. healthCheckPath may not, so its
        // stored value is sent instead. seederCommand is already null and stays so, which is why
        // it is not among the changes.
        QTest::newRow("cleared: an emptiable one is null, an ordinary one keeps its value")
            << R"({"migrationCommand":"","healthCheckPath":"","seederCommand":""})"
            << R"({"migrationCommand":null})";
        QTest::newRow("a null setting typed in") << R"({"seederCommand":"php artisan db:seed"})"
                                                 << R"({"seederCommand":"php artisan db:seed"})";
    }
    void settingsFormSendsTheMap() {
        QFETCH(QString, texts);
        QFETCH(QString, changes);
        const Json settings = devservice::ApplicationsArea::defaultSettings();
        const Json fields = ridira::settingsFields(settings);
        ApiFormConfig config;
        config.path = app + QStringLiteral("/settings");
        config.fields = ridira::inputSpecs(fields);
        // The whole map serves as defaults, so entries without an input, such as symlinks, still
        // reach the body; a save must not lose them.
        config.defaults = settings;
        ApiFormState form(scope.get(), config);
        const Json typed = Json::parse(texts.toStdString());
        for (auto it = typed.begin(); it != typed.end(); ++it)
            form.setText(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
        service->clearLog();
        crtest::wait(form.submit());
        QCOMPARE(form.errorText(), QString());
        QCOMPARE(writes().size(), 1);
        Json expected = settings;
        // update() replaces top-level entries whole and keeps a null as a value, where a merge
        // patch would remove the key. Expected lists and nulls thus appear exactly as given.
        expected.update(Json::parse(changes.toStdString()));
        QCOMPARE(QString::fromStdString(Json::parse(writes().first().body.toStdString()).dump()),
                 QString::fromStdString(expected.dump()));
    }

    void settingsInputsFollowTheValues() {
        const Json fields = ridira::settingsFields(devservice::ApplicationsArea::defaultSettings());
        QStringList keys;
        for (const Json& f : fields)
            keys << QString::fromStdString(f["key"].get<std::string>());
        // Left out of the inputs, yet still part of the saved map, as the form test above shows.
        QVERIFY(!keys.contains(QStringLiteral("symlinks")));
        // Finds a field by its place in keys, which was filled in the same order as fields. The
        // key must exist: indexOf() gives -1 for an unknown one.
        auto of = [&](const char* key) { return fields[keys.indexOf(QString::fromLatin1(key))]; };
        // The label is the key split before each capital, with the first letter left as it is.
        QCOMPARE(QString::fromStdString(of("publicErrorMode")["label"].get<std::string>()), QStringLiteral("public Error Mode"));
        QCOMPARE(of("publicErrorMode")["options"].size(), 3u);
        QVERIFY(of("maintenanceMode")["toggle"].get<bool>());
        QVERIFY(of("workerCount")["number"].get<bool>());
        QVERIFY(of("trustedProxies")["list"].get<bool>());
        // The list is shown joined with a comma and a space, a form that the comma split on saving
        // can read back.
        QCOMPARE(QString::fromStdString(of("trustedProxies")["initial"].get<std::string>()), QStringLiteral("10.0.0.1, 10.0.0.2"));
        // Both commands can be emptied to null, whether the stored value is null now or a text; an
        // ordinary text such as healthCheckPath cannot.
        QVERIFY(of("seederCommand")["nullable"].get<bool>());
        QVERIFY(of("migrationCommand")["nullable"].get<bool>());
        QVERIFY(!of("healthCheckPath")["nullable"].get<bool>());
        // A map has no simple input, so it is shown as its JSON text and cannot be edited.
        QVERIFY(of("headers")["readOnly"].get<bool>());
        QCOMPARE(QString::fromStdString(of("headers")["initial"].get<std::string>()), QStringLiteral(R"({"X-Frame-Options":"DENY"})"));
        // A list holding anything but texts could not survive the trip through comma-separated
        // text, so it becomes read-only too.
        QVERIFY(ridira::settingsFields(Json::parse(R"({"mixed":[1,"a"]})"))[0].value("readOnly", false));
    }

    void deploymentLogText_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        // Entries that are not texts are skipped, not converted: ["a",1,"b"] gives two lines, "a"
        // and "b".
        QTest::newRow("list of texts and others") << R"({"logs":["a",1,"b"]})" << "a\nb" << false;
        QTest::newRow("plain text") << R"("line")" << "line" << false;
        // Null, an empty list, a number, blank text and a missing key all count as no log: empty
        // text, not cut, and no exception.
        for (const char* empty : {R"({"logs":null})", R"({"logs":[]})", R"({"logs":3})", R"({"logs":"   "})", R"({})"})
            QTest::newRow(empty) << empty << "" << false;
    }
    void deploymentLogText() {
        QFETCH(QString, reply);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const ridira::LogView log = ridira::deploymentLog(Json::parse(reply.toStdString()));
        QCOMPARE(log.text, text);
        QCOMPARE(log.cut, cut);
    }
    // Checks both sides of the limit. A text of exactly logLimit characters passes whole; one more
    // and it is cut at the front, so the leading "A" goes and the newest output at the end stays.
    void deploymentLogKeepsTheLastPart() {
        const QString whole(ridira::logLimit, QLatin1Char('x'));
        QCOMPARE(ridira::deploymentLog(Json{{"logs", whole.toStdString()}}).cut, false);
        const QString longer = QStringLiteral("A") + whole;
        const ridira::LogView log = ridira::deploymentLog(Json{{"logs", longer.toStdString()}});
        QVERIFY(log.cut);
        QCOMPARE(log.text, whole);
    }

    // The extension comes from the backup's own artifactFormat if it has one, as with sql.gz, and
    // otherwise from the kind of resource: dump, zone or tar.gz. An id may be a number, so 7 gives
    // "backup-7".
    void backupNames() {
        QCOMPARE(ridira::backupFileName(QStringLiteral("dbs"), Json::parse(R"({"id":"bk_1","metadata":{"artifactFormat":"sql.gz"}})")),
                 QStringLiteral("backup-bk_1.sql.gz"));
        QCOMPARE(ridira::backupFileName(QStringLiteral("dbs"), Json::parse(R"({"id":7})")), QStringLiteral("backup-7.dump"));
        QCOMPARE(ridira::backupFileName(QStringLiteral("domains"), Json::parse(R"({"id":"b"})")), QStringLiteral("backup-b.zone"));
        QCOMPARE(ridira::backupFileName(QStringLiteral("apps"), Json::parse(R"({"id":"b"})")), QStringLiteral("backup-b.tar.gz"));
    }

    // Into a new file with progress; a second run into the same folder fails with the writer's
    // message before anything is fetched, and the first file stays as it was.
    void downloadStreamsIntoANewFile() {
        QTemporaryDir dir;
        // 3145745 bytes: large enough to arrive in several pieces, and not a round size, so a
        // short last piece is covered. It must be set before the expected bytes are built and the
        // download starts.
        area().artifactBytes = 3 * 1024 * 1024 + 17;
        const QByteArray expected = artifact(area().artifactBytes);
        const QString path = app + QStringLiteral("/backups/bk_1/download");
        ResourceDownloadState download;
        download.attach(scope.get(), path, QStringLiteral("backup-bk_1.tar.gz"));
        QList<double> progress;
        connect(&download, &ResourceDownloadState::progressChanged, this, [&] { progress.append(download.received()); });

        // One entry for each of the two runs below.
        folders.folders = {dir.path(), dir.path()};
        download.start();
        // busy() has to be true as soon as start() returns, or the wait on the next line would end
        // before the download began.
        QVERIFY(download.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!download.busy(), 20000);
        QCOMPARE(download.error(), QString());
        const QString first = dir.filePath(QStringLiteral("backup-bk_1.tar.gz"));
        QCOMPARE(download.savedPath(), first);
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
        file.close();
        // More than two steps shows that the count grows during the transfer and does not jump to
        // the end; the last step must equal the full size.
        QVERIFY(progress.size() > 2);
        QCOMPARE(progress.last(), double(expected.size()));
        QVERIFY(shown().contains(ridira::backupDownloaded));

        // Replaces the content with a short marker. Had the second run rewritten the same bytes,
        // comparing with the original download would not reveal it.
        QFile mark(first);
        QVERIFY(mark.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mark.write("mine");
        mark.close();
        service->clearLog();
        const QStringList before = shown();
        download.start();
        QTRY_VERIFY_WITH_TIMEOUT(!download.busy(), 20000);
        QCOMPARE(download.error(),
                 QStringLiteral("Restore would overwrite an existing file. Choose an empty destination."));
        // The path from the first run must be cleared, so a failed run cannot be taken for a saved
        // one.
        QCOMPARE(download.savedPath(), QString());
        // No second "downloaded" notice (the first may have run out meanwhile).
        QVERIFY(shown().count(ridira::backupDownloaded) <= before.count(ridira::backupDownloaded));
        // The target is checked before the request, so a name that is taken costs no transfer.
        QCOMPARE(service->requestsTo(path).size(), 0);
        // Hidden entries are listed as well, so a leftover partial file under a dot name would
        // show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("backup-bk_1.tar.gz")});
        QVERIFY(mark.open(QIODevice::ReadOnly));
        QCOMPARE(mark.readAll(), QByteArray("mine"));
    }

    // Runs four endings one after another on the same state object and folder. Each must leave the
    // object ready for the next start(), and the folder free of anything the download made.
    void downloadCancelledInterruptedOrUnderAnotherAccount() {
        QTemporaryDir dir;
        area().artifactBytes = 2 * 1024 * 1024;
        const QString path = app + QStringLiteral("/backups/bk_1/download");
        ResourceDownloadState download;
        download.attach(scope.get(), path, QStringLiteral("backup-bk_1.tar.gz"));

        // Cancelled picker: nothing shown, nothing asked, no file.
        service->clearLog();
        // Taken before the start so that any new notice, not just an error, would break the
        // comparison: closing the picker is a choice, not a failure.
        const QStringList before = shown();
        download.start();
        QTRY_VERIFY(!download.busy());
        QCOMPARE(download.error(), QString());
        QCOMPARE(shown(), before);
        QCOMPARE(service->requestsTo(path).size(), 0);

        // Broken off mid-way: no file under the final name, no partial left.
        folders.folders = {dir.path()};
        service->dropNext(path, 3);
        download.start();
        QTRY_VERIFY_WITH_TIMEOUT(!download.busy(), 20000);
        QVERIFY(!download.error().isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        // Signed in again while the picker was open.
        folders.folders = {dir.path()};
        // The new sign-in completes before the folder is answered, so the download resumes under a
        // session other than the one it started in. It must notice this before asking the service
        // for anything.
        folders.beforeAnswer = [this] { signIn(); };
        service->clearLog();
        download.start();
        QTRY_VERIFY(!download.busy());
        QCOMPARE(download.error(), ridira::downloadAccountChanged);
        QCOMPARE(service->requestsTo(path).size(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        // Cut once the body has begun, beside a file of the user's: that file stays as it was, and
        // neither the backup's name nor a partial file is left.
        folders.beforeAnswer = nullptr;
        // The name is close to the backup's but not equal to it, so the target is free and the
        // transfer really starts. Cleaning up afterwards must remove only the download's own file,
        // not one that merely looks like it.
        QFile own(dir.filePath(QStringLiteral("backup-bk_1 (2).tar.gz")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("mine");
        own.close();
        // Matches by path prefix and breaks the reply after part of the body was sent, so there is
        // already data to clean up.
        devservice::Fault cut;
        cut.kind = devservice::Fault::Kind::DropMidBody;
        cut.pathPrefix = path;
        service->addFault(cut);
        folders.folders = {dir.path()};
        download.start();
        QTRY_VERIFY_WITH_TIMEOUT(!download.busy(), 20000);
        QVERIFY(!download.error().isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("backup-bk_1 (2).tar.gz")});
        QVERIFY(own.open(QIODevice::ReadOnly));
        QCOMPARE(own.readAll(), QByteArray("mine"));
    }
};

CR_TEST_MAIN(TestApplicationEditors)
#include "tst_application_editors.moc"
