#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace app {

// The ozm-c2e command line: parses `args` (without the program name), runs one job per
// source and returns the exit status (0, 1, or 2 for a usage error). A stop requested on
// `stop` interrupts the running job (exit status 1).
int main(const std::vector<std::string>& args, std::stop_token stop = {});

}  // namespace app
