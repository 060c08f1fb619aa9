/*
 * Turns the program's arguments into the host's answers by handing them, as Qt strings, to the
 * launch-flag parser, so that the mode and the start link come from the same reading.
 */
#include "host_args.h"

#include "core/launch_flags.h"

namespace cr::host {

namespace {
LaunchFlags parse(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    return parseLaunchFlags(list);
}
} // namespace

HostFlags deriveFlags(const std::vector<std::string>& args) {
    const LaunchFlags parsed = parse(args);
    HostFlags flags;
    flags.worker = parsed.worker;
    flags.mail = parsed.mailWindow;
    return flags;
}

std::string startLink(const std::vector<std::string>& args) {
    return parse(args).startLink.toStdString();
}

} // namespace cr::host
