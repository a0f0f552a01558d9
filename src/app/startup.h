#pragma once

#include <string>
#include <vector>

namespace app {

// Verifies the components an entry point needs; prints "ERROR: ... is not installed!"
// and returns false when any is missing.
bool dependencyCheck(int level);

int startC2E(const std::vector<std::string>& args);
int startC2P(const std::vector<std::string>& args);

}  // namespace app
