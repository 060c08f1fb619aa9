#pragma once

// How the host reads its command line: whole, case-sensitive arguments only.

#include <string>
#include <vector>

namespace cr::host {

struct HostFlags {
    bool worker = false; // --backup-worker or --backup-worker-check
    bool mail = false;   // --mail-window (the link after it is the module's business)
    bool plainStart() const { return !worker && !mail; }
};

HostFlags deriveFlags(const std::vector<std::string>& args);

// The first argument that is not a flag: the link a plain start hands to a running instance.
std::string startLink(const std::vector<std::string>& args);

} // namespace cr::host
