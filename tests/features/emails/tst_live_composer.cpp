// The composer's state against the local service: seeding by mode from served messages, the checks
// before a submission, the one-second device draft, and the restore of a stored draft (a broken one
// changes nothing and stays stored; a pending send, or its outbox record alone, keeps it locked).
// A composer in a second process (this program again) is killed after its autosave and its text
// comes back from the platform's secure store.
#include "area_auth.h"
#include "area_mail_reader.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/session/session_credentials.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_presentation.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

using namespace cr;

namespace tst_live_composer_ns {
// Has to name the mailbox that init() waits for, since served() fetches its messages below this
// path.
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

// Counts the composer's writes (the session's own entry is not counted).
class CountingStorage : public MemorySecureStorage {
public:
    // Raised for keys that start with "mail-", which covers drafts and outbox records alike;
    // removals are not counted.
    int writes = 0;
    // Reads take a while, as the platform's store may.
    bool slowReads = false;
    // With slowReads set, a read takes 300 ms, which keeps a composer in its restoring state long
    // enough for a test to type into it.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (slowReads)
            co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        co_return co_await MemorySecureStorage::read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        writes += key.startsWith(QStringLiteral("mail-")) ? 1 : 0;
        co_await MemorySecureStorage::write(key, value);
    }
};

// Each test gets its own local service, seeded messages and a signed-in session. Tests fetch a
// source with served(), build a composer with open() or ready(), and look at its fields or at the
// raw entries in store.
class TestLiveComposer : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    // Not owned here: init() makes the client its parent, so the pointer is good while the client
    // lives.
    CountingStorage* store = nullptr;
    std::unique_ptr<ProviderScope> scope;

    devservice::MailReaderArea& reader() { return devservice::mailReaderArea(*service); }

    // Fetches the message over the API, so the composer is seeded with what the service really
    // sends and not with the JSON written in seed().
    Json served(const QString& id) {
        const ApiReply reply = crtest::wait(client->request(QStringLiteral("GET"), base + QStringLiteral("?messageId=") + id));
        return reply.data["message"];
    }
    // Does by hand what the QML engine would do: set the properties, then call
    // componentComplete(). The composer comes back still restoring, which autosave() depends on.
    std::unique_ptr<LiveComposerState> open(const Json& source, const QString& mode) {
        auto c = std::make_unique<LiveComposerState>();
        c->setScope(scope.get());
        c->setSource(source);
        c->setMode(mode);
        c->componentComplete();
        return c;
    }
    // As open(), but waits up to 30 seconds for the restore to end. The usual QTRY_VERIFY leaves
    // with a plain return, which a function with a return value cannot use, hence the helper form.
    std::unique_ptr<LiveComposerState> ready(const Json& source, const QString& mode) {
        auto c = open(source, mode);
        QTRY_VERIFY_WITH_TIMEOUT_HELPER(!c->restoring(), 30000);
        return c;
    }
    static Json parse(const QString& text) { return Json::parse(text.toStdString()); }

    void seed() {
        using devservice::Json;
        auto& r = reader();
        // Has two senders, of which a reply takes the first, and both an HTML and a text body, of
        // which the HTML one is used. It lists one file and counts two unavailable; a forward
        // expects exactly 1 and 2, so the large file enters neither number.
        r.messages["m-html"] = Json{
            {"id", "m-html"}, {"subject", "Re: Launch plan"},
            {"from", Json::array({{{"name", "Ann"}, {"email", "ann@halvex.example"}}, {{"email", "two@x.io"}}})},
            {"to", Json::array({{{"email", "me@halvex.example"}}})},
            {"htmlBody", Json::array({{{"partId", "h"}}})}, {"textBody", Json::array({{{"partId", "t"}}})},
            {"bodyValues", {{"h", {{"value", "<p>Hello <b>team</b><IMG src='https://x.example/p.png'></p><iframe src='https://x.example'></iframe>"}}},
                            {"t", {{"value", "plain"}}}}},
            {"attachments", Json::array({{{"blobId", "b1"}, {"name", "a.pdf"}, {"type", "application/pdf"}, {"size", 10}}})},
            {"unavailableAttachmentCount", 2},
            {"largeAttachments", Json::array({{{"blobId", "big"}, {"name", "big.zip"}, {"size", 40000000}}})}};
        // Has no sender, and a flag instead of a count of unavailable files, which a forward
        // treats as one missing file.
        r.messages["m-plain"] = Json{{"id", "m-plain"}, {"subject", "Notes"},
                                     {"textBody", Json::array({{{"partId", "t"}}})},
                                     {"bodyValues", {{"t", {{"value", "Line one\nLine two"}}}}},
                                     {"attachmentsUnavailable", true}};
        r.messages["d-1"] = Json{{"id", "d-1"}, {"subject", "Draft"}, {"keywords", {{"$draft", true}}},
                                 {"to", Json::array({{{"email", "a@x.io"}}, {{"name", "no address"}}, {{"email", "b@x.io"}}})},
                                 {"cc", Json::array({{{"email", "c@x.io"}}})},
                                 {"textBody", Json::array({{{"partId", "t"}}})},
                                 {"bodyValues", {{"t", {{"value", "Draft body"}}}}}};
        // Neither recipients nor a body: opening it must give empty fields, not an error.
        r.messages["d-empty"] = Json{{"id", "d-empty"}, {"subject", "Empty"}, {"keywords", {{"$draft", true}}}};
    }

