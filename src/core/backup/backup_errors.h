#pragma once

// Failures of the backup area: a stored value of the wrong type, a stored value of the right type
// that breaks its rules, and refusals made on the device (ApiFailure with status 0).

#include "core/api/api_failure.h"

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

// A refusal made on this device: the user sees its message, with status 0.
[[noreturn]] inline void refuse(const QString& message) {
    throw ApiFailure(message, 0);
}

} // namespace cr
