#pragma once

// The key-value preference store shared by the program's processes: one settings file in the
// application-support folder, re-read before each read so another process's write is seen.

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace cr {

class Preferences {
public:
    explicit Preferences(QString filePath);
    ~Preferences();

    // The store of this process, in the application-support folder.
    static Preferences& shared();

    QVariant value(const QString& key) const;
    QString stringValue(const QString& key) const;
    bool boolValue(const QString& key, bool fallback) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QString filePath() const { return filePath_; }

private:
    QString filePath_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace cr
