// The address-kept sheets' controller against a fake sheet layer with a hand-driven frame clock
// and a fake address: what the address asks for opens and closes one sheet per frame, refusals
// keep the address true, and links without a handler give up after six passes.
#include "navigation/overlay_links.h"
#include "core/url_form.h"
#include "test_support.h"

#include <QCoroTimer>

using namespace cr;

namespace {

// An address without a veto. go() logs to writes before it moves, set() just moves, so writes
// holds what the controller wrote and not what a test did from outside. Both emit changed(), so
// the controller hears its own writes as well.
class FakeLocation : public OverlayLocation {
public:
    explicit FakeLocation(QString start) : current_(std::move(start)) {}
    QString current() const override { return current_; }
    void go(const QString& location) override {
        writes << location;
        set(location);
    }
    // A navigation that does not come from the controller.
    void set(const QString& location) {
        current_ = location;
        // Emitted after current_ is replaced, so a slot that reads current() sees the new address.
        Q_EMIT changed();
    }
    QStringList writes;

private:
    QString current_;
};

// Stands in for the router: asks the veto before it enters a location.
class FakeRouter : public OverlayLocation {
public:
    explicit FakeRouter(QString start) : current_(std::move(start)) {}
    // Left empty, it lets each navigation through.
    std::function<QCoro::Task<bool>(QString)> veto;
    QString current() const override { return current_; }
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
    // a veto that suspends can still finish the move later.
    void go(const QString& location) override { navigate(location); }
    // The target is taken by value because it must outlive the wait for the veto. A refusal leaves
    // current_ alone and emits nothing.
    QCoro::Task<void> navigate(QString target) {
        if (veto && !co_await veto(target))
            co_return;
        current_ = target;
        Q_EMIT changed();
    }

private:
    QString current_;
};

// Keeps the pushed sheets in order, bottom first, and stores frame callbacks until a test calls
// frame(). Time therefore moves only when the test says so, which lets it check the state between
// two frames.
class FakeHost : public OverlaySheetHost {
public:
    bool mounted = true;
    // The host does not own the sheets, so an entry turns null when its sheet is deleted
    // elsewhere.
    QList<QPointer<OverlaySheet>> stack;
    // Holds just the sheets taken away through removeSheet; one that finishes by itself leaves
    // stack but is not listed here.
    QStringList removed; // titles, in removal order
    QStringList messages;
    int frameRequests = 0;
    std::vector<std::function<void()>> callbacks;

    bool hostMounted() const override { return mounted; }
    // The sheet is also the context object of the connection, so the lambda goes away with it.
    bool pushSheet(OverlaySheet* sheet) override {
        stack << sheet;
        // A sheet that pops itself leaves the layer too.
        QObject::connect(sheet, &OverlaySheet::finishedChanged, sheet,
                         [this, sheet] { stack.removeAll(sheet); });
        return true;
    }
    // The sheet leaves the stack before it finishes, so the handler connected in pushSheet finds
    // nothing more to take out.
    void removeSheet(OverlaySheet* sheet) override {
        stack.removeAll(sheet);
        removed << sheet->title();
        sheet->finish();
    }
    // Storing a callback does not count as asking for a frame. The two are kept apart so that a
    // test can see whether the controller calls requestFrame itself.
    void afterNextFrame(std::function<void()> callback) override { callbacks.push_back(std::move(callback)); }
    void requestFrame() override { ++frameRequests; }
    void showMessage(const QString& text, int) override { messages << text; }

