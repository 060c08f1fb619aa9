// The composer's attachments and private file links: the limits, the type rule and the link check
// as tables, and against the local service the upload of picked files, the refresh, the payloads,
// the dialog's checksum, reuse, upload in parts resumed after a dropped connection, the refusals of
// bad server answers, and sharing an attachment or a large source attachment as a link.
#include "area_auth.h"
#include "area_mail_files.h"
#include "area_mail_reader.h"
#include "area_mail_send.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_composer_attachments.h"
#include "features/emails/mail_file_link.h"
#include "kit/json_handle.h"
#include "kit/widgets/mail_rich_text.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

using namespace cr;
using devservice::Json;

namespace tst_mail_composer_attachments_ns {
// Every path checked here starts with workspace 1002 and mailbox mb-projects, so init() waits
// until the session has selected that mailbox before a test runs.
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

// WriteOnly truncates, so tests that reuse a name such as ten.bin in the shared folder replace the
// earlier content. The QFile closes as the function returns, so the bytes are flushed before the
// caller opens the path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Byte i is 'a' + i % 26, so byte 25 is 'z' and byte 26 is 'a' again. The buffer can start
// uninitialized because the loop writes each position.
QByteArray pattern(qint64 size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char('a' + i % 26);
    return out;
}

// Each test and each data row gets its own service, client, scope, attachment list and editor from
// init(), torn down by cleanup(). Only the temporary folder lasts for the whole run. Tests steer
// the service by writing to its state through store() before an action, then judge the result by
// the list, the dialog state and the requests the service logged.
class TestMailComposerAttachments : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // The client owns the in-memory storage through the QObject parent set in init(), and the
    // scope keeps a raw pointer to that same storage, so the scope must be released before the
    // client.
    std::shared_ptr<ApiClient> client;
    NativeComponents components;
    // The scope is given the address of components, so components must stay in place while the
    // scope lives.
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<MailComposerAttachments> list;
    std::unique_ptr<MailRichDocument> editor;
    QTemporaryDir files;
    // What the dialog does when it opens: the test's own steps.
    std::function<void(MailFileLinkState*)> dialogSteps;
    QList<QPointer<MailFileLinkState>> dialogs;

    // This is the service's live state and not a copy: a change made here shapes its next answer.
    devservice::MailFilesArea& store() { return devservice::mailFilesArea(*service); }
    // Refresh calls are not counted under "/attachments": the upload count stays at 2 after a
    // refresh in attachRefreshAndPayloads, so the two suffixes can be checked separately.
    int requests(const QString& suffix) { return int(service->requestsTo(base + suffix).size()); }

    // Opens a dialog state directly against the service (as the composer would) and waits for its lookup.
    std::unique_ptr<MailFileLinkState> dialog(const QString& path, qint64 size, QString name = QStringLiteral("big.bin")) {
        // The dialog gets an opener for the path and a separately stated size, which lets
        // sizeChanged() pass a size that differs from the file on disk.
        auto state = std::make_unique<MailFileLinkState>(client, [] {}, base, name, mail::fileOpener(path), size,
                                                         std::nullopt);
        // The state is returned while its lookup may still be running. Each caller first waits
        // with QTRY_VERIFY(!state->loading()), since checksum, matches and error are settled only
        // after that.
        state->start();
        return state;
    }
    // Sets the flag on each mailbox the service holds for workspace 1002 at the time of the call.
    // A mailbox added later, like mb-billing, does not get it.
    void linkAllowed(bool allowed) {
        auto& mailboxes = service->state<devservice::SessionArea>(devservice::SessionArea::key).mailboxes;
        for (auto& m : mailboxes[QStringLiteral("1002")])
            m["privateFileLinksEnabled"] = allowed;
    }

private Q_SLOTS:
    // The order matters: the service must run before its origin can be published, the links must
    // be allowed before the session loads its mailboxes, and the session must be signed in before
    // the list is attached to the scope.
    void init() {
        service = crtest::startService();
        linkAllowed(true);
        // The client's constructor needs the storage pointer, so the storage is created first
        // without a parent and handed to the client as its child afterwards. From then on it is
        // deleted with the client.
        auto* storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        components = NativeComponents();
        // The overrides make the session, the list and the composers under test use this client
        // and storage, in live mode. The test's own dialog() uses the same client, so all the
        // traffic reaches one service.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            nativeComponentsProvider.overrideWithValue({&components}),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{storage})});
        // An environment variable holds for the whole process, so it is set for this service's
        // origin before the session is first read, and cleanup() removes it again.
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        // The reply is built from the service's own seeded session, so the controller is signed in
        // without going through a sign-in request.
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        // The mailbox may arrive after accept() has finished, so this polls for it. Without the
        // wait, a test could build its paths before mb-projects is selected.
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
        editor = std::make_unique<MailRichDocument>();
        editor->loadText(QStringLiteral("Hello"));
        // The list is created and given its scope only now, with the sign-in complete. A session
        // accepted afterwards makes it refuse uploads, as the end of attachRefreshAndPayloads
        // shows.
        list = std::make_unique<MailComposerAttachments>();
        list->setScope(scope.get());
        list->setEditor(editor.get());
        dialogSteps = nullptr;
        dialogs.clear();
        // This stands in for opening a window: the list hands over the dialog state, and
        // dialogSteps plays the user. It is read at call time, so a test can set it after init().
        // While it is null, nobody drives the dialog.
        list->setFileLinkPresenter([this](MailFileLinkState* state) {
            dialogs << state;
            if (dialogSteps)
                dialogSteps(state);
        });
    }

