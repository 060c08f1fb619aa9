/*
 * Copies the arguments; the other start-up steps are empty here.
 */
#include "platform.h"

namespace cr::host::platform {

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    // Starts at 1, so an argc of 0 or 1 gives an empty list.
    for (int i = 1; i < argc; ++i)
        out.emplace_back(argv[i]);
    return out;
}

void attachConsole() {}
void initializeCom() {}
void uninitializeCom() {}
void applyTitleBarTheme(unsigned long long) {}

} // namespace cr::host::platform
