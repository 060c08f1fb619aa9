// Folder scans, safe reading, the no-overwrite writer and its path checks, and folder watching.

#include "core/backup/backup_content_io.h"
#include "core/backup/backup_errors.h"
#include "core/backup/backup_files_io.h"
#include "core/backup/commit_file_io.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace cr;

namespace tst_backup_files_ns {

// Creates missing parent folders first and empties a file that is already there. A failed open
// throws, so a broken setup ends the test instead of passing for a result.
void makeFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot create " + path.toStdString());
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so an empty result does not prove that the file is
// there. Checks for absence use exists() instead.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QFileInfo::exists() follows links and is false for a dangling one. The second test makes such a
// link count, because its name is taken all the same.
bool exists(const QString& path) {
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Builds a layout below base: "d:path" a folder, "f:path" a file holding "old", "l:path=>target" a
// link to base/target; entries separated by ";".
void build(const QString& base, const QString& layout) {
    for (const QString& item : layout.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Drops the two-character tag: "d:dest/a" leaves "dest/a".
        const QString rest = item.mid(2);
        if (item.startsWith(QLatin1String("d:"))) {
            QDir().mkpath(base + "/" + rest);
        } else if (item.startsWith(QLatin1String("f:"))) {
            makeFile(base + "/" + rest, "old");
        } else if (item.startsWith(QLatin1String("l:"))) {
            const QStringList parts = rest.split(QStringLiteral("=>"));
            QDir().mkpath(QFileInfo(base + "/" + parts[0]).absolutePath());
            // QFile::link takes the target first, the reverse of the order in the layout. The
            // target need not exist, so "l:dest/c.txt=>nowhere" makes a dangling link.
            if (!QFile::link(base + "/" + parts[1], base + "/" + parts[0]))
                throw std::runtime_error("cannot link " + rest.toStdString());
        }
    }
}

// Yields the pieces in order. With failAt it throws in place of the piece of that index, so 2
// delivers two pieces and then breaks; -1 matches no index. The hook runs when the consumer asks
// for the last piece, which lets a test change the disk at a known point of a write. The
// parameters are taken by value because the coroutine outlives the temporaries it is called with.
QCoro::AsyncGenerator<QByteArray> chunks(QList<QByteArray> pieces, int failAt = -1,
                                         std::function<void()> before = {}) {
    for (int i = 0; i < pieces.size(); ++i) {
        if (i == failAt)
            throw std::runtime_error("the stream broke");
        if (before && i == pieces.size() - 1)
            before();
        QByteArray piece = pieces[i];
        co_yield piece;
    }
}

// Drains the generator so that a scan runs to its end. An exception thrown on the way passes to
// whoever awaits the task, which is how refusal() gets to see a refused scan.
QCoro::Task<QList<BackupEntry>> collect(QCoro::AsyncGenerator<BackupEntry> entries) {
    QList<BackupEntry> out;
    QCORO_FOREACH(const BackupEntry& entry, entries) {
        out.append(entry);
    }
    co_return out;
}

// Joins the chunks; count, if given, goes up by one per chunk and not per byte, so a caller can
// tell whether the data came in several parts.
QCoro::Task<QByteArray> readAll(QCoro::AsyncGenerator<QByteArray> stream, int* count = nullptr) {
    QByteArray out;
    QCORO_FOREACH(const QByteArray& chunk, stream) {
        out += chunk;
        if (count)
            ++*count;
    }
    co_return out;
}

QStringList relativePaths(const QList<BackupEntry>& entries) {
    QStringList out;
    for (const BackupEntry& e : entries)
        out << e.relativePath;
    return out;
}

// Turns the outcome of a call into a string that a table row can hold: empty when nothing was
// thrown, the message for an ApiFailure with status 0, and otherwise the status, such as "status
// 404". Exceptions of other types are not caught and reach the test.
QString refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const ApiFailure& r) {
        if (r.status() != 0)
            return QStringLiteral("status %1").arg(r.status());
        return r.message();
    }
    return {};
}

