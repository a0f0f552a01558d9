#include "model/console.h"

#include <mutex>

namespace model {

namespace {
std::mutex g_mutex;
LineWriter g_writer;
}  // namespace

void setConsole(LineWriter writer) {
    std::lock_guard lock(g_mutex);
    g_writer = std::move(writer);
}

void print(const std::string& line) {
    std::lock_guard lock(g_mutex);
    if (g_writer) g_writer(line);
}

}  // namespace model
