// Server-driven forms, actions and content against the local service: the body that goes out, the
// refresh of cached queries, the fixed failure texts, the session-generation check and single flight.
#include "core/api/api_client.h"
#include "core/api/api_query.h"
#include "core/clock.h"
#include "core/session/secure_storage_factory.h"
#include "kit/api_content_state.h"
#include "kit/api_form.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QSignalSpy>

// Waits end at once, so the cache's retries of a failing load are over quickly.
class InstantClock : public cr::Clock {
public:
    // The task completes without suspending, whatever the duration, and a cancelled wait ends in
    // the same way.
    QCoro::Task<void> sleep(std::chrono::milliseconds, cr::CancellationHandle) override { co_return; }
};

using namespace cr;

namespace tst_api_forms_ns {
// The list is read and the form is posted on this one path, so the helpers below tell the requests
// apart by method.
const QString recordsPath = QStringLiteral("/api/v1/kit/records");

// Each test runs between init and cleanup with its own service, client, notice queue and scope, so
// request counts start from zero.
class TestApiForms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void formSendsItsBodyAndRefreshesQueries();
    void invalidInputsSendNothing();
    void impactMustBeAccepted();
    void failureShowsTheFixedText();
    void newSignInMakesTheFormStale();
    void bodyTransformReplacesOrKeeps();
    void closedFormStillRefreshes();
    void apiFormRefreshesAfterEveryClose();
    void apiActionReportsAndHasNoGuard();
    void actionRunnerIsSingleFlight();
    void contentKeepsWhatItShowedOnRetry();

private:
    void signIn(const char* token);
    // Reads the service's own log, so the tests see the exact bytes that arrived, in order.
    QList<QByteArray> postedBodies() const {
        QList<QByteArray> out;
        for (const auto& r : service->requestsTo(recordsPath))
            if (r.method == "POST")
                out << r.body;
        return out;
    }
    // A rise in this count is how the tests see that a cached query was loaded again.
    int getsOfRecords() const {
        int n = 0;
        for (const auto& r : service->requestsTo(recordsPath))
            n += r.method == "GET";
        return n;
    }
    // One required text, one optional number and one optional list, so a single form covers the
    // three conversions. "kind" is no input: it comes from the defaults and goes out with each
    // body.
    ApiFormConfig recordForm() const {
        ApiFormConfig c;
        c.path = recordsPath;
        InputSpec name = InputSpec::text(QStringLiteral("name"), QStringLiteral("Name"));
        InputSpec size = InputSpec::text(QStringLiteral("sizeBytes"), QStringLiteral("Size"));
        size.number = true;
        size.required = false;
        InputSpec tags = InputSpec::text(QStringLiteral("tags"), QStringLiteral("Tags"));
        tags.list = true;
        tags.required = false;
        c.fields = {name, size, tags};
        c.defaults = Json::parse(R"({"kind":"sample"})");
        return c;
    }

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<FeedbackQueue> notices;
    // Notices in the order in which they became current. Those still queued are not here; tests
    // find them in notices->waiting().
    QStringList shown;
    std::unique_ptr<ProviderScope> scope;
};

void TestApiForms::init() {
    service = crtest::startService();
    // The client needs the storage at construction, so the storage is made first and gets the
    // client as its parent afterwards. From then on the client deletes it.
    auto* storage = new MemorySecureStorage();
    client = makeShared<ApiClient>(storage);
    storage->setParent(client.get());
    client->configure(service->origin());
    // One test object serves all the tests, so this list has to be emptied by hand.
    shown.clear();
    // Notices never time out here: the test reads what was shown.
    notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
    // The queue is also the context object, so the connection ends with it. An empty current text
    // means that no notice is up and is not recorded.
    QObject::connect(notices.get(), &FeedbackQueue::currentChanged, notices.get(), [this] {
        if (!notices->current().isEmpty())
            shown << notices->current();
    });
    // Forms and queries are given only the scope, so these overrides are what leads them to the
    // test's client, notices and clock.
    scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
        apiClientProvider.overrideWith(client), feedbackProvider.overrideWith(notices),
        clockProvider.overrideWith(makeShared<InstantClock>())});
    // Comes before any form is made, because a form belongs to the sign-in it was opened under.
    signIn("a1");
}

