#include "sources/comic_archive.h"

#include <cctype>
#include <pugixml.hpp>
#include <vector>

#include "model/errors.h"
#include "model/page_files.h"
#include "platform/subprocess.h"
#include "platform/text.h"
#include "sources/safe_zip.h"

namespace fs = std::filesystem;

namespace sources {

namespace {

// A single page is not an archive.
using model::isPageExtension;

struct Extractor {
    std::vector<std::string> (*command)(const std::string& archive, const std::string& target);
};

// The order in which the external programs are tried on this platform.
std::vector<Extractor> extractors() {
#if defined(__APPLE__)
    return {{commands::unarExtract}, {commands::sevenZipExtract}, {commands::tarExtract}};
#elif defined(_WIN32)
    return {{commands::sevenZipExtract}, {commands::tarExtract}};
#else
    return {{commands::sevenZipExtract}, {commands::tarExtract}, {commands::unrarExtract}};
#endif
}

std::vector<std::vector<std::string>> listers(const std::string& archive) {
#if defined(__linux__)
    return {commands::sevenZipList(archive), commands::unrarList(archive)};
#else
    return {commands::sevenZipList(archive)};
#endif
}

// The external programs keep members inside the target, but they do create symbolic
// links, which could point anywhere; the safe ZIP extraction refuses those too.
bool holdsSymlink(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->is_symlink(sec)) return true;
    }
    return false;
}

}  // namespace

ComicArchive::ComicArchive(fs::path filepath) : filepath_(std::move(filepath)) {
    std::error_code ec;
    if (!fs::is_regular_file(filepath_, ec))
        throw ArchiveError(std::errc::no_such_file_or_directory, "File not found.");
    fs::path parent = filepath_.parent_path();
    dirname_ = parent.empty() ? fs::current_path() : fs::absolute(parent);
    basename_ = filepath_.filename().string();
}

const std::string& ComicArchive::type() {
    if (type_) return *type_;
    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    for (const auto& command : listers(basename_)) {
        platform::CompletedProcess result;
        try {
            result = platform::subprocess_run(command, settings);
        } catch (const platform::ProgramNotFound&) {
            continue;
        }
        if (result.status != 0) continue;
        for (const auto& line : platform::split(result.out, "\n")) {
            if (!platform::contains(line, "Type =")) continue;
            size_t at = line.find(" = ");
            std::string value = at == std::string::npos ? std::string() : line.substr(at + 3);
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
            type_ = platform::toUpper(value);
            return *type_;
        }
    }
    throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR);
}

fs::path ComicArchive::extract(const fs::path& targetdir) {
    std::error_code ec;
    if (!fs::is_directory(targetdir, ec))
        throw ArchiveError(std::errc::no_such_file_or_directory, "Target directory doesn't exist.");
    const std::string extension = platform::toLower(filepath_.extension().string());
    if (isPageExtension(extension))
        throw model::UserWarning("Put the page images into a folder, then drop that folder into the Forge.");

    if (extension == ".cbz" || extension == ".zip" || extension == ".epub") {
        try {
            safeZipExtract(filepath_, targetdir);
            return targetdir;
        } catch (const BadZipFile&) {
            // Not a ZIP we can read (for example a RAR or 7z renamed, or damaged):
            // the external programs get their turn.
        }
    }

    const std::string target = fs::absolute(targetdir).string();
    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    bool missing = false;
    for (const auto& extractor : extractors()) {
        platform::CompletedProcess result;
        try {
            result = platform::subprocess_run(extractor.command(basename_, target), settings);
        } catch (const platform::ProgramNotFound&) {
            missing = true;
            continue;
        }
        if (result.status != 0) continue;
        if (holdsSymlink(targetdir)) throw ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR);
        return targetdir;
    }
    if (missing) throw ArchiveError(std::errc::no_such_file_or_directory, INSTALL_7ZIP);
    throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR);
}

void ComicArchive::addFile(const fs::path& sourcefile) {
    const std::string& kind = type();
    if (kind == "RAR" || kind == "RAR5") throw NotSupported("Files cannot be added to RAR archives.");
    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    settings.mergeStderr = true;
    platform::CompletedProcess result;
    try {
        result = platform::subprocess_run(commands::sevenZipAdd(basename_, fs::absolute(sourcefile).string()),
                                          settings);
    } catch (const platform::ProgramNotFound&) {
        throw ArchiveError(std::errc::no_such_file_or_directory, INSTALL_7ZIP);
    }
    if (result.status != 0) throw ArchiveError(std::errc::io_error, "Failed to add the file.");
}

std::unique_ptr<pugi::xml_document> ComicArchive::extractMetadata() {
    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    settings.mergeStderr = true;
    platform::CompletedProcess result;
    try {
        result = platform::subprocess_run(commands::sevenZipReadComicInfo(basename_), settings);
    } catch (const platform::ProgramNotFound&) {
        throw ArchiveError(std::errc::no_such_file_or_directory, INSTALL_7ZIP);
    }
    if (result.status != 0) throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR);
    auto doc = std::make_unique<pugi::xml_document>();
    if (!doc->load_buffer(result.out.data(), result.out.size())) return nullptr;
    return doc;
}

}  // namespace sources
