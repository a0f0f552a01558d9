/*
 * Finds which external programs are installed: tar and 7-Zip through the archive tool checks, and
 * KindleGen by running it and reading its banner. The banner is cut down to valid UTF-8. The
 * version after the "V" on its "Amazon kindlegen" line is then taken and compared with 2.9 to mark
 * an old KindleGen.
 */
#include "gui/core/tool_probe.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/session.h"
#include "platform/subprocess.h"
#include "sources/archive_tools.h"

namespace gui {

namespace {

// The text without the bytes that are not UTF-8: a banner with a stray byte still reads.
std::string validUtf8(const std::string& bytes) {
    std::string out;
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length; a continuation byte or a byte of 0xF8 and above
        // gives 0 and is dropped.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            // 0xC0 and 0xC1 could only encode ASCII values in two bytes.
            if (len == 2) ok = c >= 0xC2;
            if (len == 3) ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            if (len == 4) ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90) && c <= 0xF4;
        }
        if (ok) {
            out.append(bytes, i, len);
            i += len;
        } else {
            // A bad byte is skipped on its own, so the next byte is tried as a fresh lead.
            ++i;
        }
    }
    return out;
}

}  // namespace

void probeArchiveTools(ToolReport& report) {
    report.tar = sources::archiveToolAvailable(sources::TAR);
    report.sevenzip = sources::archiveToolAvailable(sources::SEVENZIP);
}

void probeKindleGen(ToolReport& report, const std::filesystem::path& installPath,
                    std::chrono::milliseconds limit, std::stop_token stop) {
    // Reset first, so a failed, timed-out or stopped run reports no KindleGen.
    report.kindleGen = false;
    report.kindleGenOutdated = false;
    platform::makeOwnFileExecutable(installPath);
    try {
        platform::SubprocessSettings s;
        s.mergeStderr = true;
        s.timeout = limit;
        s.stop = stop;
        const platform::CompletedProcess r = platform::subprocess_run({"kindlegen", "-locale", "en"}, s);
        // Any nonzero exit counts as KindleGen being absent.
        if (r.status != 0) return;
        report.kindleGen = true;
        report.kindleGenOutdated = kindleGenOutdated(kindleGenVersion(validUtf8(r.out)));
    } catch (const std::exception&) {
        report.kindleGen = false;
    }
}

std::string kindleGenVersion(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Amazon kindlegen") == std::string::npos) continue;
        const auto v = line.find('V');
        // Only the first matching line counts; one without a "V" gives no version.
        if (v == std::string::npos) return {};
        const auto end = line.find_first_of(" \t\r", v + 1);
        return line.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
    }
    return {};
}

bool kindleGenOutdated(const std::string& version) {
    std::vector<long> parts;
    std::string part;
    std::istringstream in(version);
    while (std::getline(in, part, '.')) {
        // A part that is not plain digits, or too long for a long, makes the version unknown, and
        // unknown is never outdated.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts.push_back(std::stol(part));
    }
    if (parts.empty()) return false;
    const std::vector<long> floor = {2, 9};
    // Missing parts count as 0 and parts compare as numbers: "2" is 2.0 and outdated, "2.9" is
    // not, and "2.10" is newer.
    for (size_t i = 0; i < std::max(parts.size(), floor.size()); ++i) {
        const long a = i < parts.size() ? parts[i] : 0, b = i < floor.size() ? floor[i] : 0;
        if (a != b) return a < b;
    }
    return false;
}

}  // namespace gui