void TestApiForms::cleanup() {
    // The scope goes first because it holds the client and the notices; the service goes last,
    // after everything that talks to it.
    scope.reset();
    client.reset();
    notices.reset();
    // Lets deletions and closing connections still in the event queue run while the service
    // exists.
    QTest::qWait(20);
    service.reset();
}

// Hands the client a ready-made sign-in reply, so no request reaches the service. The user and
// session ids are the same each time; a second call with only another access token still counts as
// a new sign-in.
void TestApiForms::signIn(const char* token) {
    ApiReply reply;
    reply.data = Json::parse(R"({"user":{"id":"u-1001"}})");
    reply.misc = Json::object({{"accessToken", token}, {"refreshToken", "r1"}, {"sessionId", "s1"}});
    crtest::wait(client->accept(reply));
}

void TestApiForms::formSendsItsBodyAndRefreshesQueries() {
    // A page shows the list through the cache.
    ApiContentState list(scope.get(), recordsPath);
    // The first load must be over before the form is sent, or it could not be told from the
    // refresh.
    QTRY_COMPARE(list.status(), ApiContentState::Status::Data);
    QCOMPARE(getsOfRecords(), 1);

    ApiFormState form(scope.get(), recordForm());
    QSignalSpy saved(&form, &ApiFormState::savedData);
    // The inputs are cleaned on the way out: "  Main  " is trimmed, " 42 " becomes the number 42,
    // and "a, ,b," is split at the commas and loses its blank parts, giving ["a","b"].
    form.setText(QStringLiteral("name"), QStringLiteral("  Main  "));
    form.setText(QStringLiteral("sizeBytes"), QStringLiteral(" 42 "));
    form.setText(QStringLiteral("tags"), QStringLiteral("a, ,b,"));
    crtest::wait(form.submit());
    QVERIFY(form.errorText().isEmpty());
    // Compared as text, so the order counts: the defaults first, then the inputs in the order of
    // the form's fields.
    QCOMPARE(postedBodies(),
             QList<QByteArray>{R"({"kind":"sample","name":"Main","sizeBytes":42,"tags":["a","b"]})"});
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().value<Json>().value("id", std::string()), std::string("rec-1"));
    QCOMPARE(shown, QStringList{QStringLiteral("Saved.")});
    QVERIFY(!form.saving());

    // The cached list loads again and shows the new record, in the reply's order.
    QTRY_COMPARE(getsOfRecords(), 2);
    // The request is counted when it arrives, before the list has its reply, so the data is waited
    // for separately.
    QTRY_COMPARE(list.data()["items"].size(), size_t(1));
    QCOMPARE(
        QString::fromStdString(list.data()["items"][0].dump()),
        QStringLiteral(R"({"id":"rec-1","kind":"sample","name":"Main","sizeBytes":42,"tags":["a","b"]})"));
}

void TestApiForms::invalidInputsSendNothing() {
    ApiFormConfig c = recordForm();
    ApiFormState form(scope.get(), c);
    form.setText(QStringLiteral("sizeBytes"), QStringLiteral("12a"));
    crtest::wait(form.submit());
    // Both messages come from one confirm: the check goes on after the first bad input.
    QCOMPARE(form.message(QStringLiteral("name")), QStringLiteral("Enter name."));
    QCOMPARE(form.message(QStringLiteral("sizeBytes")), QStringLiteral("Enter a number."));
    QVERIFY(postedBodies().isEmpty());
    // Messages stay until the next confirm.
    form.setText(QStringLiteral("name"), QStringLiteral("x"));
    QCOMPARE(form.message(QStringLiteral("name")), QStringLiteral("Enter name."));
    // An empty optional number is valid, so this confirm passes and sends the one request.
    form.setText(QStringLiteral("sizeBytes"), QString());
    crtest::wait(form.submit());
    QVERIFY(form.message(QStringLiteral("name")).isEmpty());
    QCOMPARE(postedBodies().size(), 1);
}

