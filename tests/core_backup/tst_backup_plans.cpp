// Plans, schedules, the due rule and the plan store inside one process.

#include "core/backup/backup_engine.h"
#include "core/backup/backup_errors.h"
#include "core/backup/backup_plan.h"
#include "core/backup/backup_store_io.h"
#include "support/test_support.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QTimer>

// Checks the backup plan logic and its store: when a schedule is next due, whether a plan may run
// now, how plans are read from and written to JSON, and how the store loads, saves and serialises
// edits. The table tests pair a _data slot that fills rows with a slot of the same base name that
// fetches one row and checks it. Plans come from samplePlan or from two JSON texts that double as
// the expected output, so a change to the stored form shows up as a byte difference. The store
// tests share one directory on disk, which init removes before each test function or row runs.
Q_DECLARE_METATYPE(cr::BackupPlan)

using namespace cr;

namespace tst_backup_plans_ns {

// Reads the text as a wall clock time and returns it as UTC milliseconds. A string without an
// offset parses as local time, so the zone is replaced afterwards; setTimeZone keeps the date and
// clock digits and changes only the zone. "2025-06-01T12:00:00.000" therefore gives 1748779200000
// on a machine in any zone, where converting with toUTC would shift it by the local offset.
std::int64_t utc(const char* iso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    t.setTimeZone(QTimeZone::utc());
    return t.toMSecsSinceEpoch();
}

// A plan with no run, no attempt, no schedule and no interval set, so those fields keep the
// defaults of BackupPlan. The due rows rely on that: each changes only the fields it is about. The
// server and userId must stay equal to the credentials in due(), or the rows that expect true
// would turn false.
BackupPlan samplePlan(const QString& id = QStringLiteral("plan-1")) {
    BackupPlan plan;
    plan.id = id;
    plan.name = QStringLiteral("Documents");
    plan.root = QStringLiteral("/home/me/Documents");
    plan.server = QStringLiteral("https://service.example");
    plan.userId = QStringLiteral("user-1");
    plan.workspace = QStringLiteral("42");
    plan.spaceId = QStringLiteral("space-9");
    plan.status = backup_status::ready;
    return plan;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Callers compare
// against expected bytes, so a missing plan file fails the comparison unless those bytes are empty
// too.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Creates the parent folder first, because init has removed the store directory by the time a test
// writes its input. The QFile closes when the function ends, which flushes the bytes before the
// caller loads them.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The canonical form of one plan with every key set, as the store writes it.
const char* fullPlan =
    R"({"id":"6f1c2a4e-8d5b-4c3a-9e7f-112233445566","name":"Fotos – Sommer ☀","root":"/home/me/Bilder/2024",)"
    R"("server":"https://service.example","userId":"u-7","workspace":"1009","spaceId":"sp-3","enabled":false,)"
    R"("intervalMinutes":60,"schedule":{"mode":"interval","every":3,"unit":"days"},)"
    R"("sourceFingerprint":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","keepSnapshots":1000,)"
    R"("excludes":[".git","*.tmp","node_modules"],"lastRun":1734000000123,"lastAttempt":9007199254740993,)"
    R"("status":"Needs attention","error":"Unable to complete this action. Please try again.","uploaded":12,)"
    R"("pendingSnapshotObjectId":"obj-1","pendingSnapshotVersionId":"ver-2"})";
// The counterpart with no schedule and each nullable key written as null. In the raw string the
// doubled backslashes are JSON escapes, so the root reads back with single ones. Key order and
// spacing matter, since tests compare dumps with this text byte for byte.
const char* legacyPlan =
    R"({"id":"p2","name":"Legacy","root":"C:\\Users\\me\\Desktop","server":"https://service.example","userId":"u-7",)"
    R"("workspace":"1009","spaceId":"sp-3","enabled":true,"intervalMinutes":60,"schedule":null,)"
    R"("sourceFingerprint":null,"keepSnapshots":0,"excludes":[],"lastRun":0,"lastAttempt":0,"status":"Ready",)"
    R"("error":null,"uploaded":0,"pendingSnapshotObjectId":null,"pendingSnapshotVersionId":null})";


class TestBackupPlans : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no plan
    // file, .next file or lock file carries over. The removal takes everything below the store
    // directory.
    void init() { QDir(LocalBackupStore::directory()).removeRecursively(); }