    // One frame: the callbacks asked for before it run; queued work runs before and after.
    void frame() {
        QCoreApplication::processEvents();
        // The batch is moved out first, so a callback that asks for another frame lands in the
        // next batch and not in this loop. The clear() puts the moved-from vector back into a
        // known state.
        auto due = std::move(callbacks);
        callbacks.clear();
        for (auto& cb : due)
            cb();
        QCoreApplication::processEvents();
    }
    // Frames until nothing is pending; returns how many ran.
    int settle(int limit = 60) {
        int frames = 0;
        QCoreApplication::processEvents();
        // The limit ends the loop when callbacks keep asking for more frames; the return value
        // then equals the limit.
        while (!callbacks.empty() && frames < limit) {
            frame();
            ++frames;
        }
        return frames;
    }
    // Skips entries whose sheet has been deleted, so this list can be shorter than stack.
    QStringList titles() const {
        QStringList out;
        for (const auto& s : stack)
            if (s)
                out << s->title();
        return out;
    }
};

QString panels(const QString& json) {
    return urlform::encodeComponent(json);
}
// Adds its own question mark, so the path must not have a query yet; further keys go behind the
// result with &. For example, at("/p", "[]") gives /p?panels=%5B%5D.
QString at(const QString& path, const QString& json) {
    return path + QStringLiteral("?panels=") + panels(json);
}

// A page with restore handlers for sheets whose titles are their ids.
struct Page {
    // The controller may be null, which is how the fallback without a router is tested.
    Page(OverlayLinkController* c, FakeHost* h) : controller(c), host(h) {}
    // The sheets go first: their waiters resume into this page.
    ~Page() {
        qDeleteAll(context.children());
        QCoreApplication::processEvents();
    }
    OverlayLinkController* controller;
    FakeHost* host;
    // Parent, and so owner, of the sheets that makeSheet builds.
    QObject context;
    QStringList calls; // "id args"
    // For each id, the ids that may stay open beneath it. It is read when the sheet is made, so it
    // must be filled in before the sheet opens; a missing id allows nothing beneath.
    QHash<QString, QSet<QString>> allowed;
    QHash<QString, std::function<QCoro::Task<bool>()>> confirms;
    QHash<QString, QPointer<OverlaySheet>> sheets;
    // One entry per finished show(), in the order they finish. An empty optional means the sheet
    // was not opened.
    QList<std::optional<QVariant>> results;

    // Builds a new sheet on each call, even for a link that is open already; overlaylinks::open
    // settles which one is shown. The sheets map then points to the latest one made.
    OverlaySheet* makeSheet(const QString& id) {
        auto* sheet = new OverlaySheet(&context);
        sheet->setTitle(id);
        sheet->setAllowedParentDrawers(allowed.value(id));
        if (confirms.contains(id))
            sheet->setConfirmDismiss(confirms.value(id));
        sheets[id] = sheet;
        return sheet;
    }
    // Stays suspended while its sheet is open, so a missing entry in results means the sheet is
    // still waiting. Callers may drop the task, since id and args are copies held by the
    // coroutine.
    QCoro::Task<void> show(QString id, PanelArgs args) {
        auto* sheet = makeSheet(id);
        auto result = co_await overlaylinks::open(controller, host, &context, sheet, args, id);
        results << result;
    }
    void registerAll(const QStringList& ids) {
        // The id is captured by value because the handler outlives this loop. The captures are
        // read before show() suspends and not after it resumes.
        for (const auto& id : ids)
            overlaylinks::registerHandler(controller, id, [this, id](PanelArgs args) -> QCoro::Task<void> {
                QStringList parts;
                for (const auto& [k, v] : args)
                    parts << k + QLatin1Char('=') + v;
                // Trimming removes the space left when there are no arguments, so calls reads "a
                // n=5" for one and plain "b" for the other.
                calls << (id + QLatin1Char(' ') + parts.join(QLatin1Char(','))).trimmed();
                co_await show(id, args);
            });
    }
};

// Takes the value as a copy, so the task keeps the answer as it was when the question was put.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

} // namespace

// Tests that use a Page declare it after the location, controller and host, so it is destroyed
// while those still exist. Most of them open sheets, move the address, let the frames run out with
// settle(), and then compare the sheet stack with the address.
class TestOverlayLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkIds_data();
    void linkIds();
    void desiredLinks_data();
    void desiredLinks();
    void scopes_data();
    void scopes();
    void writtenAddress();
    void startupReopensInOrder();
    void removingEntries_data();
    void removingEntries();
    void searchAndTabKeepSheets_data();
    void searchAndTabKeepSheets();
    void duplicateOpenReturnsTheSameSheet();
    void refusalsKeepTheAddressTrue_data();
    void refusalsKeepTheAddressTrue();
    void sheetBeneathRefusesAnOpening();
    void pickerOverTwoSheetsClosesNothing();
    void restoredSheetClosesDisallowedParent();
    void sixTriesThenTheMessage();
    void actionRunsOnceAtATime();
    void vetoKeepsTheLocation_data();
    void vetoKeepsTheLocation();
    void fallbackWithoutRouter();
    void handlerThrowingEndsThePass();
};

