/*
 * Wraps one INI file in QSettings and syncs around each access: before a read to pick up changes
 * made by other processes, after a write to put the change on disk at once.
 */
#include "core/preferences.h"

#include "core/app_paths.h"

#include <QSettings>

namespace cr {

// The parameter has been moved from by the time QSettings is built, so it takes the path from
// filePath_, which is declared first and therefore initialised first.
Preferences::Preferences(QString filePath)
    : filePath_(std::move(filePath)), settings_(std::make_unique<QSettings>(filePath_, QSettings::IniFormat)) {}

Preferences::~Preferences() = default;

Preferences& Preferences::shared() {
    static Preferences instance(appSupportPath(QStringLiteral("preferences.ini")));
    return instance;
}

QVariant Preferences::value(const QString& key) const {
    settings_->sync();
    return settings_->value(key);
}

QString Preferences::stringValue(const QString& key) const { return value(key).toString(); }

bool Preferences::boolValue(const QString& key, bool fallback) const {
    const QVariant v = value(key);
    // The fallback applies only to a missing key; a stored false stays false.
    return v.isValid() ? v.toBool() : fallback;
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
    settings_->sync();
}

void Preferences::remove(const QString& key) {
    settings_->remove(key);
    settings_->sync();
}

} // namespace cr
