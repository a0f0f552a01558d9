#include "platform/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

fs::path systemTempDir() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    if (ec) return "/tmp";
    return p;
}

fs::path makeTempDir(const std::string& prefix, const fs::path& parent) {
    fs::path base = parent.empty() ? systemTempDir() : parent;
    std::string templ = (base / (prefix + "XXXXXXXX")).string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::system_error(errno, std::generic_category(), "Cannot create a temporary folder in " + base.string());
    return fs::path(buf.data());
}

void removeTreeQuietly(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace platform
