#pragma once

#include <QString>

namespace cr {

// The per-user application-support folder, created on first use.
QString appSupportDir();
// A path inside it, with its parent folders created.
QString appSupportPath(const QString& relative);

} // namespace cr
