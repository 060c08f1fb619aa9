// The closed-app backup switch over a runner that plays schtasks.exe, powershell.exe and systemctl:
// which commands run in which order, what is written, and when the stored switch may change.

#include "core/backup/backup_errors.h"
#include "core/backup/desktop_backups.h"
#include "core/preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace cr;

// Lets outcomes travel inside a QVariant, as the rules columns of the data tables need. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(cr::ProcessOutcome)

namespace tst_desktop_backups_ns {

// A missing file reads as empty. Where that matters, the tests ask QFile::exists separately.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A golden file that can't be read gives empty bytes, so the comparison fails and does not pass
// unnoticed.
QByteArray golden(const char* name) {
    return readFile(QStringLiteral(GOLDEN_DIR "/") + QLatin1String(name));
}

// Answers each command by the first rule whose prefix it starts with; anything else succeeds silently.
// A rule's outcome with exitCode -2 stands for a program that does not start.
class FakeRunner : public ProcessRunner {
public:
    QStringList commands;
    // The order counts, as the first matching prefix decides. A short prefix such as
    // "schtasks.exe" placed in front would hide a longer one behind it.
    QList<QPair<QString, ProcessOutcome>> rules;

    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override {
        // Joined with single spaces, so "a b" and two separate arguments look the same here.
        // systemRunnerStartsNoShell tests that boundary with the real runner.
        const QString command = (QStringList{program} + arguments).join(QLatin1Char(' '));
        // Noted before the outcome is looked up, so a program that does not start is in the list
        // too, as the row "powershell missing" expects.
        commands.append(command);
        for (const auto& [prefix, outcome] : std::as_const(rules))
            if (command.startsWith(prefix)) {
                if (outcome.exitCode == -2)
                    throw ProcessStartError("not started");
                co_return outcome;
            }
        // Exit code 0 with no output. Rows with empty rules therefore describe a machine on which
        // all commands succeed.
        co_return ProcessOutcome{0, false, {}};
    }
};

// A program that ran to its end with this code; the false is the crash flag, which one row sets to
// true by hand.
ProcessOutcome exits(int code, QByteArray out = {}) {
    return ProcessOutcome{code, false, std::move(out)};
}
// The -2 is no real exit code. FakeRunner::run turns it into a ProcessStartError, so it does not
// reach the caller as an outcome.
ProcessOutcome notStarted() {
    return ProcessOutcome{-2, false, {}};
}
using Rules = QList<QPair<QString, ProcessOutcome>>;

// A well-formed identifier, used both directly and as the answer of the played PowerShell.
const QString sid = QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013");

// One installation inside a temporary folder: its preferences, its task or unit files and the
// runner that plays the system's programs. The machine holds a plain pointer to the preferences,
// so the two have to live together.
struct Switch {
    QTemporaryDir dir;
    // Shared with the machine, so the test can read the commands that the code under test has run.
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::unique_ptr<Preferences> preferences;
    DesktopBackups::Machine machine;

    explicit Switch(DesktopBackups::Scheduler scheduler, const QString& program) {
        preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        machine.runner = runner;
        machine.scheduler = scheduler;
        machine.appSupportDir = dir.filePath(QStringLiteral("support"));
        machine.programPath = program;
        machine.unitDir = dir.filePath(QStringLiteral("config/systemd/user"));
        // A fixed moment makes the written start time predictable: 14:06:09.123 plus one minute is
        // the 14:07:09.123 that windowsCommands looks for.
        machine.now = [] { return QDateTime(QDate(2025, 3, 5), QTime(14, 6, 9, 123)); };
        machine.preferences = preferences.get();
    }
    // Builds a new object at each call. What one action leaves for the next must therefore be in
    // the preferences or in files, not in the object.
    DesktopBackups backups() const { return DesktopBackups(machine); }
    // Derived from the support folder, which is temporary and differs from run to run. Hence the
    // placeholders in the tables.
    QString name() const { return DesktopBackups::taskName(machine.appSupportDir); }
    QString taskFile() const { return machine.appSupportDir + QStringLiteral("/backups/windows-task.xml"); }
    QString unit(const QString& suffix) const { return machine.unitDir + QLatin1Char('/') + name() + suffix; }
    // The raw value and not a bool, so that a switch that was not written at all can be told from
    // one stored as false.
    QVariant stored() const { return preferences->value(QString::fromLatin1(DesktopBackups::preferenceKey)); }

