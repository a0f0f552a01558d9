/*
 * Holds the fixture kinds in a function-local static built on first use, so registrars constructed
 * during static initialisation in any file can append to it.
 */
#include "support/fixture_registry.h"

namespace fftest {

std::vector<FixtureKind>& fixtureKinds() {
    static std::vector<FixtureKind> kinds;
    return kinds;
}

FixtureRegistrar::FixtureRegistrar(const std::string& kind, const std::string& usage, FixtureFn fn) {
    fixtureKinds().push_back({kind, usage, std::move(fn)});
}

}  // namespace fftest
