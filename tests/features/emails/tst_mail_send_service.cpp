// The local service's send endpoints that the outbox relies on: one outcome per idempotency key,
// and the switches that lose a reply, fail or hang.
#include "area_auth.h"
#include "area_mail_send.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "features/emails/mail_outbox_records.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;

// Each test gets its own service and a client signed in to it, so counts such as acceptedCount
// start from nothing. Tests post through the client, then compare what the client saw with what
// the service recorded.
class TestMailSendService : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    // The client is given a raw pointer to this store, so the store must outlive it. Being
    // declared first, it is destroyed after the client.
    std::unique_ptr<MemorySecureStorage> store;
    std::unique_ptr<ApiClient> client;
    const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1001/mailboxes/mb-hello");

    // Without a mailboxBase the default mailbox is asked. A reply with no status gives an empty
    // text, which differs from "not_found".
    QString status(const QString& key, const QString& mailboxBase = {}) {
        const ApiReply reply =
            crtest::wait(client->request("GET", (mailboxBase.isEmpty() ? base : mailboxBase) + "/send-status/" + key));
        return QString::fromStdString(reply.data.value("status", std::string()));
    }
    Json body(const QString& key, const QString& action = MailSendBody::sendAction) {
        MailSendBody b;
        b.action = action;
        b.compose.to = {"ravi@halvex.example"};
        b.compose.subject = "Hello";
        b.compose.key = key;
        return b.toJson();
    }
    // Gives the failure's status, or -1 when the request succeeded. The two must stay apart from
    // 0, which is the status of a request whose reply was lost.
    int failureOf(QCoro::Task<ApiReply>&& task) {
        try {
            crtest::wait(std::move(task));
        } catch (const ApiFailure& f) {
            return f.status();
        }
        return -1;
    }

private Q_SLOTS:
    void init() {
        service = crtest::startService();
        store = std::make_unique<MemorySecureStorage>();
        client = std::make_unique<ApiClient>(store.get());
        client->configure(service->origin());
        auto& auth = devservice::authState(*service);
        // The session is made on the service side and handed to the client, so no sign-in request
        // is needed before the first post.
        const auto seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(client->accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
    }
    void cleanup() {
        // The client is closed and dropped before the service it talks to.
        client->close();
        client.reset();
        service.reset();
    }

    void oneOutcomePerKey() {
        auto& send = devservice::mailSendArea(*service);
        const QString key = newIdempotencyKey();
        QCOMPARE(status(key), QString("not_found"));
        const ApiReply first = crtest::wait(client->request("POST", base, {.body = body(key)}));
        QCOMPARE(first.data.value("status", std::string()), std::string("submitted"));
        QCOMPARE(status(key), QString("submitted"));
        // A second post of the same key is no new message; another mailbox does not know the key.
        crtest::wait(client->request("POST", base, {.body = body(key)}));
        // Two posts arrived but one message was accepted: the key, not the request, decides what
        // is sent.
        QCOMPARE(send.acceptedCount.value(key), 1);
        QCOMPARE(send.sent.size(), 1);
        QCOMPARE(send.sendPosts.value(key), 2);
        QCOMPARE(status(key, "/api/v1/native/mail/workspaces/1001/mailboxes/mb-support"), QString("not_found"));

        send.setOutcome("1001", "mb-hello", key, "not_submitted");
        QCOMPARE(status(key), QString("not_submitted"));
        // A draft save answers a draft id and does not make the key known.
        const QString draftKey = newIdempotencyKey();
        const ApiReply saved = crtest::wait(client->request("POST", base, {.body = body(draftKey, MailSendBody::draftAction)}));
        QVERIFY(saved.data["draftId"].is_string());
        QCOMPARE(status(draftKey), QString("not_found"));
        // The draft is recorded in its own list, apart from the sent messages.
        QCOMPARE(send.draftSaves.size(), 1);
    }

    void switches() {
        auto& send = devservice::mailSendArea(*service);
        const QString lost = newIdempotencyKey();
        send.actThenDropNext();
        // Status 0 means no reply came, yet the next checks find the message accepted once. A
        // sender must therefore ask for the status before it treats this as a failure.
        QCOMPARE(failureOf(client->request("POST", base, {.body = body(lost)})), 0);
        QCOMPARE(status(lost), QString("submitted"));
        QCOMPARE(send.acceptedCount.value(lost), 1);

        // Here the failure means nothing was accepted: the key stays unknown. The switch is set
        // again for each code with a new key.
        for (const int code : {500, 429}) {
            const QString key = newIdempotencyKey();
            send.failPostsNext(code);
            QCOMPARE(failureOf(client->request("POST", base, {.body = body(key)})), code);
            QCOMPARE(status(key), QString("not_found"));
        }

        const QString hung = newIdempotencyKey();
        send.hangPostsNext();
        bool done = false;
        const RequestOptions post{.body = body(hung)};
        // The lambda captures by reference and is suspended at co_await, so the lambda and what it
        // captures must live until done is set. Both are locals of this test.
        auto posting = [&]() -> QCoro::Task<void> {
            try {
                co_await client->request("POST", base, post);
            } catch (...) {
            }
            done = true;
        };
        // Started without waiting, because the reply won't come until releaseHung is called
        // further down; waiting here would block the test.
        auto task = posting();
        // Runs the event loop until the service holds the post, so the check that done is still
        // false is made while the request really hangs.
        QTRY_COMPARE(send.hung.size(), 1);
        QVERIFY(!done);
        send.releaseHung(503);
        QTRY_VERIFY(done);
        QCOMPARE(status(hung), QString("not_found"));

        send.failStatusNext(503);
        QCOMPARE(failureOf(client->request("GET", base + "/send-status/" + hung)), 503);
        // Leaves the status out of a successful reply. The message is still accepted, so the
        // status request is what tells the outcome. The key from the hung post is reused, which
        // works because its 503 left it unknown.
        send.omitPostStatus = true;
        const ApiReply silent = crtest::wait(client->request("POST", base, {.body = body(hung)}));
        QVERIFY(!silent.data.contains("status"));
        QCOMPARE(status(hung), QString("submitted"));
    }
};

CR_TEST_MAIN(TestMailSendService)
#include "tst_mail_send_service.moc"
