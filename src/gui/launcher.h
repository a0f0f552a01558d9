#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gui {

enum class Platform { Linux, MacOS, Windows };

// The folders the launcher appends to the program search path, in order, so that
// KindleGen and the archive programs are found where their installers put them.
// `env` reads an environment variable ("" when unset).
std::vector<std::string> searchPathAdditions(Platform platform, bool packaged, const std::string& home,
                                             std::string (*env)(const char*));

// Extends PATH with searchPathAdditions for this platform and makes `programFolder`
// the working directory. A launcher running from a packaged image (an AppImage sets
// APPIMAGE) counts as packaged.
void modify_path(const std::filesystem::path& programFolder);

// Launch arguments made absolute against the folder the program was started in, so a
// relative path still names the same file after the working directory changed.
std::vector<std::string> absoluteArguments(const std::vector<std::string>& args,
                                           const std::filesystem::path& startFolder);

// The desktop after the launcher's checks: forwards `args` to a running window, or
// opens one and runs it. Returns the exit status.
int runDesktop(int& argc, char** argv, const std::filesystem::path& startFolder);

}  // namespace gui