    // Each row gives a schedule, the last run and the expected next run, both as UTC text. An
    // empty next marks the schedule as invalid and sends scheduleNext down its throwing branch, so
    // such a row needs no label.
    void scheduleNext_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("every");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("lastRun");
        QTest::addColumn<QString>("next"); // empty: the schedule is not valid
        QTest::addColumn<QString>("label");

        const QString last = QStringLiteral("2025-03-10T08:00:00.000");
        QTest::newRow("1 minute") << "interval" << 1 << "minutes" << last << "2025-03-10T08:01:00.000"
                                  << "Every 1 minute";
        QTest::newRow("90 minutes") << "interval" << 90 << "minutes" << last << "2025-03-10T09:30:00.000"
                                    << "Every 90 minutes";
        QTest::newRow("1 hour") << "interval" << 1 << "hours" << last << "2025-03-10T09:00:00.000"
                                << "Every 1 hour";
        QTest::newRow("3 days") << "interval" << 3 << "days" << last << "2025-03-13T08:00:00.000"
                                << "Every 3 days";
        QTest::newRow("2 weeks = 20160 minutes")
            << "interval" << 2 << "weeks" << last << "2025-03-24T08:00:00.000"
            << "Every 2 weeks";
        // 1000 is the largest count accepted; 1001 is refused below. 1000 hours are 41 days and 16
        // hours, so 10 March 08:00 plus 41 days is 20 April 08:00, and 16 hours more is 21 April
        // 00:00.
        QTest::newRow("1000 hours") << "interval" << 1000 << "hours" << last << "2025-04-21T00:00:00.000"
                                    << "Every 1000 hours";
        // Months are calendar months, not a fixed number of days. 31 January plus one month would
        // be 31 February, so the day is cut to the last one that exists, the 28th here and the
        // 29th in the leap year row, while the time of day stays to the millisecond.
        QTest::newRow("month end, common year") << "interval" << 1 << "months"
                                                << "2025-01-31T10:15:30.250"
                                                << "2025-02-28T10:15:30.250"
                                                << "Every 1 month";
        QTest::newRow("month end, leap year") << "interval" << 1 << "months"
                                              << "2024-01-31T10:15:30.250"
                                              << "2024-02-29T10:15:30.250"
                                              << "Every 1 month";
        QTest::newRow("3 months over the year end") << "interval" << 3 << "months"
                                                    << "2024-11-15T23:59:59.999"
                                                    << "2025-02-15T23:59:59.999"
                                                    << "Every 3 months";
        QTest::newRow("31st to a 30-day month") << "interval" << 1 << "months"
                                                << "2025-03-31T00:00:00.000"
                                                << "2025-04-30T00:00:00.000"
                                                << "Every 1 month";
        QTest::newRow("leap day plus a year") << "interval" << 12 << "months"
                                              << "2024-02-29T12:00:00.000"
                                              << "2025-02-28T12:00:00.000"
                                              << "Every 12 months";
        // Month arithmetic has to carry over more than one year end: December 2023 plus 14 months
        // is February 2025. The day is then cut from 31 to 28 by the length of the target month,
        // not of any month in between.
        QTest::newRow("December plus 14 months") << "interval" << 14 << "months"
                                                 << "2023-12-31T06:00:00.000"
                                                 << "2025-02-28T06:00:00.000"
                                                 << "Every 14 months";
        // A live schedule has no waiting time, so next returns the last run itself and the 5
        // minutes play no part in the result or the label. The count must still be in range, as
        // the row with live and 0 shows.
        QTest::newRow("live is due at its last run") << "live" << 5 << "minutes" << last << last << "Live";
        QTest::newRow("every 0") << "interval" << 0 << "minutes" << last << ""
                                 << "";
        QTest::newRow("every 1001") << "interval" << 1001 << "days" << last << ""
                                    << "";
        QTest::newRow("unknown mode") << "daily" << 1 << "days" << last << ""
                                      << "";
        QTest::newRow("unknown unit") << "interval" << 1 << "years" << last << ""
                                      << "";
        // Units are matched as exact plural words, even for a count of one. Only the label drops
        // the s: 1 with "hours" is shown as "Every 1 hour", while "hour" as a stored unit is
        // refused.
        QTest::newRow("singular unit") << "interval" << 1 << "hour" << last << ""
                                       << "";
        QTest::newRow("live without a valid every") << "live" << 0 << "minutes" << last << ""
                                                    << "";
    }

    void scheduleNext() {
        QFETCH(QString, mode);
        QFETCH(int, every);
        QFETCH(QString, unit);
        QFETCH(QString, lastRun);
        QFETCH(QString, next);
        QFETCH(QString, label);
        const BackupSchedule schedule{mode, every, unit};
        const std::int64_t last = utc(lastRun.toLatin1().constData());
        // The keys go in as mode, every, unit because OrderedJson keeps insertion order. The
        // comparison of dumps at the end thus checks the order that toJson writes as well as the
        // values.
        OrderedJson json = OrderedJson::object();
        json["mode"] = mode.toStdString();
        json["every"] = every;
        json["unit"] = unit.toStdString();
        // An invalid schedule can still be built as an object, and valid() reports it without
        // throwing. Asking it for a next run or reading it from JSON throws BackupFormatError, so
        // a caller that holds an unchecked schedule must test valid() before next().
        if (next.isEmpty()) {
            QVERIFY(!schedule.valid());
            QVERIFY_THROWS_EXCEPTION(BackupFormatError, schedule.next(last));
            QVERIFY_THROWS_EXCEPTION(BackupFormatError, BackupSchedule::fromJson(json));
            return;
        }
        QVERIFY(schedule.valid());
        QCOMPARE(schedule.next(last), utc(next.toLatin1().constData()));
        QCOMPARE(schedule.label(), label);
        QCOMPARE(BackupSchedule::fromJson(json), schedule);
        QCOMPARE(QByteArray::fromStdString(schedule.toJson().dump()), QByteArray::fromStdString(json.dump()));
    }

    // Rows sit on both sides of each limit, one millisecond early and exactly on it, to pin down
    // that a plan is due from the limit onwards and not only after it.
    void due_data() {
        // A plan can be a column because of the Q_DECLARE_METATYPE at the top of the file. The
        // time column is qint64, and Qt Test insists that the streamed type match the column;
        // std::int64_t may be a different type of the same width, which is why the rows cast.
        QTest::addColumn<BackupPlan>("plan");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("due");

        const std::int64_t t0 = utc("2025-06-01T12:00:00.000");
        const qint64 minute = 60000;
        BackupPlan hourly = samplePlan();
        hourly.schedule = BackupSchedule::interval(1, QStringLiteral("hours"));
        hourly.lastRun = t0;
        hourly.lastAttempt = t0;

        QTest::newRow("never run: due at once") << samplePlan() << qint64(t0) << true;
        BackupPlan paused = samplePlan();
        paused.enabled = false;
        QTest::newRow("paused") << paused << qint64(t0) << false;
        BackupPlan otherUser = samplePlan();
        otherUser.userId = QStringLiteral("user-2");
        QTest::newRow("another user") << otherUser << qint64(t0) << false;
        BackupPlan otherServer = samplePlan();
        otherServer.server = QStringLiteral("https://other.example");
        QTest::newRow("another service origin") << otherServer << qint64(t0) << false;
        QTest::newRow("hourly, 59:59.999 after") << hourly << qint64(t0 + 60 * minute - 1) << false;
        QTest::newRow("hourly, exactly an hour after") << hourly << qint64(t0 + 60 * minute) << true;
        // Without a schedule of its own a plan falls back to intervalMinutes, left at its default
        // here. With the last run at t0 it is not due at 59 minutes and is due at 60.
        BackupPlan legacy = samplePlan();
        legacy.lastRun = t0;
        QTest::newRow("legacy 60 minutes, not yet") << legacy << qint64(t0 + 59 * minute) << false;
        QTest::newRow("legacy 60 minutes, due") << legacy << qint64(t0 + 60 * minute) << true;
        // This plan has never run, which alone would make it due at once. The interval becomes a
        // schedule with the same limit of 1000, so 1001 makes that schedule invalid, and backupDue
        // answers false instead of letting an exception out.
        BackupPlan legacyTooLong = samplePlan();
        legacyTooLong.intervalMinutes = 1001;
        QTest::newRow("legacy interval above 1000: never due") << legacyTooLong << qint64(t0) << false;
        BackupPlan legacyZero = samplePlan();
        legacyZero.intervalMinutes = 0;
        QTest::newRow("legacy interval 0: never due") << legacyZero << qint64(t0) << false;
        BackupPlan badSchedule = samplePlan();
        badSchedule.schedule = BackupSchedule{QStringLiteral("interval"), 0, QStringLiteral("days")};
        QTest::newRow("invalid schedule: never due") << badSchedule << qint64(t0) << false;

        // The last success is at t0 and the last attempt at t0 plus 120 minutes, so the hourly
        // schedule has been due since t0 plus 60. The attempt being newer than the run marks a
        // failure and holds the plan for 15 minutes: it stays back until t0 plus 135 minutes and
        // is due exactly then.
        BackupPlan failed = hourly;
        failed.lastAttempt = t0 + 120 * minute; // a later run failed
        QTest::newRow("back-off, 14:59.999 after the attempt")
            << failed << qint64(failed.lastAttempt + 15 * minute - 1) << false;
        QTest::newRow("back-off over, exactly 15 minutes after")
            << failed << qint64(failed.lastAttempt + 15 * minute) << true;
        // With no success at all, the attempt is still newer than the last run, so the same 15
        // minutes apply and a first backup that fails is not retried at once.
        BackupPlan neverSucceeded = samplePlan();
        neverSucceeded.lastAttempt = t0;
        QTest::newRow("never succeeded, attempt 14:59.999 ago")
            << neverSucceeded << qint64(t0 + 15 * minute - 1) << false;
        QTest::newRow("never succeeded, attempt 15 minutes ago")
            << neverSucceeded << qint64(t0 + 15 * minute) << true;
        BackupPlan attemptBefore = hourly;
        attemptBefore.lastAttempt = t0 - minute;
        QTest::newRow("attempt older than the run: no back-off")
            << attemptBefore << qint64(t0 + 60 * minute) << true;
        QTest::newRow("attempt equal to the run: no back-off") << hourly << qint64(t0 + 60 * minute) << true;

        BackupPlan live = samplePlan();
        live.schedule = BackupSchedule{QStringLiteral("live"), 1, QStringLiteral("minutes")};
        live.lastRun = t0;
        live.lastAttempt = t0;
        // Due at the very moment of its run, which shows that an attempt equal to the run counts
        // as a success: a back-off here would have held the plan until t0 plus 15 minutes.
        QTest::newRow("live, right after its run") << live << qint64(t0) << true;
        // The back-off also limits live plans. The attempt at t0 plus 1 minute is newer than the
        // run, so at t0 plus 2 minutes the plan still waits although its schedule is due.
        BackupPlan liveFailed = live;
        liveFailed.lastAttempt = t0 + minute;
        QTest::newRow("live inside the back-off") << liveFailed << qint64(t0 + 2 * minute) << false;

        // Carries the cut to a shorter month through to the due rule: a run on 31 January at
        // 10:15:30.250 is due on 28 February at that same millisecond and not one earlier.
        BackupPlan monthly = samplePlan();
        monthly.schedule = BackupSchedule::interval(1, QStringLiteral("months"));
        monthly.lastRun = utc("2025-01-31T10:15:30.250");
        monthly.lastAttempt = monthly.lastRun;
        QTest::newRow("monthly, a millisecond early")
            << monthly << qint64(utc("2025-02-28T10:15:30.249")) << false;
        QTest::newRow("monthly, on the shortened day")
            << monthly << qint64(utc("2025-02-28T10:15:30.250")) << true;
    }

    // The credentials match samplePlan in both server and user, so a row that expects false does
    // so because of the field it changed. The current time is passed in, which keeps the result
    // independent of the clock.
    void due() {
        QFETCH(BackupPlan, plan);
        QFETCH(qint64, now);
        QFETCH(bool, due);
        SessionCredentials signedIn;
        signedIn.server = QStringLiteral("https://service.example");
        signedIn.userId = QStringLiteral("user-1");
        signedIn.accessToken = QStringLiteral("access");
        QCOMPARE(backupDue(plan, signedIn, now), due);
    }

    // Shows through the label that the default interval is 60 minutes. An interval out of range
    // still yields a schedule, but an invalid one, so effectiveSchedule itself does not throw.
    void legacyLabel() {
        QCOMPARE(samplePlan().effectiveSchedule().label(), QStringLiteral("Every 60 minutes"));
        BackupPlan tooLong = samplePlan();
        tooLong.intervalMinutes = 5000;
        QVERIFY(!tooLong.effectiveSchedule().valid());
    }

    void readsStoredForms() {
        // Absent or null optional keys read as their defaults; a schedule that is not an object is none.
        OrderedJson json = OrderedJson::parse(legacyPlan);
        // Taking keys away from a text whose values are already the defaults means the plan must
        // read the same as before. Writing it back has to restore each removed key, as 0 or null,
        // and turn the "weekly" text into a null schedule, giving legacyPlan again exactly.
        json.erase("keepSnapshots");
        json.erase("lastAttempt");
        json.erase("sourceFingerprint");
        json.erase("error");
        json.erase("pendingSnapshotObjectId");
        json["schedule"] = "weekly";
        const BackupPlan plan = BackupPlan::fromJson(json);
        QCOMPARE(plan.keepSnapshots, 0);
        QCOMPARE(plan.lastAttempt, 0);
        QVERIFY(!plan.schedule);
        QVERIFY(!plan.error);
        QCOMPARE(QByteArray::fromStdString(plan.toJson().dump()), QByteArray(legacyPlan));

        // Checks the order of the keys by name, so that a moved, missing or extra key is shown in
        // the failure. It uses the plan in which no key is null.
        QStringList keys;
        const OrderedJson written = BackupPlan::fromJson(OrderedJson::parse(fullPlan)).toJson();
        for (const auto& item : written.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, QStringList({"id",
                                    "name",
                                    "root",
                                    "server",
                                    "userId",
                                    "workspace",
                                    "spaceId",
                                    "enabled",
                                    "intervalMinutes",
                                    "schedule",
                                    "sourceFingerprint",
                                    "keepSnapshots",
                                    "excludes",
                                    "lastRun",
                                    "lastAttempt",
                                    "status",
                                    "error",
                                    "uploaded",
                                    "pendingSnapshotObjectId",
                                    "pendingSnapshotVersionId"}));
    }

    // Two kinds of refusal are kept apart. A missing required key or a value of the wrong JSON
    // type is a BackupTypeError; a schedule whose types are right but whose values are out of
    // range or unknown is a BackupFormatError.
    void refusesWrongTypes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON; "<absent>" removes the key
        QTest::addColumn<bool>("formatError");
        QTest::newRow("id missing") << "id"
                                    << "<absent>" << false;
        QTest::newRow("id a number") << "id"
                                     << "5" << false;
        QTest::newRow("status null") << "status"
                                     << "null" << false;
        QTest::newRow("enabled as text") << "enabled"
                                         << "\"true\"" << false;
        QTest::newRow("intervalMinutes fractional") << "intervalMinutes"
                                                    << "60.5" << false;
        QTest::newRow("lastRun as text") << "lastRun"
                                         << "\"0\"" << false;
        QTest::newRow("uploaded missing") << "uploaded"
                                          << "<absent>" << false;
        QTest::newRow("keepSnapshots as text") << "keepSnapshots"
                                               << "\"3\"" << false;
        QTest::newRow("excludes not a list") << "excludes"
                                             << "\".git\"" << false;
        QTest::newRow("excludes with a number") << "excludes"
                                                << "[\".git\", 3]" << false;
        QTest::newRow("error a number") << "error"
                                        << "1" << false;
        QTest::newRow("schedule every as text")
            << "schedule"
            << R"({"mode":"interval","every":"1","unit":"days"})" << false;
        QTest::newRow("schedule every 0") << "schedule"
                                          << R"({"mode":"interval","every":0,"unit":"days"})" << true;
        QTest::newRow("schedule unit years") << "schedule"
                                             << R"({"mode":"interval","every":1,"unit":"years"})" << true;
        // The value is 2 to the power of 32, plus 1. Cut to 32 bits it would become 1 and pass as
        // a daily schedule, so the range has to be checked before the number is narrowed.
        QTest::newRow("schedule huge every")
            << "schedule"
            << R"({"mode":"interval","every":4294967297,"unit":"days"})" << true;
    }

    void refusesWrongTypes() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, formatError);
        // Starts from a plan that reads without error and damages a single key, so the exception
        // can only come from that key. The value column is itself JSON, which lets a row tell the
        // number 5 from the text "5".
        OrderedJson json = OrderedJson::parse(fullPlan);
        if (value == QLatin1String("<absent>"))
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = OrderedJson::parse(value.toStdString());
        if (formatError) {
            try {
                BackupPlan::fromJson(json);
                QFAIL("read");
            } catch (const BackupFormatError& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid backup schedule."));
            }
        } else {
            QVERIFY_THROWS_EXCEPTION(BackupTypeError, BackupPlan::fromJson(json));
        }
    }

    // An update returns a changed copy and leaves the stored plan alone. Fields that are not named
    // keep their values, with one exception: the error is cleared unless the update gives one, so
    // a message from an earlier failure does not outlive the next change of status.
    void update() {
        const BackupPlan stored = BackupPlan::fromJson(OrderedJson::parse(fullPlan));
        const BackupPlan uploading = stored.update({.status = backup_status::uploading});
        QCOMPARE(uploading.status, backup_status::uploading);
        QVERIFY(!uploading.error); // an update without an error clears it
        QCOMPARE(uploading.sourceFingerprint, stored.sourceFingerprint);
        QCOMPARE(uploading.pendingSnapshotObjectId, stored.pendingSnapshotObjectId);
        QCOMPARE(uploading.lastRun, stored.lastRun);
        QCOMPARE(uploading.excludes, stored.excludes);
        QCOMPARE(uploading.schedule, stored.schedule);

        // The clear flag wins over an id given in the same update, and it drops both the object id
        // and the version id, so the pair is never left half set.
        const BackupPlan cleared =
            stored.update({.pendingSnapshotObjectId = QStringLiteral("new"), .clearPendingSnapshot = true});
        QVERIFY(!cleared.pendingSnapshotObjectId);
        QVERIFY(!cleared.pendingSnapshotVersionId);

        const BackupPlan failed = stored.update({.lastAttempt = 7,
                                                 .status = backup_status::needsAttention,
                                                 .error = QStringLiteral("Disk full"),
                                                 .uploaded = 3});
        QCOMPARE(failed.lastAttempt, 7);
        QCOMPARE(failed.error, QStringLiteral("Disk full"));
        QCOMPARE(failed.uploaded, 3);
        QCOMPARE(failed.id, stored.id);
        QCOMPARE(stored.error,
                 QStringLiteral("Unable to complete this action. Please try again.")); // unchanged
    }

    // Loading and saving without an edit must reproduce the file exactly: key order, spacing,
    // nulls, escapes and UTF-8 text. The input is built from both canonical plans so that set and
    // null forms are covered together.
    void roundTripsByteForByte() {
        const QByteArray file = QByteArray("[") + fullPlan + "," + legacyPlan + "]";
        writeFile(LocalBackupStore::plansPath(), file);
        LocalBackupStore store;
        const QList<BackupPlan> plans = crtest::wait(store.load());
        QCOMPARE(plans.size(), 2);
        // The value is 2 to the power of 53, plus 1. A double would round it to 9007199254740992,
        // so this holds only while the number stays an integer from the file to the field.
        QCOMPARE(plans[0].lastAttempt, 9007199254740993); // beyond a double's exact range
        QCOMPARE(plans[0].name, QStringLiteral("Fotos – Sommer ☀"));
        QCOMPARE(plans[1].root, QStringLiteral("C:\\Users\\me\\Desktop"));
        // The save runs inside exclusive, as the other saves here do, while plain loads are also
        // made outside it. The finished file takes the place of the old one by a rename, so no
        // .next file may remain afterwards.
        crtest::wait(store.exclusive([&]() -> QCoro::Task<void> { co_await store.save(plans); }));
        QCOMPARE(readFile(LocalBackupStore::plansPath()), file);
        QVERIFY(!QFile::exists(LocalBackupStore::plansPath() + ".next"));
    }

    void invalidFileFailsWholeLoad_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message"); // empty: any type error
        QTest::newRow("not JSON") << QByteArray("[{\"id\":") << "The backup plan file is not valid JSON.";
        QTest::newRow("empty file") << QByteArray() << "The backup plan file is not valid JSON.";
        // The object is a readable plan by itself, but the file must hold a list, so it is a type
        // error and is not taken as a list of one.
        QTest::newRow("an object") << QByteArray(fullPlan) << "";
        QTest::newRow("a number in the list") << (QByteArray("[") + fullPlan + ",7]") << "";
        // The sound plan comes first on purpose: the load must throw instead of returning the
        // plans read up to the damaged one, since saving such a short list would lose the rest.
        // Only fullPlan contains "every":3, so the replacement touches just the second plan.
        QByteArray everyZero = QByteArray("[") + legacyPlan + "," + fullPlan + "]";
        everyZero.replace("\"every\":3", "\"every\":0");
        QTest::newRow("second plan with every 0") << everyZero << "Invalid backup schedule.";
        QByteArray wrongType = QByteArray("[") + fullPlan + "]";
        wrongType.replace("\"uploaded\":12", "\"uploaded\":\"12\"");
        QTest::newRow("a wrong type") << wrongType << "";
    }

    void invalidFileFailsWholeLoad() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        writeFile(LocalBackupStore::plansPath(), file);
        LocalBackupStore store;
        try {
            crtest::wait(store.load());
            QFAIL("the load passed");
        } catch (const std::exception& e) {
            if (!message.isEmpty())
                QCOMPARE(QString::fromUtf8(e.what()), message);
            else
                QVERIFY(dynamic_cast<const BackupTypeError*>(&e));
        }
        // An edit that loads first fails too and never reaches its save.
        bool saved = false;
        // The load throws inside the section, the exception passes out through exclusive, and the
        // lines after it do not run. The flag shows that the save was not completed, and the byte
        // comparison shows that the unreadable file is left as it was and not replaced by an empty
        // list.
        QVERIFY_THROWS_EXCEPTION(std::exception, crtest::wait(store.exclusive([&]() -> QCoro::Task<void> {
                                     auto plans = co_await store.load();
                                     co_await store.save(plans);
                                     saved = true;
                                 })));
        QVERIFY(!saved);
        QCOMPARE(readFile(LocalBackupStore::plansPath()), file);
    }

    // A first load with no directory gives an empty list and creates the directory, but no plan
    // file. The plan file appears with the first save.
    void firstUseAndLeftovers() {
        QVERIFY(QDir(LocalBackupStore::directory()).removeRecursively());
        LocalBackupStore store;
        QVERIFY(crtest::wait(store.load()).isEmpty());
        QVERIFY(QFileInfo(LocalBackupStore::directory()).isDir());
        QVERIFY(!QFile::exists(LocalBackupStore::plansPath()));

        // A save that stopped before its rename left a broken .next: loads ignore it, saves replace it.
        writeFile(LocalBackupStore::plansPath() + ".next", "[{\"id\":");
        QVERIFY(crtest::wait(store.load()).isEmpty());
        const QList<BackupPlan> one{samplePlan()};
        crtest::wait(store.exclusive([&]() -> QCoro::Task<void> { co_await store.save(one); }));
        QCOMPARE(crtest::wait(store.load()), QList<BackupPlan>{samplePlan()});
        QVERIFY(!QFile::exists(LocalBackupStore::plansPath() + ".next"));
        // The lock file stays behind after the section ends and holds no data. Its presence
        // therefore says nothing about whether a section is running.
        QVERIFY(QFile::exists(LocalBackupStore::lockPath()));
        QCOMPARE(QFileInfo(LocalBackupStore::lockPath()).size(), 0);
    }

    // Three sections are started without waiting for one another. They must run one at a time in
    // the order they were asked for, and the failure of the first must reach its own caller
    // without blocking the two behind it.
    void sectionsRunInOrderAndSurviveFailures() {
        LocalBackupStore store;
        QStringList events;
        bool firstDone = false, secondDone = false, thirdDone = false;
        std::exception_ptr firstError;
        int thirdResult = 0;
        auto firstBody = [&]() -> QCoro::Task<void> {
            try {
                // A lambda coroutine reaches its captures through the lambda object, so the
                // section is kept in a named local. It lives in the frame of the surrounding
                // coroutine until the co_await has finished, where a temporary could be gone after
                // the first suspension.
                std::function<QCoro::Task<void>()> section = [&]() -> QCoro::Task<void> {
                    events << "first starts";
                    // The pause gives control back to the event loop while the first section is
                    // still open. The second and third are requested in that time, so without the
                    // queue "second runs" would come before "first fails".
                    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
                    events << "first fails";
                    throw std::runtime_error("first failed");
                };
                co_await store.exclusive(section);
            } catch (...) {
                firstError = std::current_exception();
            }
            firstDone = true;
        };
        // QCoro tasks begin to run when they are called and not when they are awaited, so the
        // three calls in sequence fix the order of the requests. The tasks are kept in variables,
        // and QTRY_VERIFY turns the event loop until all have ended.
        auto first = firstBody();
        auto secondBody = [&]() -> QCoro::Task<void> {
            std::function<QCoro::Task<void>()> section = [&]() -> QCoro::Task<void> {
                events << "second runs";
                co_return;
            };
            co_await store.exclusive(section);
            secondDone = true;
        };
        auto second = secondBody();
        auto thirdBody = [&]() -> QCoro::Task<void> {
            // This section returns a value, unlike the other two, to check that exclusive hands
            // the result of the section back to its caller.
            std::function<QCoro::Task<int>()> section = [&]() -> QCoro::Task<int> {
                events << "third runs";
                co_return 42;
            };
            thirdResult = co_await store.exclusive(section);
            thirdDone = true;
        };
        auto third = thirdBody();
        QTRY_VERIFY(firstDone && secondDone && thirdDone);
        QVERIFY(firstError);
        QCOMPARE(events, QStringList({"first starts", "first fails", "second runs", "third runs"}));
        QCOMPARE(thirdResult, 42);
    }
};

} // namespace tst_backup_plans_ns

// The class uses Q_OBJECT inside a .cpp file, so the generated moc code is included below, after
// the class definition it depends on.
CR_TEST_MAIN(tst_backup_plans_ns::TestBackupPlans)
#include "tst_backup_plans.moc"