    // The outcome's failure text, "" on success, or the kind of a failure that is no refusal.
    QString act(const QString& action) {
        try {
            DesktopBackups b = backups();
            if (action == QLatin1String("on"))
                crtest::wait(b.setEnabled(true));
            else if (action == QLatin1String("off"))
                crtest::wait(b.setEnabled(false));
            else
                crtest::wait(b.refreshIfEnabled());
        } catch (const ApiFailure& f) {
            // Status 0 marks a refusal made on this machine, whose message is compared with the
            // expected text. Any other status is shown by its number, so it can't pass for a
            // refusal.
            return f.status() == 0 ? f.message() : QStringLiteral("status %1").arg(f.status());
        } catch (const ProcessStartError&) {
            return QStringLiteral("<not started>");
        }
        return QString();
    }
    // The commands run, with the task name and the file paths written as placeholders.
    QStringList commands() const {
        QStringList out;
        // Works on a copy of each command, so the runner's list keeps the real names and paths.
        for (QString c : std::as_const(runner->commands))
            out << c.replace(taskFile(), QStringLiteral("<xml>")).replace(name(), QStringLiteral("<name>"));
        return out;
    }
};

// Holds a space in the path and ends in .exe, without which the Windows form refuses to switch on.
const QString windowsProgram = QStringLiteral("C:\\Program Files\\Corvane Ridira\\corvane_ridira_app.exe");
const QString linuxProgram = QStringLiteral("/opt/corvane-ridira/corvane_ridira_app");


class DesktopBackupsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void taskDefinitionMatchesGolden() {
        // The apostrophe, the ampersand and the angle brackets make the golden file cover the
        // escaping inside a complete document.
        const QString program =
            QStringLiteral("C:\\Users\\Ana O'Neil\\Apps\\R&D <x>\\corvane_ridira_app.exe");
        const QString document = windowsBackupTaskXml(program, sid, QStringLiteral("2025-03-05T14:07:09.123"),
                                                      QStringLiteral("C:\\Users\\Ana O'Neil\\Apps\\R&D <x>"));
        QCOMPARE(document.toUtf8(), golden("windows-task.xml"));

