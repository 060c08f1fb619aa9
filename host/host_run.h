#pragma once

#include <string>
#include <vector>

namespace cr::host {

// Runs the whole process in the mode its arguments ask for and returns the exit code.
int run(int& argc, char** argv, const std::vector<std::string>& args);

} // namespace cr::host
