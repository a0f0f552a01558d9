#pragma once

#include <functional>
#include <string>

namespace model {

// Progress lines of the engine ("Working on ...", timing lines). The engine never
// writes to the console itself: the command lines install a writer, tests may
// install one that collects the lines, and without one the lines are dropped.
using LineWriter = std::function<void(const std::string& line)>;

void setConsole(LineWriter writer);
// Writes one line through the installed writer; safe from any thread.
void print(const std::string& line);
// Writes the line only the first time it is asked for in this process, for notes about
// the run's surroundings that every job and every book would otherwise repeat. Returns
// whether it was written now.
bool printOnce(const std::string& line);

}  // namespace model
