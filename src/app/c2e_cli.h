#pragma once

#include <string>
#include <vector>

namespace app {

// The ozm-c2e command line: parses `args` (without the program name), runs one job per
// source and returns the exit status (0, 1, or 2 for a usage error).
int main(const std::vector<std::string>& args);

}  // namespace app