void TestOverlayLinks::linkIds_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("id");
    QTest::newRow("words") << "Mail contacts"
                           << "mail-contacts";
    QTest::newRow("question") << "Clear cache?"
                              << "clear-cache";
    QTest::newRow("stop") << "Stop application?"
                          << "stop-application";
    QTest::newRow("already") << "native-cart"
                             << "native-cart";
    // Letters are lowered, each run of other characters becomes one dash, and dashes at the ends
    // are dropped.
    QTest::newRow("edges") << "  --Edit  environment!! "
                           << "edit-environment";
    // With no letter or digit left, the id is empty.
    QTest::newRow("only others") << "?!* "
                                 << "";
    // The accented letter counts as a separator, which splits the word in two.
    QTest::newRow("non-latin") << "Rés 42"
                               << "r-s-42";
}

void TestOverlayLinks::linkIds() {
    QFETCH(QString, label);
    QFETCH(QString, id);
    QCOMPARE(overlaylinks::id(label), id);
}

void TestOverlayLinks::desiredLinks_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("links"); // json texts

    // This text has 11 characters; 8180 spaces and the closing bracket bring it to 8192. The limit
    // applies to the decoded value, as the encoded brackets and quotes make the address itself
    // longer.
    const QString one = QStringLiteral("[{\"id\":\"a\"}");
    QTest::newRow("8192 accepted") << one + QString(8192 - one.size() - 1, QLatin1Char(' ')) + "]"
                                   << QStringList{"{\"id\":\"a\"}"};
    QTest::newRow("8193 refused") << one + QString(8193 - one.size() - 1, QLatin1Char(' ')) + "]"
                                  << QStringList{};
    // One bad entry voids the whole list, including the good one before it.
    QTest::newRow("second lacks id") << "[{\"id\":\"a\"},{\"args\":{}}]" << QStringList{};
    QTest::newRow("id not text") << "[{\"id\":4}]" << QStringList{};
    QTest::newRow("args not object") << "[{\"id\":\"a\",\"args\":[1]}]" << QStringList{};
    // A null args counts as none, unlike an array, which voids the list.
    QTest::newRow("args null") << "[{\"id\":\"a\",\"args\":null}]" << QStringList{"{\"id\":\"a\"}"};
    QTest::newRow("not json") << "[{\"id\":" << QStringList{};
    QTest::newRow("not array") << "{\"id\":\"a\"}" << QStringList{};
    QTest::newRow("element not object") << "[\"a\"]" << QStringList{};
    // Numbers, booleans and null become their text, so a link restored from 5 equals one written
    // with "5".
    QTest::newRow("plain values as text")
        << "[{\"id\":\"a\",\"args\":{\"n\":5,\"f\":2.5,\"t\":true,\"z\":null,\"s\":\"x y\"}}]"
        << QStringList{"{\"id\":\"a\",\"args\":{\"n\":\"5\",\"f\":\"2.5\",\"t\":\"true\",\"z\":\"null\","
                       "\"s\":\"x y\"}}"};

    // Twelve entries with a broken one at index 9. The first eight are taken and the rest are not
    // even checked, so the bad entry does no harm.
    QStringList twelve;
    QStringList firstEight;
    for (int i = 0; i < 12; ++i) {
        twelve << (i == 9 ? QStringLiteral("{\"id\":false}") : QStringLiteral("{\"id\":\"s%1\"}").arg(i));
        if (i < 8)
            firstEight << QStringLiteral("{\"id\":\"s%1\"}").arg(i);
    }
    QTest::newRow("12 with a bad tenth") << "[" + twelve.join(',') + "]" << firstEight;
    // Index 8 is the first entry past the cap, so a plain number there is ignored too.
    twelve[8] = QStringLiteral("7");
    QTest::newRow("bad ninth") << "[" + twelve.join(',') + "]" << firstEight;
}

void TestOverlayLinks::desiredLinks() {
    QFETCH(QString, value);
    QFETCH(QStringList, links);
    QStringList got;
    // Comparing jsonText checks the normalised link and not the spelling used in the address.
    for (const auto& link : OverlayLinkController::desired(at("/p", value)))
        got << link.jsonText();
    QCOMPARE(got, links);
    QVERIFY(OverlayLinkController::desired("/p?x=1").isEmpty());
}

