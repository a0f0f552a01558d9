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

}  // namespace model
