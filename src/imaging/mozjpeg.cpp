#include "imaging/mozjpeg.h"

#include <stdexcept>
#include <system_error>

#include "platform/subprocess.h"

namespace imaging {

namespace fs = std::filesystem;

std::optional<fs::path> mozjpegTool() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / kMozjpegTool;
        if (fs::is_regular_file(beside, ec)) return beside;
#ifdef FF_LIBEXEC_FROM_BIN
        // Installed, the tool is a helper of ours in the private program folder, not a
        // command of its own on the search path.
        fs::path helper = (self.parent_path() / FF_LIBEXEC_FROM_BIN / kMozjpegTool).lexically_normal();
        if (fs::is_regular_file(helper, ec)) return helper;
#endif
    }
    if (platform::programAvailable(kMozjpegTool)) return fs::path(kMozjpegTool);
    return std::nullopt;
}

std::string mozjpegOptimize(const std::string& jpeg) {
    auto tool = mozjpegTool();
    if (!tool) throw std::runtime_error("mozjpeg's jpegtran (" + std::string(kMozjpegTool) + ") is not installed.");
    platform::SubprocessSettings s;
    s.stdinData = jpeg;
    // jpegtran writes output even for a damaged input, so only a clean exit counts.
    auto r = platform::subprocess_run({tool->string(), "-copy", "none", "-optimize"}, s);
    if (r.status != 0 || r.out.size() < 4)
        throw std::runtime_error("mozjpeg's jpegtran failed (exit status " + std::to_string(r.status) + ").");
    return r.out;
}

}  // namespace imaging
