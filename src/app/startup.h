#pragma once

#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace app {

// Verifies the components an entry point needs; prints "ERROR: ... is not installed!"
// and returns false when any is missing. The desktop passes the components only it
// links (the GUI toolkit) as (name, present) pairs; they are reported first.
// `out` receives that line.
bool dependencyCheck(int level, const std::vector<std::pair<std::string, bool>>& toolkit = {},
                     std::ostream& out = std::cout);

int startC2E(const std::vector<std::string>& args);
int startC2P(const std::vector<std::string>& args);

}  // namespace app