    // Users go before what they use: the list refers to both the editor and the scope, and the
    // scope to the client. The short wait lets pending events run while the service still exists,
    // and the service goes last.
    void cleanup() {
        list.reset();
        editor.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    // An empty message means the list is allowed. Sizes count in decimal megabytes, so 10 MB is
    // 10000000 bytes, and each limit is inclusive: the exact value passes and one byte more fails.
    void limits_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("message");
        QTest::newRow("exactly 10 MB") << R"([{"name":"a","size":10000000}])" << "";
        // One byte over shows as 10.01 because sizes round up to two decimals. Rounding to nearest
        // would give a message saying that 10 MB exceeds 10 MB.
        QTest::newRow("10.01") << R"([{"name":"a.bin","size":10000001}])"
                               << "a.bin is 10.01 MB. Each attachment can be up to 10 MB.";
        // The display name wins over the file name in the message, and a whole number drops its
        // decimals: 11 and not 11.00.
        QTest::newRow("11") << R"([{"displayName":"Shown","name":"a","size":11000000}])"
                            << "Shown is 11 MB. Each attachment can be up to 10 MB.";
        QTest::newRow("10.5") << R"([{"name":"a","size":10500000}])" << "a is 10.5 MB. Each attachment can be up to 10 MB.";
        // Both files are under 10 MB, so only the total rule can apply: 16 MB less the 15 MB limit
        // leaves 1 MB to remove.
        QTest::newRow("new total 16") << R"([{"name":"a","size":8000000},{"name":"b","size":8000000}])"
                                      << "Attachments total 16 MB. Remove at least 1 MB to meet the 15 MB total limit.";
        // The sum is 15000001, so the excess is a single byte. Both figures round up, to 15.01 and
        // 0.01, which keeps the advice from saying 0 MB.
        QTest::newRow("new total 15.01") << R"([{"name":"a","size":7500000},{"name":"b","size":7500001}])"
                                         << "Attachments total 15.01 MB. Remove at least 0.01 MB to meet the 15 MB total limit.";
        QTest::newRow("exactly 15 MB") << R"([{"name":"a","size":7500000},{"name":"b","size":7500000}])" << "";
        // A source entry is not held to the 10 MB rule, and its presence raises the total limit
        // from 15 to 18 MB. Here 17 + 2 = 19 MB goes over it.
        QTest::newRow("with forwarded, 19 MB")
            << R"([{"name":"f","size":17000000,"source":true},{"name":"b","size":2000000}])"
            << "Forwarded attachments and new files can total up to 18 MB. Share a file as a private link where "
               "available, or remove an attachment.";
        QTest::newRow("forwarded exactly 18 MB") << R"([{"name":"f","size":18000000,"source":true}])" << "";
        // A single source file over 18 MB gets the message that names it, not the one about the
        // combined total.
        QTest::newRow("forwarded over 18 MB") << R"([{"name":"f","size":18000001,"source":true}])"
                                              << "f exceeds the 18 MB attachment limit.";
        // A missing size counts as zero, and a zero size is reported as an empty file.
        QTest::newRow("no size") << R"([{"name":"n"}])" << "n is empty.";
        QTest::newRow("no name, no size") << R"([{}])" << "This file is empty.";
        // The files a and b already total 18 MB, over the 15 MB limit, yet the empty c is
        // reported: the per-file checks go through the whole list before the total is looked at.
        QTest::newRow("first per-file rule wins")
            << R"([{"name":"a","size":9000000},{"name":"b","size":9000000},{"name":"c","size":0}])" << "c is empty.";
        // One-byte files keep every size rule satisfied, so only the count can fail: 101 - 100 = 1
        // to remove.
        QString many = QStringLiteral("[");
        for (int i = 0; i < 101; ++i)
            many += QStringLiteral("%1{\"name\":\"f\",\"size\":1}").arg(i ? "," : "");
        QTest::newRow("101 files") << many + "]"
                                   << "This message has 101 attachments. Remove at least 1 to meet the 100-file limit.";
        QString hundred = QStringLiteral("[{\"name\":\"f\",\"size\":1}");
        // The loop starts at 1 because the string already holds the first entry, giving 1 + 99 =
        // 100 files, exactly the limit.
        for (int i = 1; i < 100; ++i)
            hundred += QStringLiteral(",{\"name\":\"f\",\"size\":1}");
        QTest::newRow("100 files") << hundred + "]" << "";
    }
    void limits() {
        QFETCH(QString, list);
        QFETCH(QString, message);
        // No limit message comes back as nullopt and is mapped to an empty string, so it compares
        // equal to the empty column of the allowed rows.
        QCOMPARE(mail::mailAttachmentLimit(Json::parse(list.toStdString())).value_or(QString()), message);
    }

