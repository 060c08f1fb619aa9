/*
 * Exercises a container that builds values on demand and tears them down again. A provider pairs a
 * key with a factory, and a ProviderScope holds the values made from it, so the providers in a
 * test stay plain descriptions until the scope reads or watches them. Counters and string lists
 * captured by the factories and dispose callbacks record when values are built and dropped, and in
 * which order. Disposal of unwatched values and deletion of QObjects wait for the event loop, so
 * those checks poll instead of asserting at once.
 */
#include "core/providers.h"
#include "test_support.h"

#include <QSignalSpy>

using namespace cr;

class TestProviders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createsLazilyAndOnce() {
        int made = 0;
        Provider<int> p(QStringLiteral("p"), [&](ProviderRef&) {
            ++made;
            return std::make_shared<int>(42);
        });
        ProviderScope scope;
        // Neither declaring the provider nor creating the scope runs the factory; the first read
        // does, and the second read returns the kept value.
        QCOMPARE(made, 0);
        QCOMPARE(scope.read(p), 42);
        QCOMPARE(scope.read(p), 42);
        QCOMPARE(made, 1);
    }

    void overridesReplaceValueOrFactory() {
        int made = 0;
        Provider<int> p(QStringLiteral("p"), [&](ProviderRef&) {
            ++made;
            return std::make_shared<int>(1);
        });
        Provider<int> q(QStringLiteral("q"), [](ProviderRef&) { return std::make_shared<int>(1); });
        // The override factory replaces q's own, which would give 1, and its read of p goes
        // through the same scope. It therefore sees the overridden 7 and yields 7 * 2 = 14, while
        // p's factory never runs.
        ProviderScope scope({p.overrideWithValue(7),
                             q.overrideWithFactory([&](ProviderRef& ref) { return std::make_shared<int>(ref.read(p) * 2); })});
        QCOMPARE(scope.read(p), 7);
        QCOMPARE(scope.read(q), 14);
        QCOMPARE(made, 0);
        // An overridden value stays put through an invalidation.
        scope.invalidate(p);
        QCOMPARE(scope.read(p), 7);
    }

    void familiesKeyByArgument() {
        int made = 0;
        ProviderFamily<QString, QString> family(QStringLiteral("query"), [&](ProviderRef&, const QString& path) {
            ++made;
            return std::make_shared<QString>(path.toUpper());
        });
        ProviderScope scope;
        QCOMPARE(scope.read(family(QStringLiteral("/a"))), QStringLiteral("/A"));
        QCOMPARE(scope.read(family(QStringLiteral("/b"))), QStringLiteral("/B"));
        QCOMPARE(scope.read(family(QStringLiteral("/a"))), QStringLiteral("/A"));
        QCOMPARE(made, 2);
        // The opening bracket is part of the prefix, so the keys of this family match but those of
        // a family called "query2" would not.
        scope.invalidatePrefix(QStringLiteral("query("));
        // Asking the family again for the same argument gives the same key, and exists only looks
        // that key up without building the value.
        QVERIFY(!scope.exists(family(QStringLiteral("/a")).key()));
        QVERIFY(!scope.exists(family(QStringLiteral("/b")).key()));
    }

    void invalidationReachesDependentsAndWatchers() {
        int base = 1;
        QStringList disposed;
        Provider<int> a(QStringLiteral("a"), [&](ProviderRef& ref) {
            ref.onDispose([&] { disposed << QStringLiteral("a"); });
            return std::make_shared<int>(base);
        });
        Provider<int> b(QStringLiteral("b"), [&](ProviderRef& ref) {
            ref.onDispose([&] { disposed << QStringLiteral("b"); });
            // Using watch here links b to a, so invalidating a also drops b. The values run from 1
            // + 10 = 11 to 5 + 10 = 15.
            return std::make_shared<int>(ref.watch(a) + 10);
        });
        ProviderScope scope;
        int seen = 0;
        // The callback has to read b itself: being told does not deliver a value, and this read is
        // what picks up the rebuilt one.
        auto sub = scope.watch(b, [&] { seen = scope.read(b); });
        QCOMPARE(scope.read(b), 11);

        base = 5;
        scope.invalidate(a);
        // The invalidated provider is disposed before its dependent, the reverse of the order when
        // a whole scope ends.
        QCOMPARE(disposed, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // The watcher of b was told and read the rebuilt value.
        QCOMPARE(seen, 15);

        sub.reset();
        disposed.clear();
        scope.invalidate(a);
        QCOMPARE(seen, 15); // no longer told
    }

    void notifyTellsWatchersWithoutRebuilding() {
        int made = 0;
        Provider<int> p(QStringLiteral("p"), [&](ProviderRef&) {
            ++made;
            return std::make_shared<int>(0);
        });
        ProviderScope scope;
        int told = 0;
        auto sub = scope.watch(p, [&] { ++told; });
        // read returns a reference to the stored value, so this assignment changes it in place.
        // Watchers hear of it only through the notify that follows.
        scope.read(p) = 3;
        scope.notify(p);
        QCOMPARE(told, 1);
        QCOMPARE(scope.read(p), 3);
        QCOMPARE(made, 1);
    }

    void autoDisposeWhenLastWatcherLeaves() {
        int disposed = 0;
        Provider<int> p(
            QStringLiteral("p"),
            [&](ProviderRef& ref) {
                ref.onDispose([&] { ++disposed; });
                return std::make_shared<int>(1);
            },
            /*autoDispose=*/true);
        ProviderScope scope;

        // A bare read keeps the value only for the current turn.
        scope.read(p);
        QVERIFY(scope.exists(p.key()));
        // The value is dropped from the event loop, not inside read, so the check has to let
        // events run.
        QTRY_VERIFY(!scope.exists(p.key()));
        QCOMPARE(disposed, 1);

        // The value was disposed above, so this watch builds it a second time, which is why the
        // final count is 2.
        auto first = scope.watch(p);
        auto second = scope.watch(p);
        first.reset();
        // Gives a pending disposal the chance to run; without it the next check would pass even if
        // the first release had scheduled one.
        QCoreApplication::processEvents();
        QVERIFY(scope.exists(p.key()));
        second.reset();
        QTRY_VERIFY(!scope.exists(p.key()));
        QCOMPARE(disposed, 2);
    }

    void keepAliveHoldsAnotherAutoDisposeProvider() {
        Provider<int> inner(QStringLiteral("inner"), [](ProviderRef&) { return std::make_shared<int>(1); }, true);
        Provider<int> outer(QStringLiteral("outer"), [&](ProviderRef& ref) {
            // The subscription is handed to outer's own value and lives as long as it does.
            // Reading inner alone would let it go after the current turn, while invalidating outer
            // releases the subscription and inner with it.
            ref.keepAlive(ref.scope().watch(inner));
            return std::make_shared<int>(ref.read(inner) + 1);
        });
        ProviderScope scope;
        QCOMPARE(scope.read(outer), 2);
        QTest::qWait(10);
        QVERIFY(scope.exists(inner.key()));
        scope.invalidate(outer);
        QTRY_VERIFY(!scope.exists(inner.key()));
    }

    void disposesNewestFirstWithTheScope() {
        QStringList order;
        Provider<int> a(QStringLiteral("a"), [&](ProviderRef& ref) {
            ref.onDispose([&] { order << QStringLiteral("a"); });
            return std::make_shared<int>(1);
        });
        Provider<int> b(QStringLiteral("b"), [&](ProviderRef& ref) {
            ref.onDispose([&] { order << QStringLiteral("b"); });
            // A plain read is enough for the order: a is built while b is being built, and b still
            // goes first, so a dependent can use what it read until its own disposal.
            return std::make_shared<int>(ref.read(a));
        });
        {
            ProviderScope scope;
            scope.read(b);
        }
        QCOMPARE(order, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    }

    void failingFactoryIsRetriedAndCyclesAreRefused() {
        int attempts = 0;
        Provider<int> flaky(QStringLiteral("flaky"), [&](ProviderRef&) -> std::shared_ptr<int> {
            // A throwing factory leaves no value behind, so the second read runs it again, with
            // attempts now at 2.
            if (++attempts == 1)
                throw std::runtime_error("first time fails");
            return std::make_shared<int>(attempts);
        });
        ProviderScope scope;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scope.read(flaky));
        QCOMPARE(scope.read(flaky), 2);

        // The indirection lets the factory be assigned after self exists. Reading self then asks
        // for self while it is still being built, which must end in a logic_error and not in
        // endless recursion.
        std::function<std::shared_ptr<int>(ProviderRef&)> selfFactory;
        Provider<int> self(QStringLiteral("self"), [&](ProviderRef& ref) { return selfFactory(ref); });
        selfFactory = [&](ProviderRef& ref) { return std::make_shared<int>(ref.watch(self)); };
        QVERIFY_THROWS_EXCEPTION(std::logic_error, scope.read(self));
    }

    // Two providers under one key with different value types would otherwise cast one value to the
    // other's type: the scope refuses the second read, also after the first value was disposed, and
    // an override of the wrong type.
    void aKeyHoldsOneValueType() {
        Provider<int> number(QStringLiteral("shared"), [](ProviderRef&) { return std::make_shared<int>(7); });
        Provider<QString> text(QStringLiteral("shared"),
                               [](ProviderRef&) { return std::make_shared<QString>(QStringLiteral("x")); });
        ProviderScope scope;
        QCOMPARE(scope.read(number), 7);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, scope.read(text));
        // Dropping the value does not free the key for another type: the scope still remembers
        // int, so text stays refused and number can be rebuilt.
        scope.invalidate(number);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, scope.read(text));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, scope.watch(text));
        QCOMPARE(scope.read(number), 7);

        ProviderScope overridden({text.overrideWithValue(QStringLiteral("y"))});
        QVERIFY_THROWS_EXCEPTION(std::logic_error, overridden.read(number));
        QCOMPARE(overridden.read(text), QStringLiteral("y"));
        // Both overrides claim the same key with different types, so the constructor itself
        // throws, before any read.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, ProviderScope({number.overrideWithValue(1),
                                                                  text.overrideWithValue(QString())}));
    }

    void qobjectValuesAreDeletedOnTheEventLoop() {
        // A QPointer becomes null when its object is destroyed, so it shows the moment of deletion
        // without keeping the object alive.
        QPointer<QObject> made;
        Provider<QObject> p(QStringLiteral("obj"), [&](ProviderRef&) {
            auto o = makeShared<QObject>();
            made = o.get();
            return o;
        });
        ProviderScope scope;
        scope.read(p);
        scope.invalidate(p);
        QVERIFY(!made.isNull()); // still alive during this turn
        QTRY_VERIFY(made.isNull());
    }
};

CR_TEST_MAIN(TestProviders)
#include "tst_providers.moc"