void TestOverlayLinks::scopes_data() {
    // The scope is the part of an address that open sheets belong to: while it stays the same, a
    // navigation leaves them open, and when it changes they close. Handlers are looked up by it as
    // well.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("scope");
    QTest::newRow("bare") << "/emails"
                          << "/emails";
    QTest::newRow("panels and search go") << "/emails?search=a+b&workspace=w&panels=%5B%5D"
                                          << "/emails?workspace=w";
    QTest::newRow("tab stays") << "/ridira/apps?tab=env&workspace=w"
                               << "/ridira/apps?tab=env&workspace=w";
    // With a record in the address, tab belongs to the detail view and no longer marks a different
    // page.
    QTest::newRow("tab goes with record") << "/ridira/apps?record=4&tab=env"
                                          << "/ridira/apps?record=4";
    // A live-resource panel has the same effect on tab as a record key, though the panel list
    // itself is not part of the scope.
    QTest::newRow("tab goes with live-resource")
        << at("/ridira/apps", "[{\"id\":\"live-resource\",\"args\":{\"record\":\"4\"}}]") + "&tab=env"
        << "/ridira/apps";
    // tab, schema, table and rowPage all go, while the unrelated key w stays.
    QTest::newRow("explorer keys go with record") << "/ridira/dbs?record=4&tab=Tables&schema=s&table=t&rowPage=2&w=1"
                                                  << "/ridira/dbs?record=4&w=1";
    QTest::newRow("explorer keys stay without a detail") << "/ridira/dbs?schema=s&table=t"
                                                         << "/ridira/dbs?schema=s&table=t";
    QTest::newRow("wizard step goes") << "/ridira/apps?createStep=stages&workspace=w"
                                      << "/ridira/apps?workspace=w";
    // Encoding is normalised, so two spellings of one address share a scope.
    QTest::newRow("re-encoded") << "/files?name=a%20b&x=%7e"
                                << "/files?name=a+b&x=~";
}

void TestOverlayLinks::scopes() {
    QFETCH(QString, address);
    QFETCH(QString, scope);
    QCOMPARE(OverlayLinkController::scopeFor(address), scope);
}

void TestOverlayLinks::writtenAddress() {
    FakeLocation location("/p?x=1&panels=old&y=2");
    OverlayLinkController controller(&location);
    // The new value takes the place of the old one between x and y. The space is written as + and
    // the slash as %2F.
    controller.write({PanelLink{"live-resource", {{"record", "a b/c"}}}});
    QCOMPARE(location.current(), "/p?x=1&panels=%5B%7B%22id%22%3A%22live-resource%22%2C%22args%22%3A%7B%"
                                 "22record%22%3A%22a+b%2Fc%22%7D%7D%5D"
                                 "&y=2");
    // An empty list removes the key altogether, so the next write has no place to reuse and adds
    // it at the end.
    controller.write({});
    QCOMPARE(location.current(), "/p?x=1&y=2");
    controller.write({PanelLink{"a", {}}});
    QCOMPARE(location.current(), "/p?x=1&y=2&panels=%5B%7B%22id%22%3A%22a%22%7D%5D");
    // The second argument replaces the current address as the base, so x and y are gone.
    controller.write({}, QStringLiteral("/q"));
    QCOMPARE(location.current(), "/q");
}

void TestOverlayLinks::startupReopensInOrder() {
    FakeLocation location(at("/p", "[{\"id\":\"a\",\"args\":{\"n\":5}},{\"id\":\"b\"}]"));
    OverlayLinkController controller(&location);
    FakeHost host;
    Page page{&controller, &host};
    // Without this, opening b would close a, as restoredSheetClosesDisallowedParent shows.
    page.allowed = {{"b", {"a"}}};
    page.registerAll({"a", "b"});

    // Nothing happens before the host is there.
    controller.schedule();
    QVERIFY(host.callbacks.empty());

    controller.setHost(&host);
    controller.schedule();
    // One frame opens one sheet: a comes first, and b has to wait for the next.
    host.frame();
    QCOMPARE(page.calls, QStringList{"a n=5"});
    host.frame();
    QCOMPARE(page.calls, (QStringList{"a n=5", "b"}));
    host.settle();
    QCOMPARE(host.titles(), (QStringList{"a", "b"}));
    // Restoring writes nothing: the address already names both.
    QCOMPARE(location.writes, QStringList{});
    QCOMPARE(controller.openLinks().first().jsonText(), "{\"id\":\"a\",\"args\":{\"n\":\"5\"}}");
}