    // An image extension decides the type, whatever its case, when the given type is absent or
    // only application/octet-stream. Other names keep the type they came with.
    void typeRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("JPG without a type") << "photo.JPG" << "" << "image/jpeg";
        QTest::newRow("jpeg") << "a.jpeg" << "" << "image/jpeg";
        QTest::newRow("png") << "a.b.png" << "" << "image/png";
        // The generic octet-stream type says nothing about the content, so the extension replaces
        // it here, while the pdf row keeps it because pdf is not among the extensions tested as
        // mapped.
        QTest::newRow("gif") << "a.gif" << "application/octet-stream" << "image/gif";
        QTest::newRow("webp") << "a.webp" << "" << "image/webp";
        QTest::newRow("pdf octet-stream") << "r.pdf" << "application/octet-stream" << "application/octet-stream";
        QTest::newRow("no dot, text") << "README" << "text/plain" << "text/plain";
        // With no dot, the whole name is taken as the extension, so a file called just "png" is
        // typed as an image.
        QTest::newRow("whole name png") << "png" << "" << "image/png";
    }
    void typeRule() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        // An empty type column is passed as nullopt, which is how a file without a known type is
        // described to the rule.
        QCOMPARE(mail::mailAttachmentType(name, type.isEmpty() ? std::nullopt : std::optional<QString>(type)), expected);
    }

    void payloadOrderAndName() {
        const Json a = Json::parse(
            R"({"blobId":"b1","source":true,"displayName":null,"reference":"r","size":3,"type":"text/plain","name":"n","x":1})");
        // The payload has its own key order whatever the input order. The keys blobId and x are
        // left out, while displayName stays although it is null, because the key is present.
        QCOMPARE(QString::fromStdString(mail::attachmentPayload(a).dump()),
                 QStringLiteral(R"({"name":"n","type":"text/plain","size":3,"reference":"r","displayName":null,"source":true})"));
        // A picked file goes under its own name, never with the user's folders.
        QCOMPARE(mail::pickedFileName(QStringLiteral("/home/asha/private/plans/q3.pdf")), QStringLiteral("q3.pdf"));
        // A 200-character name is cut to 180 for the upload.
        QCOMPARE(mail::uploadName(QString(200, QLatin1Char('x'))).size(), 180);
    }

    // The only accepted form is https, a host without user info, and the path /mail-file/ followed
    // by a 43-character token. The sample token has 26 + 10 + 2 + 5 = 43 characters and covers
    // small and capital letters, digits, underscore and hyphen.
    void linkCheck_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        const QString t43 = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234");
        QTest::newRow("good") << "https://files.example/mail-file/" + t43 << true;
        QTest::newRow("http") << "http://files.example/mail-file/" + t43 << false;
        QTest::newRow("ftp") << "ftp://files.example/mail-file/" + t43 << false;
        QTest::newRow("javascript") << "javascript:alert(1)//mail-file/" + t43 << false;
        QTest::newRow("user info") << "https://user@files.example/mail-file/" + t43 << false;
        QTest::newRow("user and password") << "https://u:p@files.example/mail-file/" + t43 << false;
        // The lengths on either side of 43 are both refused, so the token length is exact and not
        // a minimum.
        QTest::newRow("42") << "https://files.example/mail-file/" + t43.left(42) << false;
        QTest::newRow("44") << "https://files.example/mail-file/" + t43 + "x" << false;
        // "%2F" plus 40 characters is again 43 characters, so length alone cannot refuse this row:
        // the percent sign has to be rejected as a token character. The next row does the same
        // with 5 + 38.
        QTest::newRow("encoded slash") << "https://files.example/mail-file/%2F" + t43.left(40) << false;
        QTest::newRow("encoded dot dot") << "https://files.example/mail-file/..%2F" + t43.left(38) << false;
        QTest::newRow("other path") << "https://files.example/other/" + t43 << false;
        // Resolving the dot segments would turn this into a valid path, so the check must judge
        // the URL as written and not a normalized form.
        QTest::newRow("dot segments") << "https://files.example/x/../mail-file/" + t43 << false;
        QTest::newRow("no host") << "https:///mail-file/" + t43 << false;
        // URL parsers can disagree about where the host ends when a backslash comes before an at
        // sign, so the link is refused instead of picking one reading.
        QTest::newRow("backslash") << "https://files.example\\@evil.example/mail-file/" + t43 << false;
        // The space and 42 characters make 43, so this too fails on the character and not on the
        // length.
        QTest::newRow("space") << "https://files.example/mail-file/ " + t43.left(42) << false;
        QTest::newRow("empty") << "" << false;
    }
    void linkCheck() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(mail::acceptedFileLink(url).has_value(), accepted);
    }

    // Picked files go up under their file names; the refresh takes the server's maps; the payloads
    // carry no blob id; a limit message stops the upload and offers the link choice.
    void attachRefreshAndPayloads() {
        const QString a = writeFile(files.path(), QStringLiteral("notes.txt"), "hello notes");
        const QString b = writeFile(files.path(), QStringLiteral("shot one.PNG"), "png bytes");
        // Both files go up in one call and in the order given, so the service names them att-1 and
        // att-2, which the steps below rely on.
        crtest::wait(list->attachFiles({a, b}));
        QCOMPARE(list->error(), QString());
        QCOMPARE(list->count(), 2);
        const auto uploads = service->requestsTo(base + "/attachments");
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads[0].headers.value("x-attachment-name"), QByteArray("notes.txt"));
        // The name travels percent-encoded in the header, so the space becomes %20.
        QCOMPARE(uploads[1].headers.value("x-attachment-name"), QByteArray("shot%20one.PNG"));
        // The type comes from the extension, matched without regard to case: PNG gives image/png.
        QCOMPARE(uploads[1].headers.value("content-type"), QByteArray("image/png"));
        QCOMPARE(uploads[0].body, QByteArray("hello notes"));
        const Json payloads = list->payloads();
        // The size 11 is the length of "hello notes", and .txt gets the generic type. There is no
        // displayName key at all, since the service has not given one yet.
        QCOMPARE(QString::fromStdString(payloads[0].dump()),
                 QStringLiteral(R"({"name":"notes.txt","type":"application/octet-stream","size":11,"reference":"att-1"})"));

        // The server renamed one and dropped the other: the list becomes what it says.
        store().attachments["att-1"].map["displayName"] = "Notes";
        // With its entry gone from the service, att-2 is not returned by the refresh, and the list
        // drops it instead of keeping the local copy.
        store().attachments.remove("att-2");
        crtest::wait(list->refresh());
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->attachmentsJson()[0].value("displayName", Json()), Json("Notes"));

        // The bytes for a preview come from the server by the payload.
        const QByteArray bytes = crtest::wait(list->loadAttachment(list->attachmentsJson()[0]));
        QCOMPARE(bytes, QByteArray("hello notes"));
        // The card's preview body travels through QML as made, in the payload's order (a variant
        // map would sort its keys).
        const std::optional<JsonHandle> body = jsonHandleOf(list->loadBody(0));
        QVERIFY(body && body->get());
        QCOMPARE(QString::fromStdString(body->get()->dump()),
                 QStringLiteral(
                     R"({"name":"notes.txt","type":"application/octet-stream","size":11,"reference":"att-1",)"
                     R"("displayName":"Notes"})"));

        // Too large: nothing goes up; with links allowed the choice is offered, and cancelled.
        const QString big = writeFile(files.path(), QStringLiteral("big.bin"), QByteArray(10000001, 'x'));
        // The choice handler writes here by reference, putting the message in front of the names,
        // so one comparison checks both.
        QStringList offered;
        // Answering -1 declines the link, so the list keeps its limit error and its single
        // attachment.
        list->setLinkChoice([&offered](QString message, QStringList names) -> QCoro::Task<int> {
            offered = names;
            offered.prepend(message);
            co_return -1;
        });
        crtest::wait(list->attachFiles({big}));
        QCOMPARE(list->error(), QStringLiteral("big.bin is 10.01 MB. Each attachment can be up to 10 MB."));
        QCOMPARE(offered, QStringList({list->error(), QStringLiteral("big.bin")}));
        // The count is still the 2 uploads from the start, so the oversized file was stopped
        // before any request was made.
        QCOMPARE(service->requestsTo(base + "/attachments").size(), 2);
        QCOMPARE(list->count(), 1);
        QVERIFY(!list->working());

        // The account changed since the composer opened: nothing more goes up.
        auto& auth = devservice::authState(*service);
        // The new session belongs to the same user id, so it is the session and not the user that
        // counts as changed.
        const auto other = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(scope->read(sessionProvider).accept(ApiReply{auth.signInData(other), auth.signInMisc(other)}));
        crtest::wait(list->attachFiles({a}));
        QCOMPARE(list->error(), mail::accountChangedText);
        QCOMPARE(service->requestsTo(base + "/attachments").size(), 2);
    }

    // 10 bytes in parts of 4: offsets 0, 4, 8; a part's connection dropped after 2 bytes resumes
    // from the service's offset 6; the link is made; a second share of the same file reuses it.
    void uploadInPartsResumeAndReuse() {
        const QByteArray bytes("0123456789");
        const QString path = writeFile(files.path(), QStringLiteral("ten.bin"), bytes);
        // The service dictates the part size, so ten bytes would normally go as 4 + 4 + 2.
        store().partSize = 4;
        auto state = dialog(path, 10, QStringLiteral("ten.bin"));
        QTRY_VERIFY(!state->loading());
        QCOMPARE(state->error(), QString());
        // The dialog hashes the whole file while it loads, and the hash is kept as lowercase hex.
        QCOMPARE(state->checksum(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QVERIFY(state->canUpload());

        // The first part goes through, then the second loses its connection once the service has
        // kept 2 of its bytes. The service now holds 4 + 2 = 6 bytes.
        store().dropParts = 1;
        store().dropKeepBytes = 2;
        store().partsBeforeDrop = 1;
        crtest::wait(state->insert(std::nullopt));
        QVERIFY(!state->error().isEmpty());
        QVERIFY(!state->finished());
        // The dialog counts only confirmed parts, so it still stands at 4 although the service has
        // 6. The next attempt therefore has to take its position from the service.
        QCOMPARE(state->offset(), std::optional<qint64>(4));

        store().dropParts = 0;
        // Calling insert() again on the same state continues the unfinished upload: it starts at 6
        // and sends the last 4 bytes, 6 to 9.
        crtest::wait(state->insert(std::nullopt));
        QCOMPARE(state->error(), QString());
        QVERIFY(state->finished());
        QVERIFY(state->result());
        QCOMPARE(state->result()->name, QStringLiteral("ten.bin"));
        QVERIFY(mail::acceptedFileLink(state->result()->url));
        QStringList offsets;
        // The whole request log is searched by path, because the upload's id is part of the path.
        // Each entry becomes "offset:bytes".
        for (const auto& r : service->requestLog())
            if (r.path.contains(QStringLiteral("/file-links/uploads/")))
                offsets << QString::fromLatin1(r.headers.value("x-file-offset")) + ":" + QString::number(r.body.size());
        // The dropped part appears as 4:4, its full body, although the service kept only half.
        // Resuming at 4 would give a last entry of 4:4 again, and starting over would give 0:4.
        QCOMPARE(offsets, QStringList({"0:4", "4:4", "6:4"}));
        // The same request id both times, and the stored file is the file.
        QCOMPARE(store().uploads.size(), 1);
        QCOMPARE(store().files.size(), 1);

        // Second share: the lookup offers the stored file; reusing sends only the link request.
        auto again = dialog(path, 10, QStringLiteral("ten.bin"));
        QTRY_VERIFY(!again->loading());
        QCOMPARE(again->matches().size(), 1);
        // Once a stored copy matches, a fresh upload is not offered.
        QVERIFY(!again->canUpload());
        // Counted after the lookup has finished, so the only request left to add is the one that
        // makes the link.
        const int before = int(service->requestLog().size());
        crtest::wait(again->insert(store().files[0]));
        QVERIFY(again->finished());
        QCOMPARE(again->result()->url, state->result()->url);
        QCOMPARE(int(service->requestLog().size()), before + 1);
    }

    // Answers the dialog must not follow, and the failures it names.
    void refusals_data() {
        // Each answer is a "key=value" pair that refusals() turns into one changed service
        // setting. The file always has 10 bytes.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("part size 0") << "partSize=0" << mail::badUploadAnswerText;
        QTest::newRow("part size -4") << "partSize=-4" << mail::badUploadAnswerText;
        // The inner quotes make this a JSON string, so a number sent as text is refused as well
        // and not converted.
        QTest::newRow("part size text") << "partSize=\"4\"" << mail::badUploadAnswerText;
        QTest::newRow("offset -1") << "offset=-1" << mail::badUploadAnswerText;
        // Offset 11 lies beyond the 10-byte file.
        QTest::newRow("offset past the end") << "offset=11" << mail::badUploadAnswerText;
        // After a first part of 4 bytes the position should be 4. An answer of 3 would leave the
        // two sides disagreeing about what has been stored.
        QTest::newRow("part offset off") << "partOffset=3" << mail::uploadPositionText;
        QTest::newRow("http link") << "url=http://files.example/mail-file/abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234"
                                   << mail::invalidFileLinkText;
        // A storage limit of 5 bytes cannot hold the 10-byte file.
        QTest::newRow("storage full") << "storage=5" << mail::fileStorageFullText;
    }
    void refusals() {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        const QString path = writeFile(files.path(), QStringLiteral("ten.bin"), "0123456789");
        store().partSize = 4;
        // The text is split at the first equals sign, and everything after it belongs to the
        // value.
        const QString key = answer.section(QLatin1Char('='), 0, 0);
        const QString value = answer.section(QLatin1Char('='), 1);
        // The part size and the offset are parsed as JSON so that the wrong type reaches the
        // dialog unchanged. The part offset is set as a plain number.
        if (key == QLatin1String("partSize"))
            store().partSizeAnswer = Json::parse(value.toStdString());
        else if (key == QLatin1String("offset"))
            store().offsetAnswer = Json::parse(value.toStdString());
        else if (key == QLatin1String("partOffset"))
            store().partOffsetAnswer = value.toLongLong();
        else if (key == QLatin1String("url"))
            store().linkUrlAnswer = value;
        else
            store().storageLimit = value.toLongLong();
        auto state = dialog(path, 10);
        QTRY_VERIFY(!state->loading());
        crtest::wait(state->insert(std::nullopt));
        QCOMPARE(state->error(), message);
        QVERIFY(!state->finished());
        QVERIFY(!state->working());
        // Ten bytes in parts of 4 take 3 parts at most, so a higher count would mean the dialog
        // kept sending after a bad answer. The bad link row is the one that needs the full upload
        // first.
        QVERIFY(store().partsReceived <= 3);
    }

    // The bytes read must be exactly the size: one more or one less, or none, and no request leaves.
    void sizeChanged_data() {
        // The column is the size the dialog is told, while the file itself has 10 bytes, except in
        // the empty row.
        QTest::addColumn<qint64>("size");
        QTest::newRow("one more") << qint64(11);
        QTest::newRow("one less") << qint64(9);
        QTest::newRow("empty") << qint64(0);
    }
    void sizeChanged() {
        QFETCH(qint64, size);
        // For size 0 the file is empty too, so the sizes agree and the refusal comes from the file
        // having no bytes.
        const QString path = writeFile(files.path(), QStringLiteral("f.bin"), size == 0 ? QByteArray() : "0123456789");
        auto state = dialog(path, size == 0 ? 0 : size);
        QTRY_VERIFY(!state->loading());
        QCOMPARE(state->error(), mail::fileSizeChangedText);
        QCOMPARE(state->checksum(), QString());
        // The size is checked while the file is hashed, before the lookup, so a mismatch is never
        // reported to the service.
        QCOMPARE(requests("/file-links"), 0);
    }

    // A file cut short after its checksum: the part that meets its new end fails with the size
    // message, its bytes never count as sent and no later part leaves.
    void fileShrinksDuringUpload() {
        const QString path = writeFile(files.path(), QStringLiteral("ten.bin"), "0123456789");
        store().partSize = 4;
        auto state = dialog(path, 10);
        QTRY_VERIFY(!state->loading());
        QCOMPARE(state->error(), QString());
        QFile cut(path);
        // The cut comes after the checksum, so only the reads during the upload can notice it.
        // Bytes 0 to 3 are intact, but the second part wants 4 to 7 and finds just byte 4.
        QVERIFY(cut.resize(5));
        crtest::wait(state->insert(std::nullopt));
        QCOMPARE(state->error(), mail::fileSizeChangedText);
        QVERIFY(!state->finished());
        // The offset stays at the end of the first part: the single byte read from the second part
        // is neither sent nor counted.
        QCOMPARE(state->offset(), std::optional<qint64>(4));
        QCOMPARE(store().partsReceived, 1);
    }

    // An uploaded attachment shared as a link leaves the list and its link ends the body; a large
    // source attachment streams from the service, counts as converted and no longer blocks the send.
    void shareAttachmentAndLargeSource() {
        const QString a = writeFile(files.path(), QStringLiteral("report.txt"), "report body");
        crtest::wait(list->attachFiles({a}));
        QCOMPARE(list->count(), 1);
        // The steps wait on the changed signal because the state is still loading when it is
        // presented. The working and error tests stop the signals of the upload itself from
        // starting a second one or repeating a failed one. Using the state as context ends the
        // connection with it.
        dialogSteps = [](MailFileLinkState* state) {
            QObject::connect(state, &MailFileLinkState::changed, state, [state] {
                if (!state->loading() && !state->working() && state->canUpload() && state->error().isEmpty())
                    state->upload();
            });
        };
        crtest::wait(list->shareExistingAsLink(list->attachmentsJson()[0], false));
        QCOMPARE(list->error(), QString());
        QCOMPARE(list->count(), 0);
        const QString url = devservice::mailFileLinkUrl(QStringLiteral("file-up-1"));
        // The link goes on its own line after the existing text instead of replacing it.
        QCOMPARE(editor->plainText(), QStringLiteral("Hello\nDownload report.txt"));
        const QString delta = QString::fromUtf8(QJsonDocument::fromVariant(editor->delta()).toJson(QJsonDocument::Compact));
        // The visible text carries the URL only as an attribute, so the plain text above does not
        // show it. The delta is therefore checked too.
        QVERIFY2(delta.contains(QStringLiteral("{\"attributes\":{\"link\":\"%1\"},\"insert\":\"Download report.txt\"}").arg(url)), qPrintable(delta));

        // A forward whose large attachment can go only as a link.
        store().sources["m-1/big-1"] = pattern(300000);
        list->setSource(QStringLiteral("m-1"), {}, Json::parse(R"([{"name":"film.mov","blobId":"big-1","size":300000,"type":"video/quicktime"}])"), 1);
        QCOMPARE(list->remainingSourceFiles(), 1);
        // Until the large file is shared or removed, the message would go out without it, so
        // sending is held back.
        QVERIFY(list->missingFilesBlockSend());
        QCOMPARE(list->largeAttachmentList().size(), 1);
        const Json film = Json::parse(R"({"name":"film.mov","blobId":"big-1","size":300000,"type":"video/quicktime"})");
        crtest::wait(list->shareExistingAsLink(film, true));
        QCOMPARE(list->error(), QString());
        // A converted source is remembered by its blob id, which takes it out of both the
        // remaining count and the large attachment list.
        QCOMPARE(list->convertedSources(), QStringList({"big-1"}));
        QCOMPARE(list->remainingSourceFiles(), 0);
        QVERIFY(!list->missingFilesBlockSend());
        QCOMPARE(list->largeAttachmentList().size(), 0);
        QCOMPARE(requests("/file-links/sources/m-1/big-1"), 2); // the checksum and the upload
        QVERIFY(editor->plainText().endsWith(QStringLiteral("Download film.mov")));
    }

    // A composer keeps the mailbox it was opened for: after a switch of the session's mailbox its
    // uploads and refreshes still go to that mailbox, where its send goes too.
    void attachmentsFollowTheComposersMailbox() {
        auto& mailboxes = service->state<devservice::SessionArea>(devservice::SessionArea::key).mailboxes;
        // The mailbox is added on the service first, and activating the workspace again makes the
        // session load it. Otherwise selectMailbox() would have no mb-billing to choose.
        mailboxes[QStringLiteral("1002")].push_back(
            {{"id", "mb-billing"}, {"address", "billing@clients.example"}});
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.activate(QStringLiteral("1002")));
        // The composer must be created while mb-projects is still the selected mailbox, because
        // that is the one it has to keep.
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
        auto composer = std::make_unique<LiveComposerState>();
        composer->setScope(scope.get());
        composer->setMode(QStringLiteral("New"));
        // No QML engine creates this object, so the test itself makes the call that normally
        // follows the setting of the properties.
        composer->componentComplete();
        QTRY_VERIFY(!composer->restoring());
        composer->setTo(QStringLiteral("ann@halvex.example,"));
        session.selectMailbox(QStringLiteral("mb-billing"));
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-billing"));
        const QString other = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-billing");
        const QString path = writeFile(files.path(), QStringLiteral("plan.txt"), "the plan");
        crtest::wait(composer->attachmentFiles()->attachFiles({path}));
        QCOMPARE(composer->attachmentFiles()->error(), QString());
        QCOMPARE(service->requestsTo(base + "/attachments").size(), 1);
        // Both mailboxes are counted, so an upload sent to the wrong one, or to both, would be
        // caught.
        QCOMPARE(service->requestsTo(other + "/attachments").size(), 0);
        QCOMPARE(composer->attachmentFiles()->base(), base);
        crtest::wait(composer->attachmentFiles()->refresh());
        QCOMPARE(requests("/attachments/refresh"), 1);
        QCOMPARE(service->requestsTo(other + "/attachments/refresh").size(), 0);
    }

    // The composer attaches a file; its draft keeps it, and its send body carries the payload (after
    // the refresh), never the blob id; over a limit it can neither attach nor send.
    void composerSendsAttachmentPayload() {
        auto composer = std::make_unique<LiveComposerState>();
        composer->setScope(scope.get());
        composer->setMode(QStringLiteral("New"));
        composer->componentComplete();
        QTRY_VERIFY(!composer->restoring());
        // A recipient is set before canSend() is checked, so the attachment is not the only
        // content the composer has.
        composer->setTo(QStringLiteral("ann@halvex.example"));
        composer->setSubject(QStringLiteral("Plans"));
        const QString path = writeFile(files.path(), QStringLiteral("plan.txt"), "the plan");
        crtest::wait(composer->attachmentFiles()->attachFiles({path}));
        QCOMPARE(composer->error(), QString());
        QCOMPARE(composer->attachments().size(), size_t(1));
        // The draft refers to the uploaded file by its reference.
        QCOMPARE(composer->draftRecord()["attachments"][0]["reference"], Json("att-1"));
        QVERIFY(composer->canSend());

        crtest::wait(composer->submit(true));
        // Sending refreshes the attachments once first, so the body is built from the service's
        // current entries and not from what the upload returned.
        QCOMPARE(requests("/attachments/refresh"), 1);
        const auto& sent = devservice::mailSendArea(*service).sent;
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent[0]["compose"]["attachments"].dump()),
                 QStringLiteral(R"([{"name":"plan.txt","type":"application/octet-stream","size":8,"reference":"att-1"}])"));

        // Over the count limit: the composer's limit message blocks attaching and sending.
        auto second = std::make_unique<LiveComposerState>();
        second->setScope(scope.get());
        second->setMode(QStringLiteral("New"));
        second->componentComplete();
        QTRY_VERIFY(!second->restoring());
        Json many = Json::array();
        for (int i = 0; i < 101; ++i)
            many.push_back({{"name", "f"}, {"size", 1}, {"reference", "r" + std::to_string(i)}});
        // Setting the list directly avoids 101 real uploads. At one byte each, the files break
        // only the count limit.
        second->attachmentFiles()->setAttachments(many);
        QCOMPARE(second->limitMessage(),
                 QStringLiteral("This message has 101 attachments. Remove at least 1 to meet the 100-file limit."));
        QVERIFY(!second->canAttach());
        QVERIFY(!second->canSend());
    }
};

} // namespace tst_mail_composer_attachments_ns

// The .moc include below is needed because the class with Q_OBJECT is declared in this source
// file: without it the generated meta-object code would not be part of the build and linking would
// fail.
CR_TEST_MAIN(tst_mail_composer_attachments_ns::TestMailComposerAttachments)

#include "tst_mail_composer_attachments.moc"
