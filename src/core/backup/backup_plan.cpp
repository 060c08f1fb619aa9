/*
 * Reads and writes backup plans as ordered JSON and computes when a schedule is due again. Reading
 * goes through small helpers that throw a BackupTypeError naming the offending key, while a
 * schedule with a bad mode, count or unit becomes a BackupFormatError. A plan is changed by
 * writing it to JSON, overwriting single keys and reading the result back, so a changed plan
 * passes the same checks as a loaded one. No state is shared between calls.
 */
#include "core/backup/backup_plan.h"

#include "core/backup/backup_errors.h"

#include <QDateTime>
#include <QTimeZone>

#include <limits>

namespace cr {

namespace {

const char* const invalidSchedule = "Invalid backup schedule.";

// Being noreturn, it lets the callers dereference a checked pointer on the very next line without
// an else branch.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw BackupTypeError(std::string("Backup plan value \"") + key + "\" is not " + expected + ".");
}

// The result points into json, so it must not outlive or survive a change of that object; a
// missing key gives null, unlike a key that holds JSON null.
const OrderedJson* field(const OrderedJson& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

QString planText(const OrderedJson& json, const char* key) {
    const OrderedJson* v = field(json, key);
    if (!v || !v->is_string())
        wrongType(key, "a string");
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QString> optionalText(const OrderedJson& json, const char* key) {
    const OrderedJson* v = field(json, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        wrongType(key, "a string or null");
    return QString::fromStdString(v->get<std::string>());
}

// Refuses fractions, even 5.0, since the parser stores that as a float. JSON integers can also be
// unsigned, and one above 9223372036854775807 would turn negative in the final conversion, so it
// is refused first.
std::int64_t integer(const OrderedJson* v, const char* key) {
    if (!v || !v->is_number_integer())
        wrongType(key, "an integer");
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        wrongType(key, "a 64-bit integer");
    return v->get<std::int64_t>();
}

std::int64_t integer(const OrderedJson& json, const char* key) {
    return integer(field(json, key), key);
}

// For keys a plan may lack: absent and null both read as 0, but a value of another type still
// throws.
std::int64_t integerOrZero(const OrderedJson& json, const char* key) {
    const OrderedJson* v = field(json, key);
    if (!v || v->is_null())
        return 0;
    return integer(v, key);
}

OrderedJson textOrNull(const std::optional<QString>& value) {
    return value ? OrderedJson(value->toStdString()) : OrderedJson(nullptr);
}

bool knownUnit(const QString& unit) {
    return unit == QLatin1String("minutes") || unit == QLatin1String("hours") ||
           unit == QLatin1String("days") || unit == QLatin1String("weeks") || unit == QLatin1String("months");
}

} // namespace

BackupSchedule BackupSchedule::fromJson(const OrderedJson& json) {
    if (!json.is_object())
        wrongType("schedule", "an object");
    const QString mode = planText(json, "mode");
    const std::int64_t every = integer(json, "every");
    const QString unit = planText(json, "unit");
    // The range is tested on the 64-bit value, before it is narrowed to int. Otherwise 4294967297
    // could shrink to 1 and pass valid() below.
    if (every < 1 || every > 1000)
        throw BackupFormatError(invalidSchedule);
    BackupSchedule schedule{mode, int(every), unit};
    if (!schedule.valid())
        throw BackupFormatError(invalidSchedule);
    return schedule;
}

OrderedJson BackupSchedule::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["mode"] = mode.toStdString();
    json["every"] = every;
    json["unit"] = unit.toStdString();
    return json;
}

// A live schedule needs a known unit and a count from 1 to 1000 as well, although next() uses
// neither for it.
bool BackupSchedule::valid() const {
    return (mode == QLatin1String("live") || mode == QLatin1String("interval")) && knownUnit(unit) &&
           every >= 1 && every <= 1000;
}

QString BackupSchedule::label() const {
    if (mode == QLatin1String("live"))
        return QStringLiteral("Live");
    // Drops the plural s for a count of one: "hours" gives "Every 1 hour", but 6 gives "Every 6
    // hours". The empty check matters because label() also accepts schedules that are not valid,
    // and chopping a letter off an empty string is undefined.
    const QString shown = every == 1 ? unit.chopped(unit.isEmpty() ? 0 : 1) : unit;
    return QStringLiteral("Every %1 %2").arg(every).arg(shown);
}

std::int64_t BackupSchedule::next(std::int64_t lastRun) const {
    if (!valid())
        throw BackupFormatError(invalidSchedule);
    // A live plan is due again at once.
    if (mode == QLatin1String("live"))
        return lastRun;
    if (unit == QLatin1String("months")) {
        const QDateTime last = QDateTime::fromMSecsSinceEpoch(lastRun, QTimeZone::utc());
        const QDate date = last.date();
        // Months are counted from zero so that the division carries the year: December plus 1
        // gives m = 12, so the year grows by one and the month is 1.
        const int m = date.month() - 1 + every;
        const int year = date.year() + m / 12;
        const int month = m % 12 + 1;
        // A day that the target month lacks becomes its last day: 31 January 2024 plus one month
        // is 29 February 2024. The time of day is kept.
        const int day = std::min(date.day(), QDate(year, month, 1).daysInMonth());
        return QDateTime(QDate(year, month, day), last.time(), QTimeZone::utc()).toMSecsSinceEpoch();
    }
    std::int64_t factor = 1;
    if (unit == QLatin1String("hours"))
        factor = 60;
    else if (unit == QLatin1String("days"))
        factor = 1440;
    else if (unit == QLatin1String("weeks"))
        factor = 10080;
    // The factor is in minutes, so 2 weeks are 2 * 10080 * 60000 = 1209600000 ms. The sum needs 64
    // bits, as 1000 weeks exceed the int range.
    return lastRun + std::int64_t(every) * factor * 60000;
}

BackupPlan BackupPlan::fromJson(const OrderedJson& json) {
    if (!json.is_object())
        throw BackupTypeError("A backup plan is not a JSON object.");
    BackupPlan plan;
    plan.id = planText(json, "id");
    plan.name = planText(json, "name");
    plan.root = planText(json, "root");
    plan.server = planText(json, "server");
    plan.userId = planText(json, "userId");
    plan.workspace = planText(json, "workspace");
    plan.spaceId = planText(json, "spaceId");
    const OrderedJson* enabled = field(json, "enabled");
    if (!enabled || !enabled->is_boolean())
        wrongType("enabled", "a boolean");
    plan.enabled = enabled->get<bool>();
    plan.intervalMinutes = integer(json, "intervalMinutes");
    // With the key absent or null the schedule stays unset, and effectiveSchedule() derives one
    // from intervalMinutes.
    if (const OrderedJson* schedule = field(json, "schedule"); schedule && schedule->is_object())
        plan.schedule = BackupSchedule::fromJson(*schedule);
    plan.sourceFingerprint = optionalText(json, "sourceFingerprint");
    plan.keepSnapshots = integerOrZero(json, "keepSnapshots");
    const OrderedJson* excludes = field(json, "excludes");
    if (!excludes || !excludes->is_array())
        wrongType("excludes", "an array");
    for (const OrderedJson& pattern : *excludes) {
        if (!pattern.is_string())
            wrongType("excludes", "an array of strings");
        plan.excludes.append(QString::fromStdString(pattern.get<std::string>()));
    }
    plan.lastRun = integer(json, "lastRun");
    plan.lastAttempt = integerOrZero(json, "lastAttempt");
    plan.status = planText(json, "status");
    plan.error = optionalText(json, "error");
    plan.uploaded = integer(json, "uploaded");
    plan.pendingSnapshotObjectId = optionalText(json, "pendingSnapshotObjectId");
    plan.pendingSnapshotVersionId = optionalText(json, "pendingSnapshotVersionId");
    return plan;
}

// Unset optionals are written as null, which fromJson reads back as unset.
OrderedJson BackupPlan::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["root"] = root.toStdString();
    json["server"] = server.toStdString();
    json["userId"] = userId.toStdString();
    json["workspace"] = workspace.toStdString();
    json["spaceId"] = spaceId.toStdString();
    json["enabled"] = enabled;
    json["intervalMinutes"] = intervalMinutes;
    json["schedule"] = schedule ? schedule->toJson() : OrderedJson(nullptr);
    json["sourceFingerprint"] = textOrNull(sourceFingerprint);
    json["keepSnapshots"] = keepSnapshots;
    OrderedJson patterns = OrderedJson::array();
    for (const QString& pattern : excludes)
        patterns.push_back(pattern.toStdString());
    json["excludes"] = std::move(patterns);
    json["lastRun"] = lastRun;
    json["lastAttempt"] = lastAttempt;
    json["status"] = status.toStdString();
    json["error"] = textOrNull(error);
    json["uploaded"] = uploaded;
    json["pendingSnapshotObjectId"] = textOrNull(pendingSnapshotObjectId);
    json["pendingSnapshotVersionId"] = textOrNull(pendingSnapshotVersionId);
    return json;
}

// A stored schedule wins over intervalMinutes. Without one, 60 becomes every 60 minutes, while
// 5000 becomes 1001, which fits an int but makes next() throw.
BackupSchedule BackupPlan::effectiveSchedule() const {
    if (schedule)
        return *schedule;
    // Out-of-range legacy intervals stay out of range, so the schedule is not valid.
    const std::int64_t every = intervalMinutes < 0 || intervalMinutes > 1001 ? 1001 : intervalMinutes;
    return BackupSchedule::interval(int(every), QStringLiteral("minutes"));
}

BackupPlan BackupPlan::update(const BackupPlanChanges& changes) const {
    OrderedJson json = toJson();
    if (changes.enabled)
        json["enabled"] = *changes.enabled;
    if (changes.sourceFingerprint)
        json["sourceFingerprint"] = changes.sourceFingerprint->toStdString();
    if (changes.lastRun)
        json["lastRun"] = *changes.lastRun;
    if (changes.lastAttempt)
        json["lastAttempt"] = *changes.lastAttempt;
    if (changes.status)
        json["status"] = changes.status->toStdString();
    // A caller that wants to keep the stored error has to pass it again.
    json["error"] = textOrNull(changes.error);
    if (changes.uploaded)
        json["uploaded"] = *changes.uploaded;
    if (changes.pendingSnapshotObjectId)
        json["pendingSnapshotObjectId"] = changes.pendingSnapshotObjectId->toStdString();
    if (changes.pendingSnapshotVersionId)
        json["pendingSnapshotVersionId"] = changes.pendingSnapshotVersionId->toStdString();
    // An unset id means "keep", so clearing needs its own flag. It is applied after the two ids
    // and wins over them.
    if (changes.clearPendingSnapshot) {
        json["pendingSnapshotObjectId"] = nullptr;
        json["pendingSnapshotVersionId"] = nullptr;
    }
    // Throws, and leaves this plan untouched, if the merged values do not form a readable plan.
    return fromJson(json);
}

} // namespace cr
