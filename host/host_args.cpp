#include "host_args.h"

namespace cr::host {

HostFlags deriveFlags(const std::vector<std::string>& args) {
    HostFlags flags;
    for (const auto& a : args) {
        if (a == "--backup-worker" || a == "--backup-worker-check")
            flags.worker = true;
        else if (a == "--mail-window")
            flags.mail = true;
    }
    return flags;
}

std::string startLink(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (!a.empty() && a.rfind("--", 0) != 0)
            return a;
    return {};
}

} // namespace cr::host
