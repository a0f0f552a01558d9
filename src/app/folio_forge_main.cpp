#include <QLibraryInfo>
#include <QVersionNumber>
#include <filesystem>
#include <system_error>

#include "app/startup.h"
#include "gui/launcher.h"
#include "platform/memory.h"
#include "platform/session.h"

namespace fs = std::filesystem;

namespace {

// The desktop entry point: checks what the window needs, then forwards to a running
// window or opens one.
int start(int& argc, char** argv, const fs::path& startFolder) {
    const bool qtRecent = QLibraryInfo::version() >= QVersionNumber(6, 0, 0);
    if (!app::dependencyCheck(3, {{"Qt 6.0.0", qtRecent}})) return 1;
    platform::setEnvironment("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    return gui::runDesktop(argc, argv, startFolder);
}

fs::path programFolder(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) self = fs::absolute(argv0, ec);
    return self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepPageBuffersForReuse();
    // Relative paths on the command line name files of the folder the program was
    // started in; that folder is remembered before the working directory changes.
    std::error_code ec;
    const fs::path startFolder = fs::current_path(ec);
    gui::modify_path(programFolder(argv[0]));
    return start(argc, argv, startFolder);
}