void TestOverlayLinks::removingEntries_data() {
    QTest::addColumn<QString>("next");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("last entry") << at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"}]") << QStringList{"c"}
                                << QStringList{"a", "b"};
    // c lies above b, so it has to close before b can. The address still names c, so its handler
    // opens it again.
    QTest::newRow("middle entry") << at("/p", "[{\"id\":\"a\"},{\"id\":\"c\"}]") << QStringList{"c", "b"}
                                  << QStringList{"a", "c"};
    QTest::newRow("parameter") << "/p" << QStringList{"c", "b", "a"} << QStringList{};
    // The value decodes to a lone bracket, which is not valid JSON and counts as no panels at all.
    QTest::newRow("malformed") << "/p?panels=%5B" << QStringList{"c", "b", "a"} << QStringList{};
}

void TestOverlayLinks::removingEntries() {
    QFETCH(QString, next);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, left);
    FakeLocation location(at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"},{\"id\":\"c\"}]"));
    OverlayLinkController controller(&location);
    FakeHost host;
    Page page{&controller, &host};
    page.allowed = {{"b", {"a"}}, {"c", {"a", "b"}}};
    page.registerAll({"a", "b", "c"});
    controller.setHost(&host);
    controller.schedule();
    host.settle();
    QCOMPARE(host.titles(), (QStringList{"a", "b", "c"}));

    // Uses set() and not go(), so the controller meets this as a navigation from outside.
    location.set(next);
    host.settle();
    QCOMPARE(host.removed, removed);
    QCOMPARE(host.titles(), left);
}

void TestOverlayLinks::searchAndTabKeepSheets_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("next");
    QTest::addColumn<bool>("kept");
    const QString a = panels("[{\"id\":\"a\"}]");
    const QString lr = panels("[{\"id\":\"live-resource\",\"args\":{\"record\":\"4\"}}]");
    QTest::newRow("search") << "/p?x=1&panels=" + a << "/p?x=1&panels=" + a + "&search=foo" << true;
    QTest::newRow("search changed") << "/p?search=a&panels=" + a << "/p?search=b&panels=" + a << true;
    // Without a record, tab is part of the scope, so the old sheet closes although the next
    // address still names it.
    QTest::newRow("tab alone") << "/p?tab=1&panels=" + a << "/p?tab=2&panels=" + a << false;
    QTest::newRow("tab with record") << "/p?record=r&tab=1&panels=" + a << "/p?record=r&tab=2&panels=" + a
                                     << true;
    // The panel itself takes tab out of the scope, so switching tabs leaves the sheet open.
    QTest::newRow("tab with live-resource") << "/p?tab=1&panels=" + lr << "/p?tab=2&panels=" + lr << true;
    QTest::newRow("other key") << "/p?x=1&panels=" + a << "/p?x=2&panels=" + a << false;
    QTest::newRow("other path") << "/p?panels=" + a << "/q?panels=" + a << false;
}

void TestOverlayLinks::searchAndTabKeepSheets() {
    QFETCH(QString, start);
    QFETCH(QString, next);
    QFETCH(bool, kept);
    FakeLocation location(start);
    OverlayLinkController controller(&location);
    FakeHost host;
    Page page{&controller, &host};
    page.registerAll({"a", "live-resource"});
    controller.setHost(&host);
    controller.schedule();
    host.settle();
    QCOMPARE(host.stack.size(), 1);
    const QPointer<OverlaySheet> first = host.stack.first();

    location.set(next);
    host.settle();
    // Follows the first sheet object: each next address names the panel too, so a title could not
    // tell the original from a reopened copy.
    QCOMPARE(bool(first && first->active()), kept);
    if (kept)
        QCOMPARE(page.calls.size(), 1);
}

