#pragma once

// The few start-up steps that only Windows needs. Elsewhere Qt's own window, DPI scaling and event
// loop do the work, and these do nothing.

#include <string>
#include <vector>

namespace cr::host::platform {

// The arguments as UTF-8, program path dropped.
std::vector<std::string> arguments(int argc, char** argv);
void attachConsole();
void initializeCom();
void uninitializeCom();
// Follows the desktop's light or dark setting in the native title bar of this window.
void applyTitleBarTheme(unsigned long long nativeWindow);

} // namespace cr::host::platform
