#pragma once

// Failures of the backup area that are not refusals shown to the user as they stand: a stored value
// of the wrong type, and a stored value of the right type that breaks its rules.

#include <QString>

#include <stdexcept>

namespace cr {

// A stored backup value has the wrong JSON type.
class BackupTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored backup value has the right type but breaks its rules ("Invalid backup schedule.").
class BackupFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A refusal made on this device: shown to the user as its message, with status 0. The API client's
// own failure type takes its place once the two meet; everything here throws it through refuse().
class BackupRefusal : public std::runtime_error {
public:
    explicit BackupRefusal(const QString& message, int status = 0)
        : std::runtime_error(message.toStdString()), message_(message), status_(status) {}
    const QString& message() const { return message_; }
    int status() const { return status_; }

private:
    QString message_;
    int status_;
};

[[noreturn]] inline void refuse(const QString& message) {
    throw BackupRefusal(message);
}

} // namespace cr
