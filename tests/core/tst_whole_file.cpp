// Replacing a file in one step: a write the system takes only in part must leave the old file whole.

#include "core/whole_file_io.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace tst_whole_file_ns {

QByteArray readBack(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class TestWholeFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacesWholeOrNotAtAll_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("written");
        QTest::newRow("fits under the limit") << qsizetype(900) << true;
        QTest::newRow("larger than the limit") << qsizetype(4000) << false;
        // Larger than Qt's write buffer too, so the cut falls in a plain write.
        QTest::newRow("far larger than the limit") << qsizetype(100000) << false;
    }
    void replacesWholeOrNotAtAll() {
        QFETCH(qsizetype, size);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plan.xml"));
        const QByteArray old(600, 'o');
        QVERIFY(cr::writeWholeFile(path, old));
        QCOMPARE(readBack(path), old);

        const QByteArray fresh(size, 'n');
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool ok = cr::writeWholeFile(path, fresh);
        setrlimit(RLIMIT_FSIZE, &saved);

        QCOMPARE(ok, written);
        QCOMPARE(readBack(path), written ? fresh : old);
        // No temporary file stays behind either way.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plan.xml")});
    }
};

} // namespace tst_whole_file_ns

CR_TEST_MAIN(tst_whole_file_ns::TestWholeFile)
#include "tst_whole_file.moc"
