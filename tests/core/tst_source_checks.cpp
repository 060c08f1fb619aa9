// The build's source check (scripts/check_sources.py) run on a small tree of its own: which patterns
// of QRegularExpression it refuses because their "$" also accepts a final line feed, and which it lets
// through because they are anchored exactly or do not anchor their end at all.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tst_source_checks_ns {

// Each row puts one snippet into a fresh temporary tree, runs the real script on it as a child
// process and judges the run by its exit code and its standard error. The data function holds the
// snippets and the verdict expected for each, and endAnchors() compares the two.
class TestSourceChecks : public QObject {
    Q_OBJECT

    struct Outcome {
        // Neither expected code is -1, so a run that could not be set up or did not finish fails
        // the refused rows and the accepted rows alike.
        int exitCode = -1;
        QString findings;
    };
    // The check over a tree that holds one C++ file with the given text.
    static Outcome check(const QByteArray& source) {
        // The folder is deleted when check() returns, which is late enough because the script has
        // finished by then.
        QTemporaryDir tree;
        if (!tree.isValid() || !QDir(tree.path()).mkpath(QStringLiteral("src/core")))
            return {};
        QFile file(tree.filePath(QStringLiteral("src/core/sample.cpp")));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(source);
        // Closing flushes the buffered text to disk. The script is another process and could
        // otherwise read an empty file.
        file.close();
        QProcess python;
        // The script comes from the real source folder, but it is given the temporary tree as its
        // argument, so the findings concern the sample alone.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral(CR_SOURCE_DIR "/scripts/check_sources.py"), tree.path()});
        // This is also false when python3 cannot be started, which then shows up as exit code -1.
        if (!python.waitForFinished(60000))
            return {};
        return {python.exitCode(), QString::fromUtf8(python.readAllStandardError())};
    }

private Q_SLOTS:
    void endAnchors_data();
    void endAnchors();
};

// Out of the class: moc reads the class alone, not the C++ samples in the literals below.
void TestSourceChecks::endAnchors_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("refused");
    QTest::newRow("dollar at the end")
        << QByteArray(R"c(static const QRegularExpression d(QStringLiteral("^[0-9]{1,15}$"));)c") << true;
    QTest::newRow("dollar in an alternative")
        << QByteArray(R"c(static const QRegularExpression s(QStringLiteral("^/([^/?#]+)(/|$)"));)c") << true;
    QTest::newRow("temporary with options")
        << QByteArray(
               R"c(x.remove(QRegularExpression(QStringLiteral("\\s*!important\\s*$"), QRegularExpression::CaseInsensitiveOption));)c")
        << true;
    QTest::newRow("plain literal")
        << QByteArray(R"c(QVERIFY(QRegularExpression("^[a-f]{4}$").match(t).hasMatch());)c") << true;
    QTest::newRow("raw literal") << QByteArray("QRegularExpression r(R\"(^\\d{4}Z$)\");") << true;
    QTest::newRow("pattern on the next line")
        << QByteArray("static const QRegularExpression form(\n    QStringLiteral(\"^[0-9a-f]{8}$\"));")
        << true;
    QTest::newRow("braced") << QByteArray(R"c(const QRegularExpression b{QStringLiteral("^[A-Z]{2}$")};)c")
                            << true;
    QTest::newRow("new pattern") << QByteArray(R"c(re.setPattern(QStringLiteral("^[0-9]+$"));)c") << true;
    QTest::newRow("end of text")
        << QByteArray(R"c(static const QRegularExpression d(QStringLiteral("^[0-9]{1,15}\\z"));)c") << false;
    QTest::newRow("anchored pattern")
        << QByteArray(
               R"c(static const QRegularExpression d(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));)c")
        << false;
    // The sample's C++ text has two backslashes, so the pattern itself holds \$ and means a dollar
    // character, not an end anchor.
    QTest::newRow("escaped dollar")
        << QByteArray(R"c(static const QRegularExpression p(QStringLiteral("^\\$[0-9]+\\z"));)c") << false;
    QTest::newRow("dollar in a class")
        << QByteArray(R"c(static const QRegularExpression p(QStringLiteral("[$%]")));)c") << false;
    QTest::newRow("no end anchor")
        << QByteArray(R"c(static const QRegularExpression p(QStringLiteral("^[A-Za-z]+:"));)c") << false;
    QTest::newRow("multi-line on purpose")
        << QByteArray(
               R"c(static const QRegularExpression p(QStringLiteral("^x$"), QRegularExpression::MultilineOption);)c")
        << false;
    QTest::newRow("in a comment") << QByteArray(R"c(// QRegularExpression("^x$") would accept "x\n".)c")
                                  << false;
}

void TestSourceChecks::endAnchors() {
    QFETCH(QByteArray, source);
    QFETCH(bool, refused);
    // The line feed after the snippet matters for the comment row: without it the closing brace
    // would become part of that comment.
    const Outcome outcome = check("#include <QRegularExpression>\nvoid sample() {\n" + source + "\n}\n");
    QVERIFY2(outcome.exitCode == (refused ? 1 : 0), qPrintable(outcome.findings));
    // An accepted row must not name the sample file at all, so a mere warning about it would fail
    // here even with exit code 0.
    QCOMPARE(outcome.findings.contains(QStringLiteral("src/core/sample.cpp:")), refused);
    if (refused)
        QVERIFY2(outcome.findings.contains(QStringLiteral("anchoredPattern")), qPrintable(outcome.findings));
}

} // namespace tst_source_checks_ns

CR_TEST_MAIN(tst_source_checks_ns::TestSourceChecks)
#include "tst_source_checks.moc"