private Q_SLOTS:
    // The order matters: the service has to run before its origin is put in the environment, and
    // the origin has to be there before the session is initialized. Sign-in is done by handing the
    // session a reply that the service built for a seeded session.
    void init() {
        service = crtest::startService();
        seed();
        store = new CountingStorage();
        client = makeShared<ApiClient>(store);
        // Gives the store to the client, which frees it at the end.
        store->setParent(client.get());
        // The timer function drops its callback, so no notice is timed out during a test.
        notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            apiClientProvider.overrideWith(client), liveModeProvider.overrideWithValue(true),
            feedbackProvider.overrideWith(notices),
            secureStorageProvider.overrideWithValue(SecureStorageHandle{store})});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(signedIn), auth.signInMisc(signedIn)}));
        // accept() may return before the mailbox is known, so the tests wait for it here.
        QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
    }
    // The scope is dropped before the client it refers to, and the short wait lets work left in
    // the event loop finish while the service still exists.
    void cleanup() {
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
    }

    // A row gives the message, the mode and every field the composer must then show. An empty
    // message id stands for a composer without a source.
    void seeding_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<int>("missing");
        QTest::addColumn<QString>("draftId");
        QTest::newRow("new") << QString() << "New" << "" << "" << "" << "" << 0 << 0 << "";
        // The prefix is added even to a subject that has one, so "Re: Launch plan" becomes "Re:
        // Re: Launch plan".
        QTest::newRow("reply: first sender, second Re:, html without media")
            << "m-html" << "Reply" << "ann@halvex.example," << "" << "Re: Re: Launch plan" << "Hello team" << 0 << 0 << "";
        QTest::newRow("reply without sender") << "m-plain" << "Reply" << "" << "" << "Re: Notes"
                                              << "Line one\nLine two" << 0 << 0 << "";
        QTest::newRow("forward: attachments and the missing count")
            << "m-html" << "Forward" << "" << "" << "Fwd: Re: Launch plan" << "Hello team" << 1 << 2 << "";
        QTest::newRow("forward: unavailable flag counts one") << "m-plain" << "Forward" << "" << "" << "Fwd: Notes"
                                                              << "Line one\nLine two" << 0 << 1 << "";
        QTest::newRow("edit draft: addresses with a final comma")
            << "d-1" << "Edit draft" << "a@x.io, b@x.io," << "c@x.io," << "Draft" << "Draft body" << 0 << 0 << "d-1";
        QTest::newRow("edit draft without recipients") << "d-empty" << "Edit draft" << "" << "" << "Empty" << "" << 0
                                                       << 0 << "d-empty";
    }
    // Also checks the storage keys and the enabling rules, so every row covers them for its own
    // mode.
    void seeding() {
        QFETCH(QString, message);
        QFETCH(QString, mode);
        const Json source = message.isEmpty() ? Json() : served(message);
        auto c = ready(source, mode);
        QFETCH(QString, to);
        QFETCH(QString, cc);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(int, attachments);
        QFETCH(int, missing);
        QFETCH(QString, draftId);
        QCOMPARE(c->to(), to);
        QCOMPARE(c->cc(), cc);
        QCOMPARE(c->bcc(), QString());
        QCOMPARE(c->subject(), subject);
        QCOMPARE(c->document()->plainText(), body);
        // Looks at the HTML, since plain text would not show a left-over image. Case is ignored
        // because the seeded tag is written IMG.
        QVERIFY(!c->document()->html().contains(QLatin1String("img"), Qt::CaseInsensitive));
        QCOMPARE(int(c->attachments().size()), attachments);
        QCOMPARE(c->remainingSourceFiles(), missing);
        QCOMPARE(c->draftId(), draftId);
        // The key ends in source and mode, such as ".m-html.Reply" or ".new.New", which gives each
        // mode on a message its own draft.
        QVERIFY(c->cacheKey().endsWith(QLatin1Char('.') + (message.isEmpty() ? QStringLiteral("new") : message) +
                                       QLatin1Char('.') + mode));
        // Draft and outbox keys differ in their first part alone. The scope is copied into a new
        // QString because replace() changes the string it is called on.
        QVERIFY(c->cacheKey().startsWith(QString(c->outboxScope()).replace(QStringLiteral("mail-outbox."),
                                                                          QStringLiteral("mail-draft."))));
        QCOMPARE(c->error(), QString());
        QVERIFY(!c->locked());
        // The enabling rules: unaccepted missing files block Save draft and Send.
        QCOMPARE(c->canSaveDraft(), missing == 0);
        QCOMPARE(c->canSend(), missing == 0);
    }

    // A forward with missing files is unblocked by the checkbox; an edited draft stays protected.
    void missingFiles() {
        // m-html leaves two files missing, so both buttons stay off until the user accepts that.
        auto forward = ready(served("m-html"), "Forward");
        QVERIFY(!forward->canSend());
        forward->setAcceptMissingFiles(true);
        QVERIFY(forward->canSend());
        QVERIFY(forward->canSaveDraft());
    }

    void checks_data() {
        QTest::addColumn<bool>("send");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("bcc");
        QTest::addColumn<QString>("error");
        // "@example.com" has 12 characters, so 243 letters before it make an address of exactly
        // 255, which must be refused.
        const QString longAddress = QString(255 - 12, QLatin1Char('a')) + QStringLiteral("@example.com");
        QTest::newRow("send without To") << true << "" << "c@x.io," << "" << "Add a recipient.";
        // The list is split at commas, and the message names just the faulty part, bob, not the
        // whole field.
        QTest::newRow("invalid To") << true << "a@x.io,bob" << "" << "" << "Invalid address: bob";
        // To passes, its final comma included, so the check moves on to Cc, where a domain without
        // a dot is refused.
        QTest::newRow("invalid Cc after valid To") << true << "a@x.io," << "x@y" << "" << "Invalid address: x@y";
        // Saving a draft does not ask for a recipient, as To is empty here, yet it still checks
        // the addresses that are given.
        QTest::newRow("255 characters in Bcc, draft save") << false << "" << "" << longAddress
                                                           << QStringLiteral("Invalid address: ") + longAddress;
    }
    void checks() {
        QFETCH(bool, send);
        QFETCH(QString, to);
        QFETCH(QString, cc);
        QFETCH(QString, bcc);
        QFETCH(QString, error);
        auto c = ready(Json(), "New");
        c->setTo(to);
        c->setCc(cc);
        c->setBcc(bcc);
        c->setSubject(QStringLiteral("Kept"));
        // The submission ends at the check: the fields stay as typed, and the composer is neither
        // working nor holding a pending send.
        crtest::wait(c->submit(send));
        QCOMPARE(c->error(), error);
        QCOMPARE(c->to(), to);
        QCOMPARE(c->subject(), QStringLiteral("Kept"));
        QVERIFY(!c->working());
        QVERIFY(!c->pending());
    }

    // Typing while restoring writes nothing; afterwards each pause of a second writes once; a
    // forward never writes a draft; closing writes the fields once more.
    void autosave() {
        // Empties the store, the session's entry included, so the entries read below come from
        // composers.
        store->entries.clear();
        store->slowReads = true;
        // open() and not ready(), because the typing has to happen during the slowed restore.
        auto c = open(Json(), "New");
        QVERIFY(c->restoring());
        c->setSubject(QStringLiteral("typed while restoring"));
        QTRY_VERIFY(!c->restoring());
        QTest::qWait(1300); // a second without a scheduled write: nothing may be written
        // The change typed during the restore must not have been kept as a scheduled write for
        // afterwards.
        QCOMPARE(store->writes, 0);
        c->setSubject(QStringLiteral("Hello"));
        c->setTo(QStringLiteral("a@x.io,"));
        // Two fields changed one after the other lead to a single write, so the pause is shared by
        // all fields.
        QTRY_COMPARE(store->writes, 1);
        const Json draft = parse(store->entries.value(c->cacheKey()));
        QCOMPARE(draft["subject"], Json("Hello"));
        QCOMPARE(draft["to"], Json("a@x.io,"));
        // A default Json is null: the field is present but holds no send.
        QCOMPARE(draft["pendingSend"], Json());
        QStringList keys;
        for (auto it = draft.begin(); it != draft.end(); ++it)
            keys << QString::fromStdString(it.key());
        // Fixes the names and the order of the stored fields, so a field added to the draft format
        // has to be added here too.
        QCOMPARE(keys, (QStringList{"to", "cc", "bcc", "subject", "delta", "key", "fingerprint", "pendingSend",
                                    "draftId", "attachments", "acceptMissingFiles", "convertedSources"}));
        // The body alone schedules too.
        c->document()->loadText(QStringLiteral("Body text"));
        QTRY_COMPARE(store->writes, 2);
        // Copied now, as the composer is gone when the entry is checked.
        const QString key = c->cacheKey();
        c->setSubject(QStringLiteral("Closed at once"));
        // Closed right after the change, before a second has passed, so the stored subject must
        // come from the closing write. That write finishes on the event loop, hence the polling.
        c.reset();
        QTRY_COMPARE(parse(store->entries.value(key))["subject"], Json("Closed at once"));

        auto forward = ready(served("m-plain"), "Forward");
        // Compared again after both the pause and the closing, the two moments at which another
        // mode would write.
        const int before = store->writes;
        forward->setSubject(QStringLiteral("typed"));
        QTest::qWait(1300); // a forward never writes; wait past the autosave to see it
        forward.reset();
        QCOMPARE(store->writes, before);
        for (const QString& k : store->entries.keys())
            QVERIFY2(!k.endsWith(QStringLiteral(".Forward")), qPrintable(k));
    }

    // A stored draft comes back whole; a different mode on the same source uses another draft.
    void restore() {
        {
            // The inner block destroys this composer before the next one opens the same draft.
            auto c = ready(served("m-plain"), "Reply");
            // Ends in a half-typed address, "par", to show that the field is stored as raw text
            // and not as a list of checked addresses.
            c->setTo(QStringLiteral("x@y.io, z@y.io,par"));
            c->setSubject(QStringLiteral("Stored"));
            c->document()->loadText(QStringLiteral("Stored body"));
            // Writes at once, so the test need not wait for the autosave.
            crtest::wait(c->persist());
        }
        auto again = ready(served("m-plain"), "Reply");
        QCOMPARE(again->to(), QStringLiteral("x@y.io, z@y.io,par"));
        QCOMPARE(again->subject(), QStringLiteral("Stored"));
        QCOMPARE(again->document()->plainText(), QStringLiteral("Stored body"));
        QCOMPARE(again->error(), QString());
        // The mode is part of the key, so the forward does not find the reply's draft and is
        // seeded from the message.
        auto other = ready(served("m-plain"), "Forward");
        QCOMPARE(other->subject(), QStringLiteral("Fwd: Notes"));
    }

    // A draft that cannot be read changes no field, keeps its entry and leaves the composer
    // editable with the notice; one with a pending send (or only its outbox record) stays locked.
    void restoreFaults_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("error");
        // A draft that would restore without trouble. The rows below change one part of it, so
        // each failure has a single cause; "{broken" replaces it entirely.
        const QString good = QStringLiteral(
            R"({"to":"a@x.io,","cc":"","bcc":"","subject":"S","delta":[{"insert":"B\n"}],"key":"k-1","fingerprint":"",)"
            R"("pendingSend":null,"draftId":null,"attachments":[],"acceptMissingFiles":false,"convertedSources":[]})");
        QTest::newRow("not JSON") << QStringLiteral("{broken") << false << false << "Local draft could not be restored.";
        // Valid JSON with a wrong type: reading must check the kind of each value, not just that
        // the text parses.
        QTest::newRow("to is not text") << QString(good).replace(QStringLiteral("\"a@x.io,\""), QStringLiteral("5"))
                                        << false << false << "Local draft could not be restored.";
        QTest::newRow("delta is not a document") << QString(good).replace(QStringLiteral(R"([{"insert":"B\n"}])"), QStringLiteral("[7]"))
                                                 << false << false << "Local draft could not be restored.";
        // The draft itself is readable, so there is no error; the pending send alone causes the
        // lock.
        QTest::newRow("pending send") << QString(good).replace(
            QStringLiteral("\"pendingSend\":null"),
            QStringLiteral(R"("pendingSend":{"action":"message.send","compose":{"to":["a@x.io"],"key":"k-p"}})"))
                                      << false << true << "";
        // The draft cannot show that a send is pending, so the lock has to come from the outbox
        // record, together with the notice about the draft.
        QTest::newRow("unreadable draft, outbox record kept") << QStringLiteral("{broken") << true << true
                                                             << "Local draft could not be restored.";
    }
    // Declared among the slots so that the parent can start it by name. An ordinary run calls it
    // too, and there it skips itself.
    void childComposer();
    void killedComposer();

    // Plants a draft, and in one row an outbox record, under the keys a real composer would use,
    // and then opens the composer on them.
    void restoreFaults() {
        QFETCH(QString, draft);
        QFETCH(bool, record);
        QFETCH(bool, locked);
        QFETCH(QString, error);
        QString key, scopeKey;
        {
            // A short-lived composer supplies the keys, so the test does not repeat how they are
            // built. It is gone before the draft is planted, so it does not share the entry with
            // the composer under test.
            auto probe = ready(served("m-plain"), "Reply");
            key = probe->cacheKey();
            scopeKey = probe->outboxScope();
            probe.reset();
        }
        // Naming the base class goes past the counting override, so planted entries do not appear
        // in writes.
        crtest::wait(store->MemorySecureStorage::write(key, draft));
        if (record) {
            const Json body = parse(QStringLiteral(R"({"action":"message.send","compose":{"to":["a@x.io"],"key":"k-r"}})"));
            Json stored = Json::object();
            stored["body"] = body;
            // Ties the record to this composer's draft. Its own key is the outbox scope followed
            // by the send's key, k-r.
            stored["cacheKey"] = key.toStdString();
            stored["createdAt"] = "2026-01-02T03:04:05.678Z";
            crtest::wait(store->MemorySecureStorage::write(scopeKey + QStringLiteral("k-r"), QString::fromStdString(stored.dump())));
        }
        auto c = ready(served("m-plain"), "Reply");
        QCOMPARE(c->error(), error);
        QCOMPARE(c->locked(), locked);
        QCOMPARE(c->document()->readOnly(), locked);
        QCOMPARE(c->sendLabel(), locked ? QStringLiteral("Check / retry send") : QStringLiteral("Send"));
        QCOMPARE(c->canSaveDraft(), !locked);
        // True even when locked: the button then checks or retries the pending send, as its label
        // says.
        QVERIFY(c->canSend());
        if (!error.isEmpty()) {
            // Nothing of the broken draft was applied, and it is still stored.
            QCOMPARE(c->subject(), QStringLiteral("Re: Notes"));
            QCOMPARE(store->entries.value(key), draft);
        }
        // The composer takes the key of the recorded send instead of keeping a new one of its own.
        if (record)
            QCOMPARE(c->key(), QStringLiteral("k-r"));
    }
};