void TestOverlayLinks::duplicateOpenReturnsTheSameSheet() {
    FakeLocation location("/p");
    OverlayLinkController controller(&location);
    FakeHost host;
    controller.setHost(&host);
    Page page{&controller, &host};
    // Both calls come before a frame runs, so the second meets an opening still under way. It
    // joins that one: one sheet, one address write, and one result handed to both waiters.
    page.show("a", {{"k", "v"}});
    page.show("a", {{"k", "v"}});
    host.settle();
    QCOMPARE(host.stack.size(), 1);
    QCOMPARE(location.writes.size(), 1);
    host.stack.first()->finish(QVariant(7));
    host.settle();
    QCOMPARE(page.results.size(), 2);
    QCOMPARE(page.results[0], std::optional<QVariant>(QVariant(7)));
    QCOMPARE(page.results[1], std::optional<QVariant>(QVariant(7)));
    // The sheet's own pop leaves the address without it.
    QCOMPARE(location.current(), "/p");
    // Other arguments are another link.
    page.show("a", {{"k", "w"}});
    host.settle();
    QCOMPARE(host.stack.size(), 1);
    QCOMPARE(controller.openLinks().first().args, (PanelArgs{{"k", "w"}}));
}

void TestOverlayLinks::refusalsKeepTheAddressTrue_data() {
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("expected");
    const QString both = at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"}]");
    QTest::newRow("entry removed") << at("/p", "[{\"id\":\"a\"}]") << both;
    QTest::newRow("parameter removed") << "/p" << both;
    QTest::newRow("malformed") << "/p?panels=x" << both;
    // A foreign sheet that refuses takes the router back to its page.
    QTest::newRow("other page") << "/q?panels=x" << both;
    QTest::newRow("search kept out") << "/p?search=s"
                                     << "/p?search=s&panels=" + panels("[{\"id\":\"a\"},{\"id\":\"b\"}]");
}

void TestOverlayLinks::refusalsKeepTheAddressTrue() {
    QFETCH(QString, next);
    QFETCH(QString, expected);
    FakeLocation location(at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"}]"));
    OverlayLinkController controller(&location);
    FakeHost host;
    Page page{&controller, &host};
    int asked = 0;
    page.allowed = {{"b", {"a"}}};
    // Refuses each time and counts the questions, so that unchanged titles cannot come from the
    // sheet never having been asked.
    page.confirms = {{"b", [&]() -> QCoro::Task<bool> {
                          ++asked;
                          co_return false;
                      }}};
    page.registerAll({"a", "b"});
    controller.setHost(&host);
    controller.schedule();
    host.settle();
    QCOMPARE(host.titles(), (QStringList{"a", "b"}));

    // The address moves first and the refusal comes later, so the controller has to write the open
    // sheets back into it.
    location.set(next);
    host.settle();
    QVERIFY(asked >= 1);
    QCOMPARE(host.titles(), (QStringList{"a", "b"}));
    QCOMPARE(location.current(), expected);
}

void TestOverlayLinks::sheetBeneathRefusesAnOpening() {
    FakeLocation location("/p");
    OverlayLinkController controller(&location);
    FakeHost host;
    controller.setHost(&host);
    Page page{&controller, &host};
    bool allow = false;
    // Reads allow when the question is put, so changing the variable later changes the answer.
    page.confirms = {{"a", [&]() { return answer(allow); }}};
    page.show("a", {});
    page.show("b", {}); // b allows nothing beneath it
    host.settle();
    QCOMPARE(host.titles(), QStringList{"a"});
    // The single result is b's refused opening; a is still open and its show() is still waiting.
    QCOMPARE(page.results.size(), 1);
    QCOMPARE(page.results[0], std::optional<QVariant>());
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"a\"}]"));

    allow = true;
    page.show("b", {});
    host.settle();
    QCOMPARE(host.titles(), QStringList{"b"});
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"b\"}]"));
}

void TestOverlayLinks::pickerOverTwoSheetsClosesNothing() {
    FakeLocation location("/p");
    OverlayLinkController controller(&location);
    FakeHost host;
    controller.setHost(&host);
    Page page{&controller, &host};
    page.show("a", {});
    host.settle();
    // Copies the ids open at this moment. It has to happen before show(), because makeSheet reads
    // the allowed set.
    page.allowed["b"] = overlaylinks::activePanelIds(&controller);
    page.show("b", {});
    host.settle();
    page.allowed["pick"] = overlaylinks::activePanelIds(&controller);
    QCOMPARE(page.allowed["pick"], (QSet<QString>{"a", "b"}));
    page.show("pick", {});
    host.settle();
    QCOMPARE(host.titles(), (QStringList{"a", "b", "pick"}));
    QCOMPARE(host.removed, QStringList{});
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"},{\"id\":\"pick\"}]"));
    // The picker's choice closes only the picker.
    page.sheets["pick"]->finish(QVariant(QStringLiteral("x")));
    host.settle();
    QCOMPARE(host.titles().size(), 2);
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"}]"));
}

