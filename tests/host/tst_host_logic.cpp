// The host's plain rules: flags, argument conversion, title-bar theme, the worker channel and how the
// window draws.
#include "host_args.h"
#include "host_worker_channel.h"
#include "scene_choice.h"
#include "test_support.h"
#include "utf16_args.h"

#include <QTemporaryDir>

// Checks the host's small decision functions directly, without starting the program. The larger
// tables come in pairs: a _data slot fills the rows, and the slot of the same name fetches one
// row, calls the function and compares. The rules and edge cases therefore sit in the rows, while
// the bodies mostly convert types. std::u16string is declared as a metatype because the conversion
// rows carry it as a column. Only the renderer check touches the disk, in a temporary folder made
// anew for each row.
Q_DECLARE_METATYPE(std::u16string)

using namespace cr;
using namespace cr::host;

class TestHostLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Flags match as whole arguments and by exact case: "--backup-worker=1", "--Backup-Worker" and
    // " --backup-worker" all leave both columns false.
    void flags_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<bool>("mail");
        QTest::newRow("none") << QStringList{} << false << false;
        QTest::newRow("link only") << QStringList{QStringLiteral("corvanedeploy://app/files")} << false << false;
        QTest::newRow("worker") << QStringList{QStringLiteral("--backup-worker")} << true << false;
        // The check flag is a worker start too, so worker is true although --backup-worker itself
        // is absent.
        QTest::newRow("check") << QStringList{QStringLiteral("--backup-worker-check")} << true << false;
        QTest::newRow("mail last") << QStringList{QStringLiteral("--mail-window")} << false << true;
        // Both flags are reported side by side; deriveFlags settles no precedence between them.
        QTest::newRow("worker and mail")
            << QStringList{QStringLiteral("--backup-worker"), QStringLiteral("--mail-window"), QStringLiteral("/emails")}
            << true << true;
        QTest::newRow("case differs") << QStringList{QStringLiteral("--Backup-Worker"), QStringLiteral("--MAIL-WINDOW")}
                                      << false << false;
        QTest::newRow("glued value") << QStringList{QStringLiteral("--backup-worker=1"), QStringLiteral("--mail-window=x")}
                                     << false << false;
        QTest::newRow("flag with spaces") << QStringList{QStringLiteral(" --backup-worker")} << false << false;
    }

    void flags() {
        QFETCH(QStringList, args);
        QFETCH(bool, worker);
        QFETCH(bool, mail);
        std::vector<std::string> list;
        for (const auto& a : args)
            list.push_back(a.toStdString());
        const HostFlags f = deriveFlags(list);
        QCOMPARE(f.worker, worker);
        QCOMPARE(f.mail, mail);
        // plainStart() has no column of its own: it must be true exactly when neither flag is
        // expected, so "glued value" counts as a plain start.
        QCOMPARE(f.plainStart(), !worker && !mail);
    }

    // Malformed UTF-16 empties the whole argument. Nothing is replaced or skipped, so "a" followed
    // by a lone surrogate gives "" and not "a".
    void argumentConversion_data() {
        QTest::addColumn<std::u16string>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ascii") << std::u16string(u"--backup-worker") << QByteArray("--backup-worker");
        QTest::newRow("accents") << std::u16string(u"caf\u00e9") << QByteArray("caf\xc3\xa9");
        // U+1F600 is two UTF-16 units, 0xD83D 0xDE00, and must become one four-byte sequence, not
        // two sequences of three bytes.
        QTest::newRow("surrogate pair") << std::u16string(u"\U0001F600") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("lone high surrogate") << std::u16string(u"a\xD800") << QByteArray();
        QTest::newRow("lone low surrogate") << std::u16string(u"\xDC00z") << QByteArray();
        QTest::newRow("empty") << std::u16string() << QByteArray();
        // 32768 units go in and 32767 bytes come out: an overlong argument is cut, not refused.
        QTest::newRow("capped at 32767 units")
            << std::u16string(32768, u'x') << QByteArray(32767, 'x');
        // A pair cut by the cap leaves a lone high surrogate: the argument becomes empty.
        std::u16string cut(32766, u'x');
        // The string is now 32768 units long, with the pair in the last two places, so the cap
        // falls between its halves.
        cut += u"\U0001F600";
        QTest::newRow("pair cut by the cap") << cut << QByteArray();
    }

    void argumentConversion() {
        QFETCH(std::u16string, input);
        QFETCH(QByteArray, expected);
        const std::string out = win::utf8FromUtf16Argument(input);
        // Built from pointer and size, so the comparison covers the full length and would not stop
        // at a NUL byte.
        QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), expected);
    }

    void argumentListDropsProgramAndKeepsPlaces() {
        // The program path is dropped, while the malformed third entry stays as an empty string,
        // so "/emails" does not move up a place.
        const auto out = win::utf8Arguments({u"C:\\app.exe", u"--mail-window", u"\xD800", u"/emails"});
        QCOMPARE(out, (std::vector<std::string>{"--mail-window", "", "/emails"}));
        QVERIFY(win::utf8Arguments({}).empty());
    }

    // No value gives no answer, 0 gives dark and other numbers give light; 7 shows that light is
    // not tied to 1.
    void titleBarTheme() {
        QCOMPARE(win::darkTitleBar(std::nullopt), std::optional<bool>());
        QCOMPARE(win::darkTitleBar(0u), std::optional<bool>(true));
        QCOMPARE(win::darkTitleBar(1u), std::optional<bool>(false));
        QCOMPARE(win::darkTitleBar(7u), std::optional<bool>(false));
    }

    void workerChannel_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<int>("kind");
        // -1 here means that the finish callback must not have run.
        QTest::addColumn<int>("finishedWith");
        const int ok = int(ChannelReply::Kind::Success);
        const int error = int(ChannelReply::Kind::Error);
        const int unknown = int(ChannelReply::Kind::NotImplemented);
        QTest::newRow("0") << QStringLiteral("complete") << QVariant(0) << ok << 0;
        QTest::newRow("1") << QStringLiteral("complete") << QVariant(1) << ok << 1;
        QTest::newRow("2") << QStringLiteral("complete") << QVariant(2) << error << -1;
        QTest::newRow("-1") << QStringLiteral("complete") << QVariant(-1) << error << -1;
        // The type is checked as strictly as the value: text, bool, double and 64-bit arguments
        // are refused even where QVariant could convert them to a valid code.
        QTest::newRow("text 0") << QStringLiteral("complete") << QVariant(QStringLiteral("0")) << error << -1;
        // A missing argument is an error and is not read as 0, so a result left out cannot pass
        // for success.
        QTest::newRow("none") << QStringLiteral("complete") << QVariant() << error << -1;
        QTest::newRow("bool") << QStringLiteral("complete") << QVariant(true) << error << -1;
        QTest::newRow("double") << QStringLiteral("complete") << QVariant(0.0) << error << -1;
        QTest::newRow("64-bit") << QStringLiteral("complete") << QVariant(qint64(0)) << error << -1;
        // An unknown method gives NotImplemented even with an argument that "complete" would
        // accept.
        QTest::newRow("other method") << QStringLiteral("finish") << QVariant(0) << unknown << -1;
    }

    void workerChannel() {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(int, kind);
        QFETCH(int, finishedWith);
        int finished = -1;
        HostWorkerChannel channel([&](int code) { finished = code; });
        const ChannelReply reply = channel.invokeMethod(method, argument);
        QCOMPARE(int(reply.kind), kind);
        // Read straight after the call, so the channel has to run the callback before invokeMethod
        // returns.
        QCOMPARE(finished, finishedWith);
        // Both texts are fixed: the process tests count this same pair in the worker's output.
        if (reply.kind == ChannelReply::Kind::Error) {
            QCOMPARE(reply.code, QStringLiteral("invalid_exit_code"));
            QCOMPARE(reply.message, QStringLiteral("Expected a worker result."));
        }
    }

    void startLinkIsFirstNonFlag() {
        // "--x" is passed over, and "b" is not considered once a link has been found. With flags
        // alone the result is an empty string.
        QCOMPARE(startLink({"--x", "corvanedeploy://app/files", "b"}), std::string("corvanedeploy://app/files"));
        QCOMPARE(startLink({"--backup-worker"}), std::string());
    }

    // The software renderer where no graphics device is there or the user asks for software GL;
    // Qt's own variables keep their say.
    void softwareScene_data() {
        // Device paths are relative to the folder that plays /dev; environment entries are
        // NAME=value texts.
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("software");
        const QStringList none;
        QTest::newRow("no device") << none << none << true;
        QTest::newRow("render node") << QStringList{QStringLiteral("dri/renderD128")} << none << false;
        QTest::newRow("display node only") << QStringList{QStringLiteral("dri/card0")} << none << false;
        QTest::newRow("nvidia driver") << QStringList{QStringLiteral("nvidiactl")} << none << false;
        // The dri folder exists in this row but holds no card or render node, so it does not count
        // as a device.
        QTest::newRow("empty dri folder") << QStringList{QStringLiteral("dri/by-path/x")} << none << true;
        QTest::newRow("software gl asked")
            << QStringList{QStringLiteral("dri/renderD128")} << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")}
            << true;
        // The value 0 does not force hardware drawing. It leaves the choice to the device search,
        // which finds nothing here.
        QTest::newRow("software gl off")
            << none << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=0")} << true;
        QTest::newRow("software gl off with device")
            << QStringList{QStringLiteral("dri/renderD128")} << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=false")}
            << false;
        QTest::newRow("quick backend software")
            << QStringList{QStringLiteral("dri/renderD128")} << QStringList{QStringLiteral("QT_QUICK_BACKEND=software")}
            << true;
        // A backend named by the user settles the choice even without a device: the same empty
        // device list gave true in "no device".
        QTest::newRow("quick backend rhi") << none << QStringList{QStringLiteral("QT_QUICK_BACKEND=rhi")} << false;
        QTest::newRow("rhi backend named") << none << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << false;
        QTest::newRow("legacy device software")
            << QStringList{QStringLiteral("dri/card0")} << QStringList{QStringLiteral("QMLSCENE_DEVICE=softwarecontext")}
            << true;
    }
    void softwareScene() {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, environment);
        QFETCH(bool, software);
        QTemporaryDir dev;
        for (const QString& device : devices) {
            const QString path = dev.filePath(device);
            // A name such as dri/renderD128 needs its parent folder first, as QFile does not
            // create it. Plain files are enough, so detection has to work without real device
            // nodes.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile node(path);
            QVERIFY(node.open(QIODevice::WriteOnly));
        }
        // Starts empty and not from the system environment, so variables set on the test machine
        // cannot sway a row.
        QProcessEnvironment env;
        // The text before the first equals sign is the name and all the rest is the value, so a
        // value may itself contain an equals sign.
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QCOMPARE(host::softwareScene(env, dev.path()), software);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included below, or its
// meta-object would be undefined.
CR_TEST_MAIN(TestHostLogic)
#include "tst_host_logic.moc"