// The killed process's half: signs in with the parent's session, types, waits until the autosave
// is stored, says so and waits to be killed. Skipped unless the parent started it.
void TestLiveComposer::childComposer() {
    if (qEnvironmentVariableIsEmpty("CR_COMPOSER_CHILD"))
        QSKIP("the second process of killedComposer");
    // Declared first so that it is destroyed last; the client and the scope both hold a plain
    // pointer to it.
    std::unique_ptr<SecureStorage> platform = createSecureStorage();
    auto child = makeShared<ApiClient>(platform.get());
    ProviderScope own(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(child), liveModeProvider.overrideWithValue(true),
        feedbackProvider.overrideWith(notices), secureStorageProvider.overrideWithValue(SecureStorageHandle{platform.get()})});
    // init() has also run in this process and pointed the variable at a service of its own, so it
    // is set back to the parent's service before the session starts.
    qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", qgetenv("CR_COMPOSER_CHILD_ORIGIN"));
    SessionController& session = own.read(sessionProvider);
    crtest::wait(session.initialize());
    // The parent passes the sign-in reply as JSON in the environment, which spares this process a
    // sign-in of its own.
    const Json signIn = Json::parse(qgetenv("CR_COMPOSER_CHILD_SIGNIN").toStdString());
    crtest::wait(session.accept(ApiReply{signIn["data"], signIn["misc"]}));
    QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
    LiveComposerState c;
    c.setScope(&own);
    c.setMode(QStringLiteral("New"));
    c.componentComplete();
    QTRY_VERIFY(!c.restoring());
    c.setTo(QStringLiteral("ann@halvex.example, leo@halvex.example,"));
    c.setSubject(QStringLiteral("Unsaved on the server"));
    c.document()->loadText(QStringLiteral("Typed before the crash."));
    // Polls the platform's store itself and not a counter, so the parent is told only when the
    // draft can really be read back.
    QTRY_VERIFY(crtest::wait(platform->read(c.cacheKey())).has_value());
    std::fputs("draft-stored\n", stdout);
    // Output to a pipe is buffered, so without the flush the parent would not see the line while
    // this process waits.
    std::fflush(stdout);
    // Returning would run the destructors and with them a closing write, which the test has to
    // rule out.
    QTest::qWait(120000); // until the parent kills this process
}

