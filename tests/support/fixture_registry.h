#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fftest {

// The fixture generator `ff-fixtures <kind> <args...>` dispatches to functions that
// register themselves here; each kind lives in its own file under tests/tools/fixtures.
using FixtureFn = std::function<int(const std::vector<std::string>& args)>;

struct FixtureRegistrar {
    FixtureRegistrar(const std::string& kind, const std::string& usage, FixtureFn fn);
};

struct FixtureKind {
    std::string kind;
    std::string usage;
    FixtureFn fn;
};
std::vector<FixtureKind>& fixtureKinds();

}  // namespace fftest
