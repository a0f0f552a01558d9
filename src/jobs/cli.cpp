/*
 * Supplies an entry point that ignores its arguments and always returns zero.
 */
#include "jobs/cli.h"

namespace rovev2adura {

int main(const std::vector<std::string>&) { return 0; }

}  // namespace rovev2adura