void TestOverlayLinks::restoredSheetClosesDisallowedParent() {
    FakeLocation location(at("/p", "[{\"id\":\"a\"},{\"id\":\"b\"}]"));
    OverlayLinkController controller(&location);
    FakeHost host;
    Page page{&controller, &host};
    page.registerAll({"a", "b"});
    controller.setHost(&host);
    controller.schedule();
    host.settle();
    // Neither sheet allows a parent, so opening b closes a, and the address drops a to match.
    QCOMPARE(host.titles(), QStringList{"b"});
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"b\"}]"));
}

void TestOverlayLinks::sixTriesThenTheMessage() {
    FakeLocation location(at("/p", "[{\"id\":\"a\"},{\"id\":\"z\"},{\"id\":\"c\"}]"));
    OverlayLinkController controller(&location);
    FakeHost host;
    Page page{&controller, &host};
    // c would accept both others beneath it, so the missing handler for z is what keeps c closed.
    page.allowed = {{"c", {"a", "z"}}};
    page.registerAll({"a", "c"});
    controller.setHost(&host);
    controller.schedule();
    host.frame(); // opens a
    // Each round takes two frames, a miss and an idle one. Frame 1 opened a, so the misses fall on
    // frames 2, 4, 6, 8 and 10, and the sixth on frame 12.
    for (int pass = 1; pass <= 5; ++pass) {
        host.frame();
        QCOMPARE(controller.attemptsFor("/p", "z"), pass);
        QVERIFY(host.messages.isEmpty());
        // The next try comes two frames on, and asks for its frame itself.
        const int requests = host.frameRequests;
        // The idle frame adds no attempt, yet requestFrame is called during it; otherwise a still
        // screen might never reach the next try.
        host.frame();
        QCOMPARE(controller.attemptsFor("/p", "z"), pass);
        QVERIFY(host.frameRequests > requests);
    }
    host.frame();
    QCOMPARE(controller.attemptsFor("/p", "z"), 6);
    QCOMPARE(host.messages, QStringList{"This linked panel is unavailable for the current record."});
    host.settle();
    // z and everything above it left the address; c was never opened.
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"a\"}]"));
    QCOMPARE(host.titles(), QStringList{"a"});
    QCOMPARE(page.calls, QStringList{"a"});

    // Used-up tries give up at the next miss at once.
    location.set(at("/p", "[{\"id\":\"a\"},{\"id\":\"z\"}]"));
    // The count for z was not reset when it left the address, so a single miss brings the second
    // message.
    host.settle();
    QCOMPARE(host.messages.size(), 2);
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"a\"}]"));
}

void TestOverlayLinks::actionRunsOnceAtATime() {
    FakeLocation location("/p");
    OverlayLinkController controller(&location);
    FakeHost host;
    controller.setHost(&host);
    Page page{&controller, &host};
    int runs = 0;
    // The label doubles as the sheet's title, while the address and the handler use the id made
    // from it, mail-contacts.
    auto press = overlaylinks::action(&controller, "Mail contacts", [&]() -> QCoro::Task<void> {
        ++runs;
        const PanelArgs none;
        co_await page.show("Mail contacts", none);
    });
    press();
    // The first run is still waiting for its sheet, so this press is ignored.
    press();
    host.settle();
    QCOMPARE(runs, 1);
    QCOMPARE(location.current(), at("/p", "[{\"id\":\"mail-contacts\"}]"));
    QVERIFY(controller.hasHandler("/p", "mail-contacts"));
    // Finishing the sheet ends the run, which lets the next press through.
    host.stack.first()->finish();
    host.settle();
    press();
    host.settle();
    QCOMPARE(runs, 2);

    // A link naming it reopens it through the same handler.
    host.stack.first()->finish();
    host.settle();
    location.set(at("/p", "[{\"id\":\"mail-contacts\"}]"));
    host.settle();
    QCOMPARE(runs, 3);
    QCOMPARE(host.titles(), QStringList{"Mail contacts"});

    // Without a router the callback simply runs the handler each time.
    int plain = 0;
    auto loose = overlaylinks::action(nullptr, "x", [&]() -> QCoro::Task<void> {
        ++plain;
        co_return;
    });
    // With a null controller nothing guards against repeats; the handler returns at once, so both
    // calls count.
    loose();
    loose();
    QCOMPARE(plain, 2);
}