// The names of a folder in the order the file system lists them.
QStringList listingOrder(const QString& folder) {
    // Uses readdir because QDir::entryList sorts by name by default, and scanOrder needs the raw
    // order to predict what the scan does.
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    while (dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    return names;
}

// Stands in for a file system without some of the move calls for the life of the object.
struct FakeFileSystem {
    // Members are initialised before the constructor body runs, so this copy holds the calls as
    // they were before any is replaced.
    commit_detail::MoveCalls saved = commit_detail::moveCalls();
    FakeFileSystem(bool rename, bool link) {
        // A replaced call fails with the error a file system gives when it lacks the feature:
        // EINVAL for a rename flag it does not know, EPERM for hard links it cannot make. The code
        // under test has to treat these as "not supported here" and go on to its next way of
        // moving.
        if (!rename)
            commit_detail::moveCalls().renameNoReplace = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
        if (!link)
            commit_detail::moveCalls().link = [](const char*, const char*) {
                errno = EPERM;
                return -1;
            };
    }
    // Restoring in the destructor also covers a failed QCOMPARE, which returns from the test
    // early. Otherwise the replaced calls would leak into the tests that follow.
    ~FakeFileSystem() { commit_detail::moveCalls() = saved; }
};


// Checks the backup file layer against a real temporary folder. Most tests are tables: a _data
// method gives a layout for build() and the expected outcome, and the test of the same name builds
// it, makes the call and then looks at the disk as well as at the message. Messages are compared
// in full in most places, so a change of their wording has to be made here too.
class TestBackupFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString base;

private Q_SLOTS:
    // Qt Test calls this before each test and each data row. Assigning a new QTemporaryDir deletes
    // the one before it, so rows cannot see each other's files.
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        base = tmp->path();
    }

    // Every accepted and refused restore path, through the writer into base/dest, plus the
    // inside-the-folder rule on its own ("inside" rows: layout is the folder, path the candidate).
    void restorePaths_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: accepted

        const QString invalid = QStringLiteral("Invalid path in backup snapshot.");
        const QString parent = QStringLiteral("Invalid restore parent.");
        const QString overwrite =
            QStringLiteral("Restore would overwrite an existing file. Choose an empty destination.");
        QTest::newRow("plain name") << "d:dest"
                                    << "c.txt"
                                    << "";
        QTest::newRow("new nested folders") << "d:dest"
                                            << "a/b/c.txt"
                                            << "";
        QTest::newRow("existing parent folder") << "d:dest/a"
                                                << "a/c.txt"
                                                << "";
        // A leading dot is accepted; "." and ".." as whole segments and names that end in a dot
        // are refused further down.
        QTest::newRow("dot folder") << "d:dest"
                                    << ".git/config"
                                    << "";
        // Near misses of the device names that Windows reserves. The name is compared as a whole
        // up to its dot, so con1, com0 and console.txt pass, while CON, con.txt and Lpt9.log are
        // refused.
        QTest::newRow("con1") << "d:dest"
                              << "con1"
                              << "";
        QTest::newRow("com0") << "d:dest"
                              << "com0"
                              << "";
        QTest::newRow("console.txt") << "d:dest"
                                     << "console.txt"
                                     << "";
        QTest::newRow("unicode") << "d:dest"
                                 << "Fotos/Sommer ☀.jpg"
                                 << "";
        // The destination itself may be a link. The rows with the parent message show that links
        // below it are refused.
        QTest::newRow("destination is a link") << "d:real;l:dest=>real"
                                               << "a/c.txt"
                                               << "";

        QTest::newRow("empty") << "d:dest"
                               << "" << invalid;
        QTest::newRow("absolute") << "d:dest"
                                  << "/x" << invalid;
        // Many of the refused names are ordinary on Linux but mean something else or cannot exist
        // on Windows: drive letters, backslashes, stream names, device names, a dot or space at
        // the end. The rules are the same on every system, so a snapshot does not depend on where
        // it is restored.
        QTest::newRow("drive letter") << "d:dest"
                                      << "C:x" << invalid;
        QTest::newRow("backslash") << "d:dest"
                                   << "a\\b" << invalid;
        QTest::newRow("stream name") << "d:dest"
                                     << "a.txt:secret" << invalid;
        QTest::newRow("empty segment") << "d:dest"
                                       << "a//b" << invalid;
        QTest::newRow("trailing slash") << "d:dest"
                                        << "a/" << invalid;
        QTest::newRow("dot segment") << "d:dest"
                                     << "./a" << invalid;
        QTest::newRow("traversal") << "d:dest"
                                   << "a/../b" << invalid;
        // The sibling's name begins with the destination's, so comparing "dest2/x" with "dest" as
        // plain text would take it for a path inside.
        QTest::newRow("traversal to a sibling") << "d:dest;d:dest2"
                                                << "../dest2/x" << invalid;
        QTest::newRow("only dots") << "d:dest"
                                   << ".." << invalid;
        QTest::newRow("trailing dot") << "d:dest"
                                      << "name." << invalid;
        // The bad segment here is the folder "dir ", not the file: the name rules hold for each
        // segment of the path. The row with aux/x.txt checks the same for device names.
        QTest::newRow("trailing space") << "d:dest"
                                        << "dir /x" << invalid;
        QTest::newRow("CON") << "d:dest"
                             << "CON" << invalid;
        // Neither the extension nor the case of the letters gets a reserved name through; Lpt9.log
        // below has both.
        QTest::newRow("con.txt") << "d:dest"
                                 << "con.txt" << invalid;
        QTest::newRow("Lpt9.log") << "d:dest"
                                  << "Lpt9.log" << invalid;
        QTest::newRow("reserved folder") << "d:dest"
                                         << "aux/x.txt" << invalid;
        QTest::newRow("tab") << "d:dest"
                             << "a\tb" << invalid;
        QTest::newRow("newline") << "d:dest"
                                 << "a\nb" << invalid;

        QTest::newRow("parent is a file") << "f:dest/a"
                                          << "a/c.txt" << parent;
        // The link leads to a folder inside the destination and is refused all the same. What
        // counts is that a parent is a link, not where it leads.
        QTest::newRow("parent is a link inside") << "d:dest/sub;l:dest/a=>dest/sub"
                                                 << "a/c.txt" << parent;
        QTest::newRow("parent is a link outside") << "d:dest;d:outside;l:dest/a=>outside"
                                                  << "a/c.txt" << parent;
        QTest::newRow("deeper parent is a link") << "d:dest/a;d:outside;l:dest/a/b=>outside"
                                                 << "a/b/c.txt" << parent;
        QTest::newRow("existing file") << "f:dest/c.txt"
                                       << "c.txt" << overwrite;
        QTest::newRow("existing folder") << "d:dest/c.txt"
                                         << "c.txt" << overwrite;
        // Nothing can be opened under this name, yet it is taken, so a plain test for existence
        // would miss it.
        QTest::newRow("dangling link") << "d:dest;l:dest/c.txt=>nowhere"
                                       << "c.txt" << overwrite;
        QTest::newRow("link to a file") << "f:elsewhere;d:dest;l:dest/c.txt=>elsewhere"
                                        << "c.txt" << overwrite;
        // The suffix is spelled out here, while the other tests use BackupFiles::partialSuffix.
        // Changing the constant alone makes this row fail. A partial file found at the start is
        // not resumed or replaced.
        QTest::newRow("leftover partial") << "f:dest/c.txt.corvanedeploy-partial"
                                          << "c.txt"
                                          << "A previous partial restore exists. Choose another destination.";
        // An empty layout builds nothing, so there is no base/dest. The writer has to refuse
        // rather than create it, since the folder may be on a drive that is not connected.
        QTest::newRow("destination missing")
            << ""
            << "c.txt"
            << "The selected folder is unavailable. Reconnect the drive or choose "
               "it again.";

        // These rows call pathInside alone, and the paths need not exist. "/a/b2" starts with the
        // text "/a/b" but is a sibling, so the comparison has to end at a separator.
        QTest::newRow("inside: /a/b2 is not in /a/b") << "inside:/a/b"
                                                      << "/a/b2"
                                                      << "outside";
        QTest::newRow("inside: /a/b2/x is not in /a/b") << "inside:/a/b"
                                                        << "/a/b2/x"
                                                        << "outside";
        QTest::newRow("inside: /a/b/x is in /a/b") << "inside:/a/b"
                                                   << "/a/b/x"
                                                   << "";
        QTest::newRow("inside: /a/b is not inside itself") << "inside:/a/b"
                                                           << "/a/b"
                                                           << "outside";
        // Dots are resolved before comparing: "/a/b/../b2" becomes "/a/b2", which is outside.
        // Likewise "/a/b/./c" becomes "/a/b/c", and a slash at the end of the folder makes no
        // difference.
        QTest::newRow("inside: /a/b/../b2 is not in /a/b") << "inside:/a/b"
                                                           << "/a/b/../b2"
                                                           << "outside";
        QTest::newRow("inside: /a/b/./c is in /a/b/") << "inside:/a/b/"
                                                      << "/a/b/./c"
                                                      << "";
        QTest::newRow("inside: /a is not in /a/b") << "inside:/a/b"
                                                   << "/a"
                                                   << "outside";
    }

    void restorePaths() {
        QFETCH(QString, layout);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // The tag has seven characters, so mid(7) leaves the folder. The row returns before
        // build(), which would ignore such a layout anyway.
        if (layout.startsWith(QLatin1String("inside:"))) {
            QCOMPARE(pathInside(path, layout.mid(7)) ? QString() : QStringLiteral("outside"), expected);
            return;
        }
        build(base, layout);
        const QString dest = base + "/dest";
        // Taken after build() and before the write, hidden names included, so that anything a
        // refused write leaves beside the destination shows up as a difference.
        const QStringList before =
            QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QString message = refusal([&] {
            crtest::wait(BackupFiles::write(dest, path, chunks({"new ", "content"})));
        });
        QCOMPARE(message, expected);
        if (expected.isEmpty()) {
            QCOMPARE(readFile(dest + "/" + path), QByteArray("new content"));
            QVERIFY(!exists(dest + "/" + path + BackupFiles::partialSuffix));
        } else if (layout.split(QLatin1Char(';')).contains(QStringLiteral("f:dest/") + path)) {
            QCOMPARE(readFile(dest + "/" + path), QByteArray("old")); // never replaced
        }
        if (!expected.isEmpty() && expected != QLatin1String("Invalid restore parent.")) {
            // Nothing new anywhere (refusals of the parent walk may keep the folders they made).
            QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
            // Looks inside the destination only for layouts that put nothing there. With
            // "d:dest;d:dest2" it must still be empty, whereas "d:dest/c.txt" fills it from the
            // start.
            if (QFileInfo(dest).isDir() && !layout.contains(QLatin1String("f:dest/")) &&
                !layout.contains(QLatin1String("l:dest/")) && !layout.contains(QLatin1String("d:dest/")))
                QVERIFY(QDir(dest).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        }
    }

    void failedStreamLeavesNothing_data() {
        QTest::addColumn<int>("failAt");
        QTest::newRow("before the first chunk") << 0;
        QTest::newRow("half-way") << 2;
    }

    void failedStreamLeavesNothing() {
        QFETCH(int, failAt);
        const QString dest = base + "/dest";
        // The writer refuses a missing destination, so it has to be made first. The folders a and
        // b below it are left to the writer.
        QDir().mkpath(dest);
        // refusal() does not fit here: it catches ApiFailure, and the generator throws a
        // std::runtime_error.
        try {
            crtest::wait(
                BackupFiles::write(dest, "a/b/c.bin", chunks({"one", "two", "three", "four"}, failAt)));
            QFAIL("the write passed");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("the stream broke")); // passed on unchanged
        }
        QVERIFY(!exists(dest + "/a/b/c.bin"));
        // A partial file left here would make the next write of the same name fail with the
        // message about a previous partial restore, so the retry below depends on this cleanup.
        QVERIFY(!exists(dest + "/a/b/c.bin" + BackupFiles::partialSuffix));
        QVERIFY(QFileInfo(dest + "/a/b").isDir()); // folders it made stay
        // The same name can be written afterwards.
        crtest::wait(BackupFiles::write(dest, "a/b/c.bin", chunks({"ok"})));
        QCOMPARE(readFile(dest + "/a/b/c.bin"), QByteArray("ok"));
    }

    void fileAppearingMeanwhileIsKept_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("smallStream");
        QTest::addColumn<QString>("expected");
        const QString changed = QStringLiteral("Restore destination changed.");
        // Without the small-stream flag the place is taken before the stream is read. The file
        // made while the last piece is fetched is therefore met at the final move, which reports a
        // changed destination.
        QTest::newRow("place first") << QList<QByteArray>{"new", "er"} << false << changed;
        // A small stream is read whole before its place is taken; a larger one only up to its first
        // batch (a mebibyte), so a file that appears later is met when it is moved into place.
        QTest::newRow("small stream, before its place is taken")
            << QList<QByteArray>{"new", "er"} << true
            << QStringLiteral("Restore would overwrite an existing file. Choose an empty destination.");
        // The first piece is exactly 1048576 bytes and fills the batch, so the place is taken
        // before the 16 bytes that follow are asked for. The hook runs at that second piece, too
        // late for the first check, and the final move has to notice the file.
        QTest::newRow("small stream that is not, after its place is taken")
            << QList<QByteArray>{QByteArray(1 << 20, 'a'), QByteArray(16, 'b')} << true << changed;
    }

    void fileAppearingMeanwhileIsKept() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, smallStream);
        QFETCH(QString, expected);
        const QString dest = base + "/dest";
        QDir().mkpath(dest);
        const QString message = refusal([&] {
            // The hook stands for another program that creates the target during the write. The
            // moment is fixed by the stream, so the result does not depend on timing.
            crtest::wait(BackupFiles::write(dest, "c.txt",
                                            chunks(pieces, -1, [&] { makeFile(dest + "/c.txt", "theirs"); }),
                                            smallStream));
        });
        QCOMPARE(message, expected);
        QCOMPARE(readFile(dest + "/c.txt"), QByteArray("theirs"));
        QVERIFY(!exists(dest + "/c.txt" + BackupFiles::partialSuffix));
    }

    void secondDownloadOfTheSameName() {
        const QString dest = base + "/dest";
        QDir().mkpath(dest);
        // The first write leaves a finished file and no partial one, so the second write must be
        // refused for the target itself.
        crtest::wait(BackupFiles::write(dest, "report.pdf", chunks({"first"})));
        const QString message =
            refusal([&] { crtest::wait(BackupFiles::write(dest, "report.pdf", chunks({"second"}))); });
        QCOMPARE(message,
                 QStringLiteral("Restore would overwrite an existing file. Choose an empty destination."));
        QCOMPARE(readFile(dest + "/report.pdf"), QByteArray("first"));
    }

    void commitNeverReplaces_data() {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("movable"); // a new name can be committed at all
        // A name can be committed if either call works. With neither, even a free name is refused:
        // a plain rename would work but could replace a file that appears in between.
        QTest::newRow("no-replace rename") << true << true << true;
        QTest::newRow("link and unlink") << false << true << true;
        QTest::newRow("neither") << false << false << false;
    }

    void commitNeverReplaces() {
        QFETCH(bool, rename);
        QFETCH(bool, link);
        QFETCH(bool, movable);
        // Lives until the end of the test, so the write through BackupFiles at the end meets the
        // same reduced file system as the direct calls.
        FakeFileSystem fs(rename, link);
        const QString refused = QStringLiteral("Restore destination exists or cannot be committed.");
        makeFile(base + "/src", "new");
        makeFile(base + "/taken", "old");
        // A taken name is refused in every row with the same message, and both files keep their
        // content, so a caller still has its source after a refusal.
        QCOMPARE(refusal([&] { commitNewFile(base + "/src", base + "/taken"); }), refused);
        QCOMPARE(readFile(base + "/taken"), QByteArray("old"));
        QCOMPARE(readFile(base + "/src"), QByteArray("new"));

        const QString message = refusal([&] { commitNewFile(base + "/src", base + "/free"); });
        QCOMPARE(message, movable ? QString() : refused);
        // Exactly one of the two names may exist afterwards. This matters most for link and
        // unlink, where both names exist for a moment and the old one has to go.
        QCOMPARE(exists(base + "/free"), movable);
        QCOMPARE(exists(base + "/src"), !movable);

        // Through the writer: a refused commit leaves no partial file and no target.
        QDir().mkpath(base + "/dest");
        const QString written =
            refusal([&] { crtest::wait(BackupFiles::write(base + "/dest", "f", chunks({"x"}))); });
        QCOMPARE(written, movable ? QString() : refused);
        QCOMPARE(QDir(base + "/dest").entryList(QDir::Files | QDir::Hidden),
                 movable ? QStringList{"f"} : QStringList{});
    }

    void scanOrder() {
        // Files of a folder first, then its subfolders, the last-listed one first.
        makeFile(base + "/r1");
        makeFile(base + "/r2");
        makeFile(base + "/A/a1");
        makeFile(base + "/B/b1");
        makeFile(base + "/B/C/c1");
        QStringList expected;
        QStringList folders;
        // The expected order is worked out from the real listing, as it differs between file
        // systems. Prepending reverses the folders: a listing of B, r1, A, r2 gives r1, r2, then
        // A/a1, then B/b1 and B/C/c1.
        for (const QString& name : listingOrder(base)) {
            if (QFileInfo(base + "/" + name).isDir())
                folders.prepend(name);
            else
                expected << name;
        }
        for (const QString& folder : folders)
            expected << (folder == "A" ? QStringList{"A/a1"} : QStringList{"B/b1", "B/C/c1"});
        const QList<BackupEntry> entries = crtest::wait(collect(BackupFiles::scan(base, {})));
        QCOMPARE(relativePaths(entries), expected);
        for (const BackupEntry& e : entries) {
            // The entry's path is the given root plus the relative path, and its time is in
            // milliseconds since the epoch.
            QCOMPARE(e.absolutePath, base + "/" + e.relativePath);
            QCOMPARE(e.size, QFileInfo(e.absolutePath).size());
            QCOMPARE(e.modified, QFileInfo(e.absolutePath).lastModified().toMSecsSinceEpoch());
        }
    }

    void scanExcludesAndLinks_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("excludes");
        QTest::addColumn<QStringList>("expected"); // sorted relative paths

        // The tree has .git and build both as a folder and as a plain file at different depths,
        // and Build next to build, so one list of names tests kind, depth and case together.
        const QString tree =
            "f:root/keep.txt;f:root/.git/HEAD;f:root/src/.git;f:root/src/node_modules/x/y.js;"
            "f:root/src/main.cpp;f:root/build/out.o;f:root/src/build;f:root/Build/readme;"
            "f:root/a.tmp;f:root/src/b.tmp;f:root/tmp.txt";
        QTest::newRow("named folders and files, anywhere")
            << tree << QStringList{".git", "node_modules", "build"}
            << QStringList{"Build/readme", "a.tmp", "keep.txt", "src/b.tmp", "src/main.cpp", "tmp.txt"};
        // The star stands for any beginning, so a.tmp and src/b.tmp go while tmp.txt stays: the
        // pattern has to match the whole name and not a part of it.
        QTest::newRow("star pattern")
            << tree << QStringList{"*.tmp", ".git", "node_modules", "build", "Build"}
            << QStringList{"keep.txt", "src/main.cpp", "tmp.txt"};
        QTest::newRow("case-sensitive")
            << "f:root/build/x;f:root/Build/y" << QStringList{"Build"} << QStringList{"build/x"};
        // Read as a regular expression, "a+b.txt" would match aab.txt, and "a?c" read as a shell
        // pattern would match a.c. Both files have to stay, and a+b.txt itself is excluded.
        QTest::newRow("regex characters are literal")
            << "f:root/a+b.txt;f:root/aab.txt;f:root/a.c" << QStringList{"a+b.txt", "a?c"}
            << QStringList{"a.c", "aab.txt"};
        // The links lead to a file, a folder outside, the root itself and nothing. Following the
        // one to the root would send the scan round in a loop, and following the first would list
        // real.txt twice.
        QTest::newRow("links are skipped") << "f:root/real.txt;f:outside/secret;d:root/dir;l:root/"
                                              "to-file=>root/real.txt;l:root/to-outside=>outside;"
                                              "l:root/dir/to-root=>root;l:root/dangling=>gone"
                                           << QStringList{} << QStringList{"real.txt"};
    }

    void scanExcludesAndLinks() {
        QFETCH(QString, layout);
        QFETCH(QStringList, excludes);
        QFETCH(QStringList, expected);
        build(base, layout);
        QStringList found = relativePaths(crtest::wait(collect(BackupFiles::scan(base + "/root", excludes))));
        // The scan follows the order of the file system, so the result is sorted before it is
        // compared.
        found.sort();
        QCOMPARE(found, expected);
    }

    void scanThroughALinkedRoot() {
        makeFile(base + "/real/a/b.txt", "hello");
        QVERIFY(QFile::link(base + "/real", base + "/alias"));
        const QList<BackupEntry> entries = crtest::wait(collect(BackupFiles::scan(base + "/alias", {})));
        QCOMPARE(relativePaths(entries), QStringList{"a/b.txt"});
        // The paths keep the root as it was given and are not resolved to base/real. Links are
        // skipped below the root, but the root may be one, as with the restore destination.
        QCOMPARE(entries[0].absolutePath, base + "/alias/a/b.txt");
    }

    void scanRefusesWhatRestoreWouldRefuse_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("excludes");
        QTest::addColumn<QString>("expected"); // empty: the scan passes
        // Refusing at the scan keeps a name that the writer would reject from getting into a
        // snapshot that could then not be restored. The message gives the path relative to the
        // root, so the file can be found.
        QTest::newRow("reserved name")
            << "f:root/ok.txt;f:root/docs/aux.txt" << QStringList{}
            << "The file \"docs/aux.txt\" cannot be backed up because its name cannot "
               "be restored. Rename it or exclude it from the backup.";
        QTest::newRow("trailing dot") << "f:root/notes." << QStringList{}
                                      << "The file \"notes.\" cannot be backed up because its name cannot be "
                                         "restored. Rename it or exclude it from the backup.";
        QTest::newRow("colon") << "f:root/a:b" << QStringList{}
                               << "The file \"a:b\" cannot be backed up because its name cannot be restored. "
                                  "Rename it or exclude it from the backup.";
        // Excludes are applied before the name check; otherwise the advice in the message to
        // exclude the file would not help.
        QTest::newRow("excluded offender") << "f:root/ok.txt;f:root/nul" << QStringList{"nul"} << "";
        // "case" is a marker that the test turns into a search for part of the message, not the
        // message itself. These rows need a file system that tells the two names apart.
        QTest::newRow("files differing in case")
            << "f:root/Report.txt;f:root/report.txt" << QStringList{} << "case";
        QTest::newRow("folders differing in case")
            << "f:root/Docs/a;f:root/docs/b" << QStringList{} << "case";
        QTest::newRow("file and folder differing in case")
            << "f:root/notes;f:root/Notes/x" << QStringList{} << "case";
        // Names are compared within one folder: a/x, b/x and B2/X share a name but not a parent,
        // so they do not clash.
        QTest::newRow("same name in different folders")
            << "f:root/a/x;f:root/b/x;f:root/B2/X" << QStringList{} << "";
    }

    void scanRefusesWhatRestoreWouldRefuse() {
        QFETCH(QString, layout);
        QFETCH(QStringList, excludes);
        QFETCH(QString, expected);
        build(base, layout);
        const QString message =
            refusal([&] { crtest::wait(collect(BackupFiles::scan(base + "/root", excludes))); });
        if (expected == QLatin1String("case"))
            QVERIFY2(message.contains(QLatin1String("differ only in upper and lower case")),
                     qPrintable(message));
        else
            QCOMPARE(message, expected);
    }

    void scanOfAMissingFolder() {
        QCOMPARE(
            refusal([&] { crtest::wait(collect(BackupFiles::scan(base + "/gone", {}))); }),
            QStringLiteral("The selected folder is unavailable. Reconnect the drive or choose it again."));
        // A plain file in place of the folder gets the same message as a missing one.
        makeFile(base + "/file");
        QCOMPARE(
            refusal([&] { crtest::wait(collect(BackupFiles::scan(base + "/file", {}))); }),
            QStringLiteral("The selected folder is unavailable. Reconnect the drive or choose it again."));
    }

    void reading() {
        // Three mebibytes and 17 bytes, so the last part is not a round size and a dropped
        // remainder would be noticed.
        QByteArray big(3 * (1 << 20) + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 7);
        makeFile(base + "/big.bin", big);
        int count = 0;
        QCOMPARE(crtest::wait(readAll(BackupFiles::read(base + "/big.bin"), &count)), big);
        // More than one chunk shows that a large file is not handed over as a single block.
        QVERIFY(count > 1);
        makeFile(base + "/empty", "");
        QCOMPARE(crtest::wait(readAll(BackupFiles::read(base + "/empty"))), QByteArray());
        // The link leads to a file that was just read without trouble, so the refusal is due to
        // the link alone. A folder and a missing file have to throw as well, not read as empty.
        QVERIFY(QFile::link(base + "/big.bin", base + "/link"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 crtest::wait(readAll(BackupFiles::read(base + "/link"))));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, crtest::wait(readAll(BackupFiles::read(base))));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 crtest::wait(readAll(BackupFiles::read(base + "/none"))));
    }

    // The body of a content upload: the declared length read ahead chunk by chunk, each chunk let
    // through by the scope test, and a lost scope or a file that shrank reported once.
    // The same for the body that the transfer's own thread reads (direct).
    void uploadBody_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<int>("scopeHolds");  // scope tests that pass; -1: all
        QTest::addColumn<qint64>("shrinkTo"); // -1: the file stays
        QTest::addColumn<qint64>("delivered");
        QTest::addColumn<int>("failure"); // -1: none
        const qint64 mib = 1 << 20;
        // Both kinds of body go through the same cases. The device delivers chunks of 1 MiB, so a
        // file cut to 1.5 MiB gives it one whole chunk, 1048576 bytes, while the direct body
        // delivers all 1572864.
        for (const bool direct : {false, true}) {
            const char* how = direct ? " (direct)" : "";
            QTest::addRow("whole%s", how) << direct << -1 << qint64(-1) << 3 * mib + 17 << -1;
            QTest::addRow("scope lost at the third chunk%s", how)
                << direct << 2 << qint64(-1) << 2 * mib << int(ScopedUploadDevice::Failure::ScopeLost);
            // The device hands on whole chunks only; the direct body what it read before the end.
            QTest::addRow("file shrank%s", how) << direct << -1 << mib + mib / 2 << (direct ? mib + mib / 2 : mib)
                                                << int(ScopedUploadDevice::Failure::FileChanged);
        }
    }

    void uploadBody() {
        QFETCH(bool, direct);
        QFETCH(int, scopeHolds);
        QFETCH(qint64, shrinkTo);
        QFETCH(qint64, delivered);
        QFETCH(int, failure);
        QByteArray big(3 * (1 << 20) + 17, Qt::Uninitialized);
        // The second term shifts the pattern from one 4 KiB block to the next; i * 13 alone would
        // repeat every 256 bytes.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 13 + i / 4096);
        makeFile(base + "/big.bin", big);
        std::atomic<int> tests = 0;
        // With scopeHolds at 2 the first two calls compare 0 and 1 and pass, and the third
        // compares 2 and fails. The counter keeps growing, so a lost scope stays lost. For -1 the
        // counter is not touched.
        const auto inScope = [&] { return scopeHolds < 0 || tests++ < scopeHolds; };
        if (direct) {
            ScopedFileSource source(base + "/big.bin", big.size(), inScope);
            // The file is cut after the source was given its full length, so the change can come
            // to light only while reading.
            if (shrinkTo >= 0)
                QCOMPARE(::truncate(QFile::encodeName(base + "/big.bin").constData(), shrinkTo), 0);
            QByteArray got;
            // As the transfer asks: pieces of its buffer's size at increasing offsets.
            std::vector<char> piece(512 * 1024);
            // The bytes received so far are the next offset, so the loop asks for the file without
            // gaps. Zero or a negative result ends it, and failure() then tells a complete read
            // from a broken one.
            for (qint64 n = 0; (n = source.readAt(piece.data(), got.size(), qint64(piece.size()))) > 0;)
                got.append(piece.data(), n);
            QCOMPARE(got.size(), delivered);
            QVERIFY(got == big.left(delivered));
            const auto stopped = source.failure();
            QCOMPARE(stopped ? int(*stopped) : -1, failure);
            // Asking again after the end or a failure must not deliver more data.
            QVERIFY(source.readAt(piece.data(), got.size(), 1) <= 0);
            return;
        }
        QList<int> failures;
        // Unlike the direct source, which is asked for its failure, the device reports through a
        // callback. Collecting the calls in a list shows a second report as well as a missing one.
        ScopedUploadDevice device(base + "/big.bin", big.size(), inScope,
                                  [&](ScopedUploadDevice::Failure f) { failures.append(int(f)); });
        if (shrinkTo >= 0)
            QCOMPARE(::truncate(QFile::encodeName(base + "/big.bin").constData(), shrinkTo), 0);
        QSignalSpy more(&device, &QIODevice::readyRead);
        QByteArray got;
        for (;;) {
            // 300 KiB does not divide 1 MiB evenly, so the reads do not line up with the device's
            // chunks.
            char piece[300 * 1024];
            const qint64 n = device.read(piece, sizeof piece);
            if (n > 0) {
                got.append(piece, n);
                continue;
            }
            if (n < 0 || device.atEnd())
                break;
            // A read of 0 bytes before the end means that the next chunk is not there yet. Waiting
            // runs the event loop so that it can arrive; giving up here would take a slow read for
            // the end.
            QVERIFY(more.wait(5000));
        }
        QCOMPARE(got.size(), delivered);
        QVERIFY(got == big.left(delivered));
        QCOMPARE(failures, failure < 0 ? QList<int>() : QList<int>{failure});
        // One more read after the end gives nothing, and the count below shows that it does not
        // report the failure a second time.
        QVERIFY(device.read(1).isEmpty());
        QCOMPARE(failures.size(), failure < 0 ? 0 : 1);
    }

    void watching() {
        QDir().mkpath(base + "/w/sub");
        QDir().mkpath(base + "/outside");
        QVERIFY(QFile::link(base + "/outside", base + "/w/link"));
        auto watch = BackupFiles::changes(base + "/w");
        QSignalSpy settled(watch.get(), &FolderWatch::settled);
        QSignalSpy changed(watch.get(), &FolderWatch::changed);
        QSignalSpy finished(watch.get(), &FolderWatch::finished);
        // Changes are made only after settled, when the watches are in place. A file made earlier
        // could be missed or counted by chance.
        QVERIFY(settled.wait());
        QCOMPARE(watch->watchedFolders(), 2); // w and w/sub; the link is not followed

        makeFile(base + "/outside/x"); // through the link: not ours
        makeFile(base + "/w/sub/deep.txt");
        QTRY_VERIFY(changed.count() > 0);

        // A new folder gets its own watch, and so does one made inside it before that.
        QDir().mkpath(base + "/w/new/inner");
        QTRY_VERIFY(watch->watchedFolders() >= 3);
        // The four are w, w/sub, w/new and w/new/inner. Waiting for all of them before clearing
        // the spy means that the next change can come from the file made in inner.
        QTRY_COMPARE(watch->watchedFolders(), 4);
        changed.clear();
        makeFile(base + "/w/new/inner/file");
        QTRY_VERIFY(changed.count() > 0);

        // A folder moved away is no longer watched.
        QVERIFY(QDir().rename(base + "/w/new", base + "/outside/moved"));
        // Both w/new and the folder inside it have to go, which leaves w and w/sub. The moved
        // folders still exist, so their watches would not end by themselves.
        QTRY_COMPARE(watch->watchedFolders(), 2);

        changed.clear();
        QVERIFY(QFile::remove(base + "/w/sub/deep.txt"));
        QTRY_VERIFY(changed.count() > 0);
        // Losing a subfolder or a file does not end the watch; that happens below, when the root
        // is removed.
        QCOMPARE(finished.count(), 0);

        // The watched folder itself goes away: the stream ends without an error.
        QVERIFY(QDir(base + "/w").removeRecursively());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(watch->ended());
    }

    void watchingSurvivesOverflow() {
        QDir().mkpath(base + "/w");
        auto watch = BackupFiles::changes(base + "/w");
        QSignalSpy settled(watch.get(), &FolderWatch::settled);
        QSignalSpy changed(watch.get(), &FolderWatch::changed);
        QVERIFY(settled.wait());
        settled.clear();
        // More events than the kernel queues while the event loop is not reading: a folder made after
        // the queue is full is still found by the walk after the overflow.
        const int limit = readFile("/proc/sys/fs/inotify/max_queued_events").trimmed().toInt();
        // An unreadable setting gives 0 and fails here. The upper bound keeps the number of files
        // made by the loop within reason.
        QVERIFY(limit > 0 && limit < 200000);
        // The loop does not return to the event loop, so nothing empties the queue meanwhile. With
        // a limit of 16384 it makes 17384 files, and the new folder comes at 16884, 500 past the
        // limit.
        for (int i = 0; i < limit + 1000; ++i) {
            if (i == limit + 500) // its events are lost: only the walk after the overflow finds it
                QDir().mkpath(base + "/w/late/inner");
            const QByteArray name = QFile::encodeName(base + "/w/f" + QString::number(i));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0600);
            ::close(fd);
        }
        // The three are w, w/late and w/late/inner. Their events were dropped, so this count can
        // be reached only by walking the tree again.
        QTRY_VERIFY_WITH_TIMEOUT(watch->watchedFolders() == 3, 20000);
        QVERIFY(watch->overflows() > 0);
        QVERIFY(!watch->ended());
        changed.clear();
        // A change in the folder found late shows that its watch works and is not merely counted.
        makeFile(base + "/w/late/inner/file");
        QTRY_VERIFY(changed.count() > 0);
    }

    void watchingAMissingFolderEnds() {
        auto watch = BackupFiles::changes(base + "/missing");
        QSignalSpy finished(watch.get(), &FolderWatch::finished);
        QSignalSpy changed(watch.get(), &FolderWatch::changed);
        // The end is signalled after changes() has returned, so a caller has time to connect. A
        // missing folder neither throws nor counts as a change.
        QVERIFY(finished.wait());
        QCOMPARE(changed.count(), 0);
    }

    void pickingWithoutASelector() {
        BackupFiles files;
        // An object made without arguments has no way to ask for a folder, and says so with a
        // message instead of returning an empty path that could pass for a cancelled choice.
        QCOMPARE(refusal([&] { crtest::wait(files.pickDirectory()); }),
                 QStringLiteral("Folder picking is not available on this system."));
    }
};

} // namespace tst_backup_files_ns

CR_TEST_MAIN(tst_backup_files_ns::TestBackupFiles)
#include "tst_backup_files.moc"