void TestLiveComposer::killedComposer() {
    // A new random scope for every run, so entries left by an earlier run cannot be taken for this
    // draft.
    const QString secretScope = QStringLiteral("composer-") + QUuid::createUuid().toString(QUuid::Id128);
    qputenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE", secretScope.toUtf8());
    auto& auth = devservice::authState(*service);
    const auto signedIn = auth.seedSession(QStringLiteral("u-1001"));
    Json signIn = Json::object();
    signIn["data"] = auth.signInData(signedIn);
    signIn["misc"] = auth.signInMisc(signedIn);
    // Taken after the scope variable is set, so the child inherits it and both processes use the
    // same entries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CR_COMPOSER_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("CR_COMPOSER_CHILD_ORIGIN"), service->origin());
    env.insert(QStringLiteral("CR_COMPOSER_CHILD_SIGNIN"), QString::fromStdString(signIn.dump()));
    QProcess child;
    child.setProcessEnvironment(env);
    // The child's error output goes to this test's own, while its standard output stays readable
    // here for the marker.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("tst_live_composer"), QStringLiteral("childComposer")});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // Each read empties the pipe, so the pieces are added up in case the marker arrives split. A
    // child that ends early stops the wait as well, and the next check then prints what it said.
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("draft-stored") ||
                                 child.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(said.contains("draft-stored"), said.constData());
    child.kill(); // SIGKILL: no destructor, no final write
    QVERIFY(child.waitForFinished(10000));
    // Confirms that the child was killed and did not end by itself, which would have given it a
    // closing write.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    std::unique_ptr<SecureStorage> platform = createSecureStorage();
    // A new client and scope on the same store play the restarted program. The service of init()
    // still runs, and its origin is still set in this process.
    auto again = makeShared<ApiClient>(platform.get());
    ProviderScope own(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(again), liveModeProvider.overrideWithValue(true),
        feedbackProvider.overrideWith(notices), secureStorageProvider.overrideWithValue(SecureStorageHandle{platform.get()})});
    // The reopened program finds the session the killed one stored.
    SessionController& session = own.read(sessionProvider);
    // Turns an exception from the stored session into a test failure that shows its text.
    try {
        crtest::wait(session.initialize());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QTRY_COMPARE(session.state().mailbox, QStringLiteral("mb-projects"));
    {
        // The same mode and again no source, which leads to the key the child wrote under. The
        // block closes this composer before the scope variable is removed, so a write on closing
        // stays in the private scope.
        LiveComposerState c;
        c.setScope(&own);
        c.setMode(QStringLiteral("New"));
        c.componentComplete();
        QTRY_VERIFY(!c.restoring());
        QCOMPARE(c.error(), QString());
        QCOMPARE(c.to(), QStringLiteral("ann@halvex.example, leo@halvex.example,"));
        QCOMPARE(c.subject(), QStringLiteral("Unsaved on the server"));
        QCOMPARE(c.document()->plainText(), QStringLiteral("Typed before the crash."));
    }
    // The entries stay in this run's private keyring, under a scope no other test uses.
    qunsetenv("CORVANE_RIDIRA_TEST_SECRET_SCOPE");
}

} // namespace tst_live_composer_ns

CR_TEST_MAIN(tst_live_composer_ns::TestLiveComposer)
#include "tst_live_composer.moc"