void TestOverlayLinks::vetoKeepsTheLocation_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("entered");
    const QString open = at("/p", "[{\"id\":\"a\"}]");
    QTest::newRow("refused") << false << "/q" << true << false;
    QTest::newRow("allowed") << true << "/q" << true << true;
    // The target still names the sheet, and search is not part of the scope. Nothing would close,
    // so the sheet is not asked and its refusal plays no part.
    QTest::newRow("keeps the sheet") << false << open + "&search=x" << false << true;
    // The page is the same, but the panel is gone from the target, so the sheet is asked and can
    // hold the router back.
    QTest::newRow("closes it on the page") << false << "/p" << true << false;
}

void TestOverlayLinks::vetoKeepsTheLocation() {
    QFETCH(bool, answer);
    QFETCH(QString, target);
    QFETCH(bool, asked);
    QFETCH(bool, entered);
    FakeRouter router("/p");
    OverlayLinkController* controller = overlaylinks::forRouter(&router);
    // Asking again for the same router gives the same controller, so its users share one set of
    // open sheets.
    QCOMPARE(overlaylinks::forRouter(&router), controller);
    router.veto = [controller](QString t) { return controller->allowNavigation(t); };
    FakeHost host;
    controller->setHost(&host);
    Page page{controller, &host};
    bool wasAsked = false;
    page.confirms = {{"a", [&]() -> QCoro::Task<bool> {
                          wasAsked = true;
                          co_return answer;
                      }}};
    // Opening writes the address through go() and so passes the veto too. That does not ask the
    // sheet, or the row that expects no question would fail.
    page.show("a", {});
    host.settle();
    const QString before = router.current();
    QCOMPARE(before, at("/p", "[{\"id\":\"a\"}]"));

    crtest::wait(router.navigate(target));
    QCOMPARE(wasAsked, asked);
    QCOMPARE(router.current(), entered ? target : before);
    host.settle();
    // The sheet is gone only if it was asked and the router moved; in the other rows it stays.
    QCOMPARE(host.titles().size(), entered && asked ? 0 : 1);
    // The host is destroyed before the router, so the controller lets go of it first.
    controller->clearHost(&host);
}

void TestOverlayLinks::fallbackWithoutRouter() {
    FakeHost host;
    Page page{nullptr, &host};
    // No frame is run in this test: without a controller a sheet is on the stack as soon as show()
    // returns.
    page.show("a", {});
    page.show("a", {});
    QCOMPARE(host.titles(), QStringList{"a"});
    QCOMPARE(overlaylinks::activePanelIds(nullptr), QSet<QString>{"a"});
    page.allowed["b"] = {"a"};
    page.show("b", {});
    QCOMPARE(host.titles(), (QStringList{"a", "b"}));
    // c allows nothing beneath it, so both a and b are closed to make room.
    page.show("c", {});
    QCOMPARE(host.titles(), QStringList{"c"});
    host.stack.first()->finish(QVariant(1));
    QCoreApplication::processEvents();
    // Two results from the joined calls for a, one from b and one from c.
    QCOMPARE(page.results.size(), 4);
    QCOMPARE(overlaylinks::activePanelIds(nullptr), QSet<QString>{});
    host.mounted = false;
    // An unmounted host ends the call at once with an empty result.
    page.show("d", {});
    QCOMPARE(page.results.size(), 5);
    QCOMPARE(page.results.last(), std::optional<QVariant>());
}

void TestOverlayLinks::handlerThrowingEndsThePass() {
    FakeLocation location(at("/p", "[{\"id\":\"a\"}]"));
    OverlayLinkController controller(&location);
    FakeHost host;
    int calls = 0;
    // The co_return is never reached, but it makes the lambda a coroutine, so the exception is
    // kept in the task and comes out where the task is awaited.
    controller.registerHandler("/p", "a", [&](PanelArgs) -> QCoro::Task<void> {
        ++calls;
        throw std::runtime_error("broken");
        co_return;
    });
    controller.setHost(&host);
    controller.schedule();
    host.frame();
    QCOMPARE(calls, 1);
    // A throwing handler must not leave the pass marked as running.
    QVERIFY(!controller.reconciling());
}

CR_TEST_MAIN(TestOverlayLinks)
#include "tst_overlay_links.moc"
