// The main of every area's test program: runs the test class registered under the name given first
// ("tests_core tst_providers -v2"), or every registered class in turn when no name is given.

#include "test_support.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace crtest {

namespace {
struct TestClassEntry {
    QString name;
    QObject* (*make)();
    void (*beforeApplication)();
};
std::vector<TestClassEntry>& registry() {
    static std::vector<TestClassEntry> entries;
    return entries;
}
// Set once every test class ran: an exit before that (a stray exit() or quit in the code under
// test, a failed assertion outside QtTest) says where it happened instead of ending silently.
bool allClassesRan = false;
void reportEarlyExit() {
    if (allClassesRan)
        return;
    const char* function = QTest::currentTestFunction();
    std::fprintf(stderr, "The test program ended before its tests finished%s%s.\n", function ? ", in " : "",
                 function ? function : "");
    std::fflush(stderr);
}
} // namespace

int registerTestClass(const char* file, QObject* (*make)(), void (*beforeApplication)()) {
    registry().push_back({QFileInfo(QString::fromUtf8(file)).completeBaseName(), make, beforeApplication});
    return int(registry().size());
}

} // namespace crtest

int main(int argc, char** argv) {
    auto& entries = crtest::registry();
    std::vector<const crtest::TestClassEntry*> chosen;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 1 && argv[1][0] != '-') {
        for (const auto& e : entries)
            if (e.name == QLatin1String(argv[1]))
                chosen.push_back(&e);
        if (chosen.empty()) {
            std::fprintf(stderr, "no test class %s here; known:", argv[1]);
            for (const auto& e : entries)
                std::fprintf(stderr, " %s", qPrintable(e.name));
            std::fprintf(stderr, "\n");
            return 2;
        }
        args.erase(args.begin() + 1);
    } else {
        for (const auto& e : entries)
            chosen.push_back(&e);
    }
    int qtArgc = int(args.size());

    crtest::isolateEnvironment();
    for (const auto* e : chosen)
        if (e->beforeApplication)
            e->beforeApplication();
    QGuiApplication app(qtArgc, args.data());
    app.setAttribute(Qt::AA_Use96Dpi, true);
    std::atexit(crtest::reportEarlyExit);
    int failed = 0;
    for (const auto* e : chosen) {
        std::unique_ptr<QObject> tc(e->make());
        failed += QTest::qExec(tc.get(), qtArgc, args.data());
    }
    crtest::allClassesRan = true;
    return failed;
}
