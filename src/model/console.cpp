/*
 * One mutex guards both the installed writer and the set of lines already printed once, so writer
 * calls never overlap.
 */
#include "model/console.h"

#include <mutex>
#include <set>

namespace model {

namespace {
std::mutex g_mutex;
LineWriter g_writer;
std::set<std::string> g_printedOnce;
}  // namespace

void setConsole(LineWriter writer) {
    std::lock_guard lock(g_mutex);
    g_writer = std::move(writer);
}

void print(const std::string& line) {
    std::lock_guard lock(g_mutex);
    if (g_writer) g_writer(line);
}

bool printOnce(const std::string& line) {
    std::lock_guard lock(g_mutex);
    if (!g_printedOnce.insert(line).second) return false;
    if (g_writer) g_writer(line);
    return true;
}

}  // namespace model
