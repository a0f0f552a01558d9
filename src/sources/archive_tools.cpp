#include "sources/archive_tools.h"

#include <algorithm>
#include <system_error>

#include "platform/subprocess.h"

namespace sources {

namespace {

// Any fixed value will do: it only has to be present so that the programs never wait
// for someone to type a password.
const std::string kDummyPassword = "1";

// A program that does not end within this on its own is of no use to a conversion.
constexpr std::chrono::seconds kProbeLimit{10};

bool canStart(const std::string& program) {
    try {
        platform::SubprocessSettings settings;
        settings.timeout = kProbeLimit;
        platform::subprocess_run({program}, settings);
        return true;
    } catch (const platform::TimedOut&) {
        return false;
    } catch (const platform::ProgramNotFound&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

const std::vector<std::string>& available_archive_tools() {
    static const std::vector<std::string> tools = [] {
        std::vector<std::string> found;
        for (const auto& program : {TAR, SEVENZIP, UNAR, UNRAR})
            if (canStart(program)) found.push_back(program);
        return found;
    }();
    return tools;
}

bool archiveToolAvailable(const std::string& program) {
    const auto& tools = available_archive_tools();
    return std::find(tools.begin(), tools.end(), program) != tools.end();
}

namespace commands {

std::vector<std::string> sevenZipList(const std::string& archive) {
    return {SEVENZIP, "l", "-y", "-p" + kDummyPassword, archive};
}

std::vector<std::string> unrarList(const std::string& archive) {
    return {UNRAR, "l", "-y", "-p" + kDummyPassword, archive};
}

std::vector<std::string> tarExtract(const std::string& archive, const std::string& target) {
    // tar reads a passphrase from the terminal itself for encrypted members, even with
    // standard input closed; a dummy passphrase makes it fail instead of waiting.
    return {TAR,         "--exclude", "__MACOSX",  "--exclude",    ".DS_Store",    "--exclude",
            "thumbs.db", "--exclude", "Thumbs.db", "--passphrase", kDummyPassword, "-xf",
            archive,     "-C",        target};
}

std::vector<std::string> sevenZipExtract(const std::string& archive, const std::string& target) {
    return {SEVENZIP,        "x",           "-y",   "-xr!__MACOSX", "-xr!.DS_Store", "-xr!thumbs.db",
            "-xr!Thumbs.db", "-o" + target, archive};
}

std::vector<std::string> unarExtract(const std::string& archive, const std::string& target) {
    return {UNAR, archive, "-D", "-f", "-o", target};
}

std::vector<std::string> unrarExtract(const std::string& archive, const std::string& target) {
    return {UNRAR, "x", "-y", "-x__MACOSX", "-x.DS_Store", "-xthumbs.db", "-xThumbs.db", archive, target};
}

std::vector<std::string> sevenZipReadComicInfo(const std::string& archive) {
    return {SEVENZIP, "x", "-y", "-so", archive, "ComicInfo.xml"};
}

std::vector<std::string> sevenZipAdd(const std::string& archive, const std::string& file) {
    return {SEVENZIP, "a", "-y", archive, file};
}

std::vector<std::string> sevenZipStoreAll(const std::string& zipPath) {
    return {SEVENZIP, "a", "-mx0", "-tzip", zipPath, "*"};
}

std::vector<std::string> sevenZipRename(const std::string& zipPath, const std::string& from,
                                        const std::string& to) {
    return {SEVENZIP, "rn", zipPath, from, to};
}

}  // namespace commands

}  // namespace sources