        // UTF-16LE with its byte-order mark, no line feed after the last line.
        const QByteArray bytes = encodeWindowsTaskXml(document);
        // The two bytes FF FE are the byte-order mark of UTF-16LE.
        QCOMPARE(bytes.left(2), QByteArray("\xff\xfe", 2));
        // Two bytes for the mark and two for each UTF-16 unit, so nothing else, such as a closing
        // zero, has been added.
        QCOMPARE(bytes.size(), 2 + 2 * document.size());
        QCOMPARE(
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), document.size()),
            document);
        // U+00E9 becomes E9 00 and U+20AC becomes AC 20, low byte first, which with the mark makes
        // six bytes. The length is given because the text holds a zero byte that would otherwise
        // end it early.
        QCOMPARE(encodeWindowsTaskXml(QStringLiteral("\u00e9\u20ac")),
                 QByteArray("\xff\xfe\xe9\x00\xac\x20", 6));
        QVERIFY(!document.endsWith(QLatin1Char('\n')));
    }

    void securityIdentifiers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("domain user") << sid << true;
        // At least one number must follow the authority: S-1-5 is too short, S-1-5-18 is enough.
        QTest::newRow("two parts") << QStringLiteral("S-1-5") << false;
        QTest::newRow("three parts") << QStringLiteral("S-1-5-18") << true;
        QTest::newRow("lower case") << QStringLiteral("s-1-5-18") << false;
        // A pattern that ends in $ would accept this line feed, so the row demands a match up to
        // the very end.
        QTest::newRow("trailing line") << QStringLiteral("S-1-5-18\n") << false;
        QTest::newRow("surrounding space") << QStringLiteral(" S-1-5-18") << false;
        // Arabic-Indic digits. They are digits to Unicode, yet an identifier may hold just 0 to 9.
        QTest::newRow("other digits") << QStringLiteral("S-1-5-\u0661\u0668") << false;
        // The identifier is placed in the XML, where this text would close its element.
        QTest::newRow("markup") << QStringLiteral("S-1-5-18</UserId>") << false;
        QTest::newRow("empty") << QString() << false;
    }
    // Puts the same text to the check and to the builder of the document. Both must agree, so a
    // malformed identifier gets no task document even when a caller has not checked it.
    void securityIdentifiers() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isWindowsSecurityId(text), accepted);
        bool refused = false;
        try {
            windowsBackupTaskXml(windowsProgram, text, QStringLiteral("2025-03-05T14:07:09.123"),
                                 QStringLiteral("C:\\"));
        } catch (const ApiFailure& f) {
            refused = true;
            QCOMPARE(f.message(), desktop_backup_text::invalidAccount);
            // Status 0, because the refusal comes from this machine and not from a reply of the
            // service.
            QCOMPARE(f.status(), 0);
        }
        QCOMPARE(refused, !accepted);
    }

    void escapingAndStartInstant() {
        // Quotation marks stay as they are, since the texts go between tags and not into
        // attributes.
        QCOMPARE(escapeTaskXml(QStringLiteral("a&b<c>d\"e'f")), QStringLiteral("a&amp;b&lt;c&gt;d\"e'f"));
        // The fraction has three digits even when it ends in zeros: 120 ms is written .120 and 0
        // ms is .000. No zone follows, so the text stands for local time.
        QCOMPARE(taskStartInstant(QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9, 120))),
                 QStringLiteral("2025-03-05T14:07:09.120"));
        QCOMPARE(taskStartInstant(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 0))),
                 QStringLiteral("2025-12-31T23:59:59.000"));
    }

    // Pins the name for a known folder. The delete finds its task by this name, so a change in how
    // it is derived would put tasks registered under the earlier name out of reach.
    void taskNamePerInstallation() {
        QCOMPARE(DesktopBackups::taskName(QStringLiteral("/srv/data/corvane-ridira")),
                 QStringLiteral("CorvaneRidiraBackup_9c4776c66b9d9a65"));
        // One more character in the path is enough for another name, so two installations don't
        // share a task.
        QVERIFY(DesktopBackups::taskName(QStringLiteral("/srv/data/corvane-ridira2")) !=
                DesktopBackups::taskName(QStringLiteral("/srv/data/corvane-ridira")));
    }

    void unitsMatchGolden() {
        // Quotes, the percent sign, the dollar sign and the backslash all have a meaning in a
        // systemd unit. The golden file fixes how they are written so that they stand for
        // themselves.
        const QString folder = QStringLiteral("/home/ana/Apps/R&D \"100%\" $HOME\\x");
        QCOMPARE(systemdBackupService(folder + QStringLiteral("/corvane_ridira_app"), folder).toUtf8(),
                 golden("backup.service"));
        QCOMPARE(systemdBackupTimer(QStringLiteral("CorvaneRidiraBackup_0123456789abcdef.service")).toUtf8(),
                 golden("backup.timer"));
    }

    void unitRefusesPathsItCannotHold_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("relative") << QStringLiteral("bin/corvane_ridira_app");
        // In a unit file a line break starts a new directive, so the rest of this path would be
        // read as a command of its own.
        QTest::newRow("line break") << QStringLiteral("/opt/x\nExecStartPost=/bin/evil/corvane_ridira_app");
    }
    // The refusal must come before anything has an effect: no command, no unit file, and a switch
    // that was not written, which is more than its being false.
    void unitRefusesPathsItCannotHold() {
        QFETCH(QString, program);
        Switch s(DesktopBackups::Scheduler::SystemdTimer, program);
        QCOMPARE(s.act(QStringLiteral("on")), desktop_backup_text::unitNotInstalled);
        QVERIFY(s.runner->commands.isEmpty());
        QVERIFY(!QFile::exists(s.unit(QStringLiteral(".service"))));
        QVERIFY(!s.stored().isValid());
    }

    // Every command of the Task Scheduler form, and what is left when one of them fails.
    void windowsCommands_data() {
        // The columns initially and finally hold the stored switch before and after the action,
        // and taskFile tells whether the XML file exists at the end. Commands are written with
        // placeholders, as Switch::commands gives them.
        QTest::addColumn<bool>("initially");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("program");
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("finally");
        QTest::addColumn<bool>("taskFile");

        const QString who =
            QStringLiteral("powershell.exe -NoProfile -NonInteractive -Command "
                           "[System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value");
        const QString create = QStringLiteral("schtasks.exe /Create /TN <name> /XML <xml> /F");
        const QString query = QStringLiteral("schtasks.exe /Query /TN <name>");
        const QString list = QStringLiteral("schtasks.exe /Query /FO CSV /NH");
        const QString del = QStringLiteral("schtasks.exe /Delete /TN <name> /F");
        // The answer ends in CR LF, as a console program's does. It has to be trimmed first, since
        // an identifier with a trailing line is not accepted.
        const Rules identity{{QStringLiteral("powershell.exe"), exits(0, sid.toUtf8() + "\r\n")}};
        // A listing that names some other task. Task names in it begin with a backslash, as does
        // the row added for this task further down.
        const QByteArray otherTasks = "\"\\Microsoft\\Other\",\"N/A\",\"Ready\"\r\n";
        using namespace desktop_backup_text;

        // The account is asked for first, because the identifier goes into the document that
        // schtasks then reads.
        QTest::newRow("create") << false << "on" << windowsProgram << identity << QStringList{who, create}
                                << QString() << true << true;
        QTest::newRow("create again") << true << "on" << windowsProgram << identity
                                      << QStringList{who, create} << QString() << true << true;
        QTest::newRow("refresh while on") << true << "refresh" << windowsProgram << identity
                                          << QStringList{who, create} << QString() << true << true;
        // Refreshing must not switch anything on: with the switch off, no command runs and no file
        // is written.
        QTest::newRow("refresh while off") << false << "refresh" << windowsProgram << identity
                                           << QStringList{} << QString() << false << false;
        QTest::newRow("account unreadable")
            << false << "on" << windowsProgram << Rules{{QStringLiteral("powershell.exe"), exits(1)}}
            << QStringList{who} << unknownAccount << false << false;
        // PowerShell succeeds here, but its answer is too short for an identifier. It is treated
        // like an account that can't be read.
        QTest::newRow("account malformed") << false << "on" << windowsProgram
                                           << Rules{{QStringLiteral("powershell.exe"), exits(0, "S-1-5\r\n")}}
                                           << QStringList{who} << unknownAccount << false << false;
        // Refused after the account is known and before the document is written, so just the first
        // command runs and no file is left.
        QTest::newRow("not an exe") << false << "on" << QStringLiteral("C:\\dev\\corvane_ridira_app")
                                    << identity << QStringList{who} << notInstalled << false << false;
        // The ending is compared without regard to case.
        QTest::newRow("upper-case EXE") << false << "on" << QStringLiteral("C:\\App\\CORVANE.EXE") << identity
                                        << QStringList{who, create} << QString() << true << true;
        // The document is already written when schtasks refuses, and it stays. The switch remains
        // off, as it changes only after a successful registration.
        QTest::newRow("registration refused")
            << false << "on" << windowsProgram
            << (identity + Rules{{QStringLiteral("schtasks.exe /Create"), exits(1)}})
            << QStringList{who, create} << registerRefused << false << true;
        QTest::newRow("powershell missing")
            << false << "on" << windowsProgram << Rules{{QStringLiteral("powershell.exe"), notStarted()}}
            << QStringList{who} << QStringLiteral("<not started>") << false << false;

        QTest::newRow("delete") << true << "off" << windowsProgram << Rules{} << QStringList{query, del}
                                << QString() << false << false;
        // A failed query doesn't tell a missing task from a scheduler in trouble. The full listing
        // decides: it succeeds without this task, so there is nothing to delete and the switch may
        // go off.
        QTest::newRow("delete without a task")
            << true << "off" << windowsProgram << Rules{{query, exits(1)}, {list, exits(0, otherTasks)}}
            << QStringList{query, list} << QString() << false << false;
        // The listing does name the task, so the failed query is not believed and the delete runs.
        QTest::newRow("delete, listed after a failed query")
            << true << "off" << windowsProgram
            << Rules{{query, exits(1)},
                     {list, exits(0, otherTasks + "\"\\" + sidLess().toUtf8() + "\",\"N/A\",\"Ready\"\r\n")}}
            << QStringList{query, list, del} << QString() << false << false;
        // With no listing either, nobody knows whether the task exists. The switch stays on,
        // because a task could still be running behind a switch shown as off.
        QTest::newRow("delete, scheduler not answering")
            << true << "off" << windowsProgram << Rules{{query, exits(1)}, {list, exits(1)}}
            << QStringList{query, list} << deleteRefused << true << false;
        // Exit code 0 together with a crash counts as a failure, so the code alone must not be
        // taken for success.
        QTest::newRow("delete, query crashed")
            << true << "off" << windowsProgram
            << Rules{{query, ProcessOutcome{0, true, {}}}, {list, ProcessOutcome{0, true, {}}}}
            << QStringList{query, list} << deleteRefused << true << false;
        QTest::newRow("delete, schtasks missing")
            << true << "off" << windowsProgram << Rules{{query, notStarted()}} << QStringList{query}
            << QStringLiteral("<not started>") << true << false;
        QTest::newRow("delete refused") << true << "off" << windowsProgram << Rules{{del, exits(1)}}
                                        << QStringList{query, del} << deleteRefused << true << false;
    }
    void windowsCommands() {
        QFETCH(bool, initially);
        QFETCH(QString, action);
        QFETCH(QString, program);
        QFETCH(Rules, rules);
        QFETCH(QStringList, expected);
        QFETCH(QString, failure);
        QFETCH(bool, finally);
        QFETCH(bool, taskFile);

        Switch s(DesktopBackups::Scheduler::WindowsTask, program);
        // The real name is known only once the Switch has its temporary folder, so the
        // placeholders of the table are filled in here, before the runner gets the rules.
        for (auto& [prefix, outcome] : rules)
            prefix.replace(QStringLiteral("<name>"), s.name());
        // The listing's row of this task.
        for (auto& [prefix, outcome] : rules)
            outcome.standardOutput.replace(sidLess().toUtf8(), s.name().toUtf8());
        s.runner->rules = rules;
        // Set directly, without an action, so the list of commands is still empty when the tested
        // action begins.
        s.preferences->setValue(QString::fromLatin1(DesktopBackups::preferenceKey), initially);

        QCOMPARE(s.act(action), failure);
        QCOMPARE(s.commands(), expected);
        QCOMPARE(s.stored().toBool(), finally);
        QCOMPARE(QFile::exists(s.taskFile()), taskFile);
        if (taskFile) {
            // The first two bytes are the byte-order mark; the text begins after them and has one
            // unit for every two bytes.
            const QByteArray bytes = readFile(s.taskFile());
            const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                    (bytes.size() - 2) / 2);
            // One minute after the moment of writing, in local time.
            QVERIFY(text.contains(QStringLiteral("<StartBoundary>2025-03-05T14:07:09.123</StartBoundary>")));
            // toHtmlEscaped also turns quotation marks into entities, which the task document does
            // not. They are turned back to give the expected text.
            QVERIFY(text.contains(
                QStringLiteral("<Command>") +
                program.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\"")) +
                QStringLiteral("</Command>")));
        }
    }

    void systemdCommands_data() {
        // The column installed puts old unit files in place first, and unitsLeft tells whether
        // both files exist at the end.
        QTest::addColumn<bool>("initially");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("finally");
        QTest::addColumn<bool>("unitsLeft");

        const QString reload = QStringLiteral("systemctl --user daemon-reload");
        const QString enable = QStringLiteral("systemctl --user enable --now <name>.timer");
        const QString disable = QStringLiteral("systemctl --user disable --now <name>.timer");
        const QString query =
            QStringLiteral("systemctl --user show --property=LoadState --value <name>.timer");
        const QString stop = QStringLiteral("systemctl --user stop <name>.timer");
        using namespace desktop_backup_text;

        // The reload has to come between writing the files and enabling the timer, as the service
        // manager would otherwise not know the new content.
        QTest::newRow("create") << false << false << "on" << Rules{} << QStringList{reload, enable}
                                << QString() << true << true;
        QTest::newRow("refresh while on") << true << true << "refresh" << Rules{}
                                          << QStringList{reload, enable} << QString() << true << true;
        QTest::newRow("refresh while off")
            << false << false << "refresh" << Rules{} << QStringList{} << QString() << false << false;
        // The units are written by the time systemctl fails, and they stay on disk. The stored
        // switch remains off all the same.
        QTest::newRow("no service manager") << false << false << "on" << Rules{{reload, exits(1)}}
                                            << QStringList{reload} << unitRegisterRefused << false << true;
        QTest::newRow("enable refused")
            << false << false << "on" << Rules{{enable, exits(1)}} << QStringList{reload, enable}
            << unitRegisterRefused << false << true;
        QTest::newRow("systemctl missing")
            << false << false << "on" << Rules{{reload, notStarted()}} << QStringList{reload}
            << QStringLiteral("<not started>") << false << true;

        // Disabling comes first, while the unit file is still there for systemctl to work on. The
        // reload afterwards makes the manager forget the removed files.
        QTest::newRow("delete") << true << true << "off" << Rules{} << QStringList{disable, reload}
                                << QString() << false << false;
        // When disabling fails, the files are kept and the switch stays on, so the same action can
        // be tried again.
        QTest::newRow("delete refused") << true << true << "off" << Rules{{disable, exits(1)}}
                                        << QStringList{disable} << unitDeleteRefused << true << true;
        // Without files there is nothing to disable, but the manager could still have the timer in
        // memory. It is asked, and "not-found" settles that the work is done.
        QTest::newRow("delete without units")
            << true << false << "off" << Rules{{query, exits(0, "not-found\n")}} << QStringList{query}
            << QString() << false << false;
        // The file is gone and the timer still loaded, so it is stopped and not disabled, and the
        // reload then drops it.
        QTest::newRow("delete a timer still loaded")
            << true << false << "off" << Rules{{query, exits(0, "loaded\n")}}
            << QStringList{query, stop, reload} << QString() << false << false;
        // No answer is not the same as "not-found". The state is unknown, so the delete is refused
        // and the switch stays on.
        QTest::newRow("delete, manager not answering")
            << true << false << "off" << Rules{{query, exits(1)}} << QStringList{query} << unitDeleteRefused
            << true << false;
        QTest::newRow("delete, systemctl missing")
            << true << false << "off" << Rules{{query, notStarted()}} << QStringList{query}
            << QStringLiteral("<not started>") << true << false;
    }
    void systemdCommands() {
        QFETCH(bool, initially);
        QFETCH(bool, installed);
        QFETCH(QString, action);
        QFETCH(Rules, rules);
        QFETCH(QStringList, expected);
        QFETCH(QString, failure);
        QFETCH(bool, finally);
        QFETCH(bool, unitsLeft);

        Switch s(DesktopBackups::Scheduler::SystemdTimer, linuxProgram);
        for (auto& [prefix, outcome] : rules)
            prefix.replace(QStringLiteral("<name>"), s.name());
        s.runner->rules = rules;
        s.preferences->setValue(QString::fromLatin1(DesktopBackups::preferenceKey), initially);
        // The content "old" can't come from the code under test, so a refresh that failed to
        // rewrite the units would be noticed below.
        if (installed) {
            QDir().mkpath(s.machine.unitDir);
            for (const char* suffix : {".service", ".timer"}) {
                QFile f(s.unit(QLatin1String(suffix)));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("old\n");
            }
        }

        QCOMPARE(s.act(action), failure);
        QCOMPARE(s.commands(), expected);
        QCOMPARE(s.stored().toBool(), finally);
        QCOMPARE(QFile::exists(s.unit(QStringLiteral(".service"))), unitsLeft);
        QCOMPARE(QFile::exists(s.unit(QStringLiteral(".timer"))), unitsLeft);
        // Leaves out the refused delete, after which the units rightly still hold their old
        // content.
        if (unitsLeft && action != QLatin1String("off")) {
            QCOMPARE(readFile(s.unit(QStringLiteral(".service"))),
                     systemdBackupService(linuxProgram, QStringLiteral("/opt/corvane-ridira")).toUtf8());
            // The timer must name the service of this same installation, or it would start another
            // one or none.
            QVERIFY(readFile(s.unit(QStringLiteral(".timer")))
                        .contains("Unit=" + s.name().toUtf8() + ".service\n"));
        }
    }

    // The runner of this machine hands the arguments over as they are: nothing is expanded or split.
    void systemRunnerStartsNoShell() {
        auto runner = systemProcessRunner();
        // printf repeats its format for each argument, so three arguments give three pairs of
        // brackets. Had "a b" been split, the output would show [a][b], and a shell would have
        // replaced $HOME and run id.
        const ProcessOutcome echoed = crtest::wait(
            runner->run(QStringLiteral("printf"), {QStringLiteral("[%s]"), QStringLiteral("$HOME; echo x"),
                                                   QStringLiteral("a b"), QStringLiteral("`id`")}));
        QVERIFY(echoed.succeeded());
        QCOMPARE(echoed.standardOutput, QByteArray("[$HOME; echo x][a b][`id`]"));
        // A program that ran and failed is an outcome with its code. The exception is kept for one
        // that could not be started, and the callers rely on that difference.
        const ProcessOutcome failed = crtest::wait(runner->run(QStringLiteral("false"), {}));
        QCOMPARE(failed.exitCode, 1);
        QVERIFY(!failed.succeeded());
        QVERIFY_THROWS_EXCEPTION(ProcessStartError,
                                 crtest::wait(runner->run(QStringLiteral("/nonexistent/schtasks.exe"), {})));
    }

    // Expects the Linux form, and XDG_CONFIG_HOME to be set by the test environment, because the
    // unit folder is derived from it.
    void machineOfThisComputer() {
        const DesktopBackups::Machine m = DesktopBackups::machine();
        QCOMPARE(m.unitDir, qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/systemd/user"));
        QCOMPARE(m.scheduler, DesktopBackups::Scheduler::SystemdTimer);
        QCOMPARE(m.programPath, QCoreApplication::applicationFilePath());
        QVERIFY(m.runner);
    }

    // The task starts the lean worker program beside the interface program, and the interface
    // program itself when there is none (or it cannot be run).
    void workerProgramBesideTheApp() {
        QTemporaryDir dir;
        const QString app = dir.filePath(QStringLiteral("corvane_ridira_app"));
        const QString worker = dir.filePath(QStringLiteral("corvane_ridira_worker"));
        QCOMPARE(backupWorkerProgram(app), app);
        // Creates the worker as an empty file without the right to run. That it exists is not
        // enough, so the interface program is still chosen.
        QFile file(worker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(backupWorkerProgram(app), app);
        // Adds the owner's right to run and changes nothing else, so this permission alone turns
        // the choice to the worker.
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        QCOMPARE(backupWorkerProgram(app), worker);
        // The same rule applied to the programs as built, which must therefore lie side by side.
        QCOMPARE(backupWorkerProgram(crtest::appBinary()), crtest::workerBinary());
    }

private:
    // Stands for this task's name inside a listing. The rows are built before a Switch exists, so
    // windowsCommands puts the real name in its place later.
    static QString sidLess() { return QStringLiteral("<listed-task>"); }
};

} // namespace tst_desktop_backups_ns

CR_TEST_MAIN(tst_desktop_backups_ns::DesktopBackupsTest)
#include "tst_desktop_backups.moc"