void TestApiForms::impactMustBeAccepted() {
    ApiFormConfig c = recordForm();
    c.impact = true;
    ApiFormState form(scope.get(), c);
    crtest::wait(form.submit());
    // The inputs are checked first.
    QCOMPARE(form.message(QStringLiteral("name")), QStringLiteral("Enter name."));
    QVERIFY(form.errorText().isEmpty());
    form.setText(QStringLiteral("name"), QStringLiteral("x"));
    crtest::wait(form.submit());
    // A missing consent belongs to the whole form, so it appears in errorText() and not as a
    // message on an input.
    QCOMPARE(form.errorText(), QStringLiteral("Confirm the impact before continuing."));
    QVERIFY(postedBodies().isEmpty());
    form.setImpactAccepted(true);
    crtest::wait(form.submit());
    QVERIFY(form.errorText().isEmpty());
    // The consent goes between the defaults and the inputs. The empty number is left out, while
    // the empty list is sent as [].
    QCOMPARE(postedBodies(),
             QList<QByteArray>{R"({"kind":"sample","acceptedImpact":true,"name":"x","tags":[]})"});
}

void TestApiForms::failureShowsTheFixedText() {
    ApiFormState form(scope.get(), recordForm());
    QSignalSpy saved(&form, &ApiFormState::savedData);
    form.setText(QStringLiteral("name"), QStringLiteral("x"));
    // Only the next request fails, so the second submit below succeeds on the same form.
    service->failNext(recordsPath, 500);
    crtest::wait(form.submit());
    QCOMPARE(form.errorText(), failureTextForStatus(500));
    QVERIFY(!form.errorText().contains(QStringLiteral("Injected"))); // never the server's words
    QCOMPARE(saved.size(), 0);
    QVERIFY(!form.saving());
    // A failure keeps what was typed, so the user can confirm again without filling in the form
    // anew.
    QCOMPARE(form.text(QStringLiteral("name")), QStringLiteral("x"));
    // The failure stays in the form's own error text; no notice is shown for it.
    QVERIFY(shown.isEmpty());
    // The panel can be confirmed again.
    crtest::wait(form.submit());
    QVERIFY(form.errorText().isEmpty());
    QCOMPARE(saved.size(), 1);
}

void TestApiForms::newSignInMakesTheFormStale() {
    ApiFormState form(scope.get(), recordForm());
    form.setText(QStringLiteral("name"), QStringLiteral("x"));
    // Signs in again after the form was made. The form is stale although the user is the same.
    signIn("a2");
    crtest::wait(form.submit());
    QCOMPARE(form.errorText(), QStringLiteral("The active account changed. Reopen this form."));
    QVERIFY(postedBodies().isEmpty());
    // A second confirm is refused too: the form keeps the sign-in it was opened under and does not
    // take on the new one.
    crtest::wait(form.submit());
    QCOMPARE(form.errorText(), QStringLiteral("The active account changed. Reopen this form."));
    // Reopened, it works.
    ApiFormState reopened(scope.get(), recordForm());
    reopened.setText(QStringLiteral("name"), QStringLiteral("x"));
    crtest::wait(reopened.submit());
    QVERIFY(reopened.errorText().isEmpty());
    QCOMPARE(postedBodies().size(), 1);
}

void TestApiForms::bodyTransformReplacesOrKeeps() {
    ApiFormConfig c = recordForm();
    // The transform gets the finished body, with defaults and converted inputs. nullopt sends that
    // body unchanged, and a value replaces it as a whole.
    c.bodyTransform = [](const Json& body) -> std::optional<Json> {
        if (body["name"] == "keep")
            return std::nullopt;
        return Json::object({{"wrapped", body}});
    };
    ApiFormState keep(scope.get(), c);
    keep.setText(QStringLiteral("name"), QStringLiteral("keep"));
    crtest::wait(keep.submit());
    ApiFormState wrap(scope.get(), c);
    wrap.setText(QStringLiteral("name"), QStringLiteral("w"));
    crtest::wait(wrap.submit());
    QCOMPARE(postedBodies(), (QList<QByteArray>{R"({"kind":"sample","name":"keep","tags":[]})",
                                                R"({"wrapped":{"kind":"sample","name":"w","tags":[]}})"}));
    // A transform that throws fails the submit with the fixed text; nothing is sent.
    c.bodyTransform = [](const Json&) -> std::optional<Json> { throw std::runtime_error("server words"); };
    ApiFormState broken(scope.get(), c);
    broken.setText(QStringLiteral("name"), QStringLiteral("b"));
    crtest::wait(broken.submit());
    // submit() catches the exception, so the wait ends normally and "server words" does not reach
    // the user.
    QCOMPARE(broken.errorText(), failure::genericAction);
    // Still the two bodies of keep and wrap.
    QCOMPARE(postedBodies().size(), 2);
}

