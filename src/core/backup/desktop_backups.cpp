/*
 * Switches the closed-app backups on and off by registering a job that starts the program every
 * minute with the worker flag: a Task Scheduler task on Windows, otherwise a systemd user service
 * with its timer. Free functions build the task and unit texts without side effects; the
 * DesktopBackups methods write them to disk and call schtasks or systemctl through the runner in
 * machine_. A step that fails calls refuse(), which leaves by exception, so the later steps do not
 * run.
 */
#include "core/backup/desktop_backups.h"

#include "core/launch_flags.h"

#include "core/backup/backup_engine.h"
#include "core/backup/backup_errors.h"
#include "core/preferences.h"

#include <QRegularExpression>
#include <QStringList>

namespace cr {

namespace {

using namespace desktop_backup_text;

QString preference() {
    return QString::fromLatin1(DesktopBackups::preferenceKey);
}

// The folder that holds a program, for either separator.
QString folderOf(const QString& programPath) {
    // The later of the two separators wins. "/usr/bin/app" gives "/usr/bin"; "C:\app.exe" has its
    // cut at 2 after a colon and gives "C:\", because "C:" alone would mean the current folder of
    // that drive. A bare file name gives an empty string.
    const qsizetype cut =
        std::max(programPath.lastIndexOf(QLatin1Char('\\')), programPath.lastIndexOf(QLatin1Char('/')));
    if (cut < 0)
        return QString();
    // A program at the top of a drive or of the file system: the folder keeps its separator.
    if (cut == 0 || programPath.at(cut - 1) == QLatin1Char(':'))
        return programPath.left(cut + 1);
    return programPath.left(cut);
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// One argument of an Exec line: quoted, with the characters that systemd would interpret escaped
// (backslash and quote for the quoting, "%" for specifiers, "$" for variables).
QString systemdExecArgument(const QString& text) {
    // Each special character gets its prefix before it is appended itself, so /opt/50%/a$b becomes
    // "/opt/50%%/a$$b" with the quotes included.
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        if (c == QLatin1Char('$'))
            out += QLatin1Char('$');
        out += c;
    }
    return out + QLatin1Char('"');
}

// WorkingDirectory takes the rest of the line without quoting, so quotes or backslashes must not
// be added here; only the specifier sign needs doubling.
QString systemdPathValue(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

void checkUnitPath(const QString& path) {
    // A line break would end the setting and start another; a relative path is no program of ours.
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || hasControlCharacter(path))
        refuse(unitNotInstalled);
}

} // namespace

// --- documents --------------------------------------------------------------------------------------

bool isWindowsSecurityId(const QString& text) {
    // Anchored as a whole: "$" alone would also accept a trailing line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("S-1-\\d+(?:-\\d+)+")));
    // \d would take any digit of Unicode; identifiers have ASCII digits only.
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    // At least one group must follow the authority number: S-1-5-18 matches, S-1-5 does not.
    return pattern.match(text).hasMatch();
}

// Works in one pass, so the ampersand of an entity just written is not escaped again. Quotes stay
// as they are, since the result is used as element text and not in attributes.
QString escapeTaskXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

QString windowsBackupTaskXml(const QString& programPath, const QString& securityId,
                             const QString& startInstant, const QString& workingFolder) {
    // The identifier goes into the document twice without escaping; this check limits it to the
    // letter S, digits and hyphens.
    if (!isWindowsSecurityId(securityId))
        refuse(invalidAccount);
    // The daily trigger repeats each minute for a whole day, so the runs continue without a gap
    // until the next day's trigger, and the logon trigger adds a run at sign-in. IgnoreNew drops a
    // tick that falls into a run still going. InteractiveToken runs the task in the user's own
    // session, without a stored password. PT10M must stay above the worker's own time limit, or
    // the task would be ended before it can report.
    const QStringList lines{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"),
        QStringLiteral(
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"),
        QStringLiteral(" <RegistrationInfo><Description>Corvane Ridira user-selected folder "
                       "backups</Description></RegistrationInfo>"),
        QStringLiteral(
            " <Triggers><CalendarTrigger><Repetition><Interval>PT1M</Interval><Duration>P1D</Duration>"
            "<StopAtDurationEnd>false</StopAtDurationEnd></Repetition><StartBoundary>") +
            startInstant +
            QStringLiteral(
                "</StartBoundary><Enabled>true</Enabled><ScheduleByDay><DaysInterval>1</DaysInterval>"
                "</ScheduleByDay></CalendarTrigger><LogonTrigger><Enabled>true</Enabled><UserId>") +
            securityId + QStringLiteral("</UserId></LogonTrigger></Triggers>"),
        QStringLiteral(" <Principals><Principal id=\"User\"><UserId>") + securityId +
            QStringLiteral(
                "</UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel>"
                "</Principal></Principals>"),
        QStringLiteral(
            " <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
            "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
            "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
            "<StartWhenAvailable>true</StartWhenAvailable><ExecutionTimeLimit>PT10M</ExecutionTimeLimit>"
            "<Enabled>true</Enabled></Settings>"),
        QStringLiteral(" <Actions Context=\"User\"><Exec><Command>") + escapeTaskXml(programPath) +
            QStringLiteral("</Command><Arguments>") + flag::backupWorker +
            QStringLiteral("</Arguments><WorkingDirectory>") + escapeTaskXml(workingFolder) +
            QStringLiteral("</WorkingDirectory></Exec></Actions>"),
        QStringLiteral("</Task>"),
    };
    return lines.join(QLatin1Char('\n'));
}

// Writes UTF-16 with the low byte first behind the mark FF FE, to agree with the encoding named in
// the XML header. "A" becomes 41 00, and a text of 3 units takes 2 + 6 = 8 bytes. Characters
// outside the basic plane pass through as their two surrogate units.
QByteArray encodeWindowsTaskXml(const QString& text) {
    QByteArray out;
    out.reserve(2 + text.size() * 2);
    out.append(char(0xff));
    out.append(char(0xfe));
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QString taskStartInstant(const QDateTime& local) {
    // QDateTime keeps milliseconds only, so the microseconds are always zero here.
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString systemdBackupService(const QString& programPath, const QString& workingFolder) {
    // Both paths are checked before any text is built, because a line break in either could add
    // settings to the unit.
    checkUnitPath(programPath);
    checkUnitPath(workingFolder);
    // A oneshot service counts as starting until its program exits, so TimeoutStartSec limits the
    // whole run, and a timer tick meanwhile starts no second one. There is no [Install] section
    // because the timer starts the service. The empty last entry gives the file its final line
    // break.
    const QStringList lines{
        QStringLiteral("[Unit]"),
        QStringLiteral("Description=Corvane Ridira user-selected folder backups"),
        QString(),
        QStringLiteral("[Service]"),
        QStringLiteral("Type=oneshot"),
        QStringLiteral("ExecStart=") + systemdExecArgument(programPath) + QLatin1Char(' ') +
            flag::backupWorker,
        QStringLiteral("WorkingDirectory=") + systemdPathValue(workingFolder),
        QStringLiteral("TimeoutStartSec=10min"),
        QString(),
    };
    return lines.join(QLatin1Char('\n'));
}

QString systemdBackupTimer(const QString& serviceUnit) {
    // OnStartupSec=0 gives a run when the user's service manager starts, and OnCalendar one each
    // minute. Without AccuracySec=1s systemd could delay a tick by up to its default of one
    // minute. Persistent makes up for a tick missed while the timer was inactive.
    const QStringList lines{
        QStringLiteral("[Unit]"),
        QStringLiteral("Description=Corvane Ridira user-selected folder backups"),
        QString(),
        QStringLiteral("[Timer]"),
        QStringLiteral("OnStartupSec=0"),
        QStringLiteral("OnCalendar=minutely"),
        QStringLiteral("AccuracySec=1s"),
        QStringLiteral("Persistent=true"),
        QStringLiteral("Unit=") + serviceUnit,
        QString(),
        QStringLiteral("[Install]"),
        QStringLiteral("WantedBy=timers.target"),
        QString(),
    };
    return lines.join(QLatin1Char('\n'));
}

// --- the switch -------------------------------------------------------------------------------------

DesktopBackups::DesktopBackups() : DesktopBackups(machine()) {}

DesktopBackups::DesktopBackups(Machine m) : machine_(std::move(m)) {
    // Empty strings and null members count as unset and are filled from machine(), which is not
    // called when nothing is missing. The scheduler is not among them: it is used as the caller
    // passed it.
    const bool complete = machine_.runner && !machine_.appSupportDir.isEmpty() &&
                          !machine_.programPath.isEmpty() && !machine_.unitDir.isEmpty() && machine_.now &&
                          machine_.preferences;
    if (complete)
        return;
    const Machine defaults = machine();
    if (!machine_.runner)
        machine_.runner = defaults.runner;
    if (machine_.appSupportDir.isEmpty())
        machine_.appSupportDir = defaults.appSupportDir;
    if (machine_.programPath.isEmpty())
        machine_.programPath = defaults.programPath;
    if (machine_.unitDir.isEmpty())
        machine_.unitDir = defaults.unitDir;
    if (!machine_.now)
        machine_.now = defaults.now;
    if (!machine_.preferences)
        machine_.preferences = defaults.preferences;
}

QString DesktopBackups::taskName(const QString& appSupportDir) {
    // The name depends only on the data folder, so removal finds the task that registration made,
    // and installations with different data folders get different tasks. The 16 hex digits keep 64
    // bits of the hash.
    return taskPrefix + sha256Hex(appSupportDir.toUtf8()).left(16);
}

QCoro::Task<bool> DesktopBackups::enabled() {
    // A preference that was never stored reads as off.
    co_return machine_.preferences->boolValue(preference(), false);
}

QCoro::Task<void> DesktopBackups::setEnabled(bool on) {
    if (machine_.scheduler == Scheduler::WindowsTask) {
        auto change = on ? registerWindowsTask() : removeWindowsTask();
        co_await change;
    } else {
        auto change = on ? registerSystemdTimer() : removeSystemdTimer();
        co_await change;
    }
    // Stored last, so that a refused change leaves the old value and the switch does not claim a
    // state the scheduler never reached.
    machine_.preferences->setValue(preference(), on);
}

QCoro::Task<void> DesktopBackups::refreshIfEnabled() {
    auto reading = enabled();
    if (!co_await reading)
        co_return;
    // Registering again rewrites the task or unit files, which brings a changed program path or a
    // changed document into the scheduler.
    auto refreshing = setEnabled(true);
    co_await refreshing;
}

// Program and arguments are taken by value so that the coroutine owns them while it is suspended;
// callers pass temporaries.
QCoro::Task<ProcessOutcome> DesktopBackups::run(QString program, QStringList arguments) {
    auto running = machine_.runner->run(std::move(program), std::move(arguments));
    co_return co_await running;
}

QCoro::Task<void> DesktopBackups::registerWindowsTask() {
    const QString name = taskName(machine_.appSupportDir);
    auto asking =
        run(QStringLiteral("powershell.exe"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
             QStringLiteral("[System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value")});
    const ProcessOutcome identity = co_await asking;
    // PowerShell ends its output with a line break, which the strict pattern would reject without
    // trimmed().
    const QString securityId = QString::fromUtf8(identity.standardOutput).trimmed();
    if (!identity.succeeded() || !isWindowsSecurityId(securityId))
        refuse(unknownAccount);
    const QString program = machine_.programPath;
    if (!program.toLower().endsWith(QLatin1String(".exe")))
        refuse(notInstalled);
    // The start lies 60 seconds ahead, so that it is still to come when the task is created: at
    // 08:05:10 the first tick is set for 08:06:10.
    const QString document = windowsBackupTaskXml(
        program, securityId, taskStartInstant(machine_.now().addSecs(60)), folderOf(program));
    // The document has to be on disk before schtasks runs, as /XML takes a path. /F replaces a
    // task of the same name, which makes repeated registration work.
    desktop_backups_io::writeFile(taskFilePath(), encodeWindowsTaskXml(document));
    auto creating =
        run(QStringLiteral("schtasks.exe"), {QStringLiteral("/Create"), QStringLiteral("/TN"), name,
                                             QStringLiteral("/XML"), taskFilePath(), QStringLiteral("/F")});
    const ProcessOutcome created = co_await creating;
    if (!created.succeeded())
        refuse(registerRefused);
}

QCoro::Task<bool> DesktopBackups::windowsTaskExists(QString name) {
    auto querying =
        run(QStringLiteral("schtasks.exe"), {QStringLiteral("/Query"), QStringLiteral("/TN"), name});
    const ProcessOutcome query = co_await querying;
    if (query.succeeded())
        co_return true;
    // The query fails alike for a missing task and for a Task Scheduler that could not be asked:
    // only a listing that works and lacks the task tells that there is nothing to delete.
    auto listing = run(QStringLiteral("schtasks.exe"), {QStringLiteral("/Query"), QStringLiteral("/FO"),
                                                        QStringLiteral("CSV"), QStringLiteral("/NH")});
    const ProcessOutcome list = co_await listing;
    if (!list.succeeded())
        refuse(deleteRefused);
    // The CSV listing shows a task of the root folder as its quoted path, for instance "\abc" for
    // the name abc. Including both quotes keeps a longer name or a task in a subfolder from
    // matching. Case is ignored, as Task Scheduler does with names.
    const QString quoted = QStringLiteral("\"\\") + name + QLatin1Char('"');
    co_return QString::fromLocal8Bit(list.standardOutput).contains(quoted, Qt::CaseInsensitive);
}

QCoro::Task<void> DesktopBackups::removeWindowsTask() {
    const QString name = taskName(machine_.appSupportDir);
    auto asking = windowsTaskExists(name);
    // A task that is already gone counts as removed, so switching off twice succeeds.
    if (!co_await asking)
        co_return;
    // /F skips the confirmation question, which nobody could answer here.
    auto deleting = run(QStringLiteral("schtasks.exe"),
                        {QStringLiteral("/Delete"), QStringLiteral("/TN"), name, QStringLiteral("/F")});
    const ProcessOutcome deleted = co_await deleting;
    if (!deleted.succeeded())
        refuse(deleteRefused);
}

QCoro::Task<void> DesktopBackups::registerSystemdTimer() {
    const QString program = machine_.programPath;
    checkUnitPath(program);
    const QString service = systemdBackupService(program, folderOf(program));
    const QString timer = systemdBackupTimer(serviceUnitName());
    // Both files must be written before daemon-reload, since systemd works from the units it has
    // loaded and would otherwise enable an old state or find none.
    desktop_backups_io::writeFile(machine_.unitDir + QLatin1Char('/') + serviceUnitName(), service.toUtf8());
    desktop_backups_io::writeFile(machine_.unitDir + QLatin1Char('/') + timerUnitName(), timer.toUtf8());
    auto reloading =
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    const ProcessOutcome reloaded = co_await reloading;
    if (!reloaded.succeeded())
        refuse(unitRegisterRefused);
    // enable links the timer into timers.target for later logins; --now also starts it at once.
    auto enabling = run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("enable"),
                                                      QStringLiteral("--now"), timerUnitName()});
    const ProcessOutcome enabled = co_await enabling;
    if (!enabled.succeeded())
        refuse(unitRegisterRefused);
}

QCoro::Task<void> DesktopBackups::removeSystemdTimer() {
    const QString servicePath = machine_.unitDir + QLatin1Char('/') + serviceUnitName();
    const QString timerPath = machine_.unitDir + QLatin1Char('/') + timerUnitName();
    // One file is enough to count as installed, so a setup of which only a part is left still goes
    // through removal.
    const bool installed =
        desktop_backups_io::fileExists(servicePath) || desktop_backups_io::fileExists(timerPath);
    if (installed) {
        // disable --now stops the timer and takes it out of timers.target while the unit files are
        // still there to be read; they are deleted only afterwards.
        auto disabling =
            run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("disable"),
                                              QStringLiteral("--now"), timerUnitName()});
        const ProcessOutcome disabled = co_await disabling;
        if (!disabled.succeeded())
            refuse(unitDeleteRefused);
        // The timer goes first; if it cannot be removed, the service file it refers to stays in
        // place.
        if (!desktop_backups_io::removeFile(timerPath) || !desktop_backups_io::removeFile(servicePath))
            refuse(unitDeleteRefused);
    } else {
        // No unit file of ours: the manager may still hold a timer loaded before its files went away.
        auto querying = run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("show"),
                                                          QStringLiteral("--property=LoadState"),
                                                          QStringLiteral("--value"), timerUnitName()});
        const ProcessOutcome query = co_await querying;
        // systemctl show succeeds for an unknown unit too and reports it as not-found, so a
        // failure means that the manager could not be asked, not that the timer is absent.
        if (!query.succeeded())
            refuse(unitDeleteRefused);
        // Nothing is loaded and no file exists, so neither stop nor reload is needed. Other
        // states, such as loaded, go on to the stop below.
        if (QString::fromUtf8(query.standardOutput).trimmed() == QLatin1String("not-found"))
            co_return;
        auto stopping = run(QStringLiteral("systemctl"),
                            {QStringLiteral("--user"), QStringLiteral("stop"), timerUnitName()});
        const ProcessOutcome stopped = co_await stopping;
        if (!stopped.succeeded())
            refuse(unitDeleteRefused);
    }
    // Reached after the files were deleted or a leftover timer was stopped; the reload makes the
    // manager forget units whose files are gone.
    auto reloading =
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    const ProcessOutcome reloaded = co_await reloading;
    if (!reloaded.succeeded())
        refuse(unitDeleteRefused);
}

} // namespace cr
