#pragma once

// One id (from the address or a reply) as one segment of an API path: whatever the id holds, the
// request still names the resource it was meant for.

#include <QString>

namespace cr {

// Percent-encodes every character outside the unreserved set of RFC 3986 (letters, digits, "-",
// ".", "_", "~"), as UTF-8: "?", "#", "/" and "%" can never end the segment or start a query.
QString encodePathSegment(const QString& text);

// False for an id that names no resource of its own once it stands in a path: empty, "." or "..".
bool isSafeIdSegment(const QString& text);

} // namespace cr