void TestApiForms::closedFormStillRefreshes() {
    ApiContentState list(scope.get(), recordsPath);
    QTRY_COMPARE(list.status(), ApiContentState::Status::Data);
    // A bare pointer, because the test deletes the form in the middle of its submit.
    auto* form = new ApiFormState(scope.get(), recordForm());
    form->setText(QStringLiteral("name"), QStringLiteral("x"));
    // Slows the reply, so the form can be deleted while the request is under way.
    service->slowBodyNext(recordsPath, 8, 30);
    bool done = false;
    // The pointers are passed as parameters because those are copied into the coroutine's frame.
    // Captures would sit in the temporary lambda, which is gone after this statement while the
    // coroutine is still suspended.
    [](ApiFormState* f, bool* done) -> QCoro::Task<void> {
        co_await f->submit();
        *done = true;
    }(form, &done);
    // The coroutine has already run to its first suspension here, so the form is saving before the
    // event loop turns.
    QVERIFY(form->saving());
    delete form; // the panel closed while the request was in flight
    // submit() has to run to its end although its form is gone, so after the request it must not
    // rely on the form's members.
    QTRY_VERIFY(done);
    QTRY_COMPARE(getsOfRecords(), 2);
    // The refresh outlives the form, but the "Saved." notice does not.
    QVERIFY(shown.isEmpty());
}

void TestApiForms::apiFormRefreshesAfterEveryClose() {
    ApiContentState list(scope.get(), recordsPath);
    QTRY_COMPARE(list.status(), ApiContentState::Status::Data);
    ApiFormSheetRequest seen;
    std::optional<Json> result;
    // Plays the sheet: it notes the request and answers with whatever result holds at that moment.
    // Its captures are references, so it has to stay a named local that outlives each wait.
    ApiFormSheet sheet = [&](ApiFormSheetRequest request) -> QCoro::Task<std::optional<Json>> {
        seen = request;
        co_return result;
    };
    QList<Json> savedWith;
    auto onSaved = [&](const Json& data) { savedWith << data; };

    crtest::wait(apiForm(*scope, sheet, QStringLiteral("Add record"), recordForm(), onSaved)); // dismissed
    QCOMPARE(seen.title, QStringLiteral("Add record"));
    // The caller gave only a title; link id, width and parent drawers are what apiForm fills in
    // itself.
    QCOMPARE(seen.linkId, QStringLiteral("Add record"));
    QCOMPARE(seen.width, QStringLiteral("lg"));
    QCOMPARE(seen.allowedParentDrawers, QStringList{QStringLiteral("live-resource")});
    QCOMPARE(seen.config.path, recordsPath);
    // A dismissed sheet refreshes too, so the count goes from 1 to 2 although nothing was saved.
    QTRY_COMPARE(getsOfRecords(), 2);
    // An optional that holds JSON null is not the same as nullopt, which means dismissed. onSaved
    // is called for neither; it needs data.
    result = Json(nullptr); // saved, but the reply had no data
    crtest::wait(apiForm(*scope, sheet, QStringLiteral("Add record"), recordForm(), onSaved));
    QTRY_COMPARE(getsOfRecords(), 3);
    QVERIFY(savedWith.isEmpty());
    result = Json::object({{"id", "rec-9"}});
    crtest::wait(apiForm(*scope, sheet, QStringLiteral("Add record"), recordForm(), onSaved));
    QCOMPARE(savedWith.size(), 1);
    QCOMPARE(savedWith.first()["id"].get<std::string>(), std::string("rec-9"));
}

