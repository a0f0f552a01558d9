#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

namespace gui {

// What the window learns about the external programs when it starts (and again before
// a MOBI run while KindleGen is missing). Slow: it starts programs, so it runs on a
// worker, each program within a time limit.
struct ToolReport {
    bool tar = false;
    bool sevenzip = false;
    bool kindleGen = false;
    bool kindleGenOutdated = false;  // found, with a version below 2.9
};

// How long a program may take to answer a probe before it counts as missing.
inline constexpr std::chrono::seconds kProbeLimit{15};

// The archive programs the archive layer can use.
void probeArchiveTools(ToolReport& report);

// Runs KindleGen as "kindlegen -locale en" and reads its version. Outside Windows, the
// file at `installPath` is made executable first when it is a regular file of this
// user. A KindleGen that cannot be started, fails or does not answer within `limit`
// counts as missing; a stop ends the probe the same way.
void probeKindleGen(ToolReport& report, const std::filesystem::path& installPath,
                    std::chrono::milliseconds limit = kProbeLimit, std::stop_token stop = {});

// The version in KindleGen's banner: the text after the first "V" of the first line that
// holds "Amazon kindlegen", up to the next blank; empty without such a line.
std::string kindleGenVersion(const std::string& output);
// True for a dotted version below 2.9; a version that is not a dotted number is not
// called outdated.
bool kindleGenOutdated(const std::string& version);

}  // namespace gui
