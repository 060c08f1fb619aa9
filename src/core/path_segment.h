#pragma once

// Ids that come from the address or from a reply and go into an API path. Each is one segment:
// percent-encoded so that "?", "#" or "/" inside it cannot end the segment or the path, and checked
// so that "." and ".." cannot walk to another resource.

#include <QString>

namespace cr {

// Every character outside the RFC 3986 unreserved set (letters, digits, "-", ".", "_", "~") as
// %XX of its UTF-8 bytes.
QString encodePathSegment(const QString& text);

// False for an empty id, "." and "..": ids that would name another resource however encoded.
bool isSafeIdSegment(const QString& id);

} // namespace cr