void TestApiForms::apiActionReportsAndHasNoGuard() {
    ApiContentState list(scope.get(), recordsPath);
    QTRY_COMPARE(list.status(), ApiContentState::Status::Data);
    const QString path = QStringLiteral("/api/v1/kit/actions/restart");
    // Both tasks are started before either is waited for, and both requests go out.
    // ApiActionRunner would refuse the second.
    auto a = apiAction(*scope, path, Json::object({{"force", true}}));
    auto b = apiAction(*scope, path, Json::object({{"force", true}}));
    crtest::wait(std::move(a));
    crtest::wait(std::move(b));
    QCOMPARE(service->requestsTo(path).size(), 2);
    QCOMPARE(service->requestsTo(path).first().body, QByteArray(R"({"force":true})"));
    QCOMPARE(shown.size(), 1); // the second notice waits behind the first
    QCOMPARE(notices->waiting(), QStringList{QStringLiteral("Action accepted.")});
    // At least two and not exactly three, because the two actions' refreshes may fall into one
    // load.
    QTRY_VERIFY(getsOfRecords() >= 2);

    service->failNext(path, 403);
    // The predicate tells whether the view is still there; true lets the failure be shown.
    crtest::wait(apiAction(*scope, path, nullptr, QStringLiteral("DELETE"), [] { return true; }));
    QCOMPARE(service->requestsTo(path).last().method, QByteArray("DELETE"));
    // The first notice never times out here, so each later one is found at the end of the queue.
    QCOMPARE(notices->waiting().last(), failureTextForStatus(403));
    // Nothing is shown once the view has gone.
    const int before = int(notices->waiting().size());
    crtest::wait(apiAction(*scope, path, nullptr, QStringLiteral("POST"), [] { return false; }));
    QCOMPARE(int(notices->waiting().size()), before);
}

void TestApiForms::actionRunnerIsSingleFlight() {
    const QString path = QStringLiteral("/api/v1/kit/actions/sync");
    ApiActionRunner runner(scope.get());
    QSignalSpy finished(&runner, &ApiActionRunner::finished);
    // The slow reply keeps the runner busy while the second call is made.
    service->slowBodyNext(path, 4, 30);
    QVERIFY(runner.runJson(path, Json::object()));
    QVERIFY(runner.busy());
    // false means refused, not queued: the service sees one request in all, and the caller has to
    // try again after finished.
    QVERIFY(!runner.runJson(path, Json::object()));
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!runner.busy());
    QCOMPARE(service->requestsTo(path).size(), 1);
    QVERIFY(runner.runJson(path, Json::object()));
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(service->requestsTo(path).size(), 2);
}

void TestApiForms::contentKeepsWhatItShowedOnRetry() {
    const QString path = QStringLiteral("/api/v1/kit/records/rec-404");
    // A missing record is a final failure (no retries by the cache for 404).
    ApiContentState view(scope.get(), path);
    QTRY_COMPARE(view.status(), ApiContentState::Status::Failure);
    const QString text = view.errorText();
    QVERIFY(!text.isEmpty());
    QCOMPARE(text, failureTextForStatus(404));
    // Slows the reply, so the state between the retry and its answer can be seen.
    service->slowBodyNext(path, 4, 40);
    view.retry();
    // Retry keeps the failure on screen until the new reply replaces it.
    QCOMPARE(view.status(), ApiContentState::Status::Failure);
    QCOMPARE(view.errorText(), text);
    // Taken before the event loop turns again, so the request made by the retry is expected on top
    // of it.
    const int before = int(service->requestsTo(path).size());
    QTRY_VERIFY(service->requestsTo(path).size() > before);
    // The request has arrived but the failure still stands, with no loading state in between.
    QCOMPARE(view.status(), ApiContentState::Status::Failure);
}

} // namespace tst_api_forms_ns

CR_TEST_MAIN(tst_api_forms_ns::TestApiForms)
#include "tst_api_forms.moc"
