#include "sources/comic_archive.h"

#include <sys/stat.h>
#include <cctype>
#include <pugixml.hpp>
#include <vector>

#include "model/errors.h"
#include "model/page_files.h"
#include "platform/subprocess.h"
#include "platform/temp_dir.h"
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

// What an extraction may leave: folders and plain files of its own. A link, a file
// shared with another name (a hard link, which may be any file of the disk), a device, a
// pipe or a socket refuses the archive: later steps read and change every file of the
// tree, and none of them may reach outside it.
bool holdsOnlyPlainEntries(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) return false;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
    }
    return !ec;
}

// One extraction attempt: a fresh, empty folder inside the target that only this attempt
// writes into. A failed attempt's folder goes before the next program runs, so no program
// ever writes into a tree that another one populated (a link left by one could otherwise
// carry the next one's files anywhere).
class Attempt {
public:
    explicit Attempt(const fs::path& target) : folder_(platform::makeTempDir(".ozm-extract-", target)) {}
    ~Attempt() { platform::removeTreeQuietly(folder_); }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    const fs::path& folder() const { return folder_; }

    // Checks what the attempt left and moves it into the target.
    void commit(const fs::path& target) {
        if (!holdsOnlyPlainEntries(folder_))
            throw ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR);
        moveInto(folder_, target);
    }

private:
    static void moveInto(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(from)) {
            const fs::path dest = to / entry.path().filename();
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(entry.path())) &&
                fs::is_directory(fs::symlink_status(dest, ec))) {
                moveInto(entry.path(), dest);
                continue;
            }
            if (fs::exists(fs::symlink_status(dest, ec))) fs::remove_all(dest);
            fs::rename(entry.path(), dest);
        }
    }

    fs::path folder_;
};

}  // namespace

ComicArchive::ComicArchive(fs::path filepath) : filepath_(std::move(filepath)) {
    std::error_code ec;
    if (!fs::is_regular_file(filepath_, ec))
        throw ArchiveError(std::errc::no_such_file_or_directory, "File not found.");
    fs::path parent = filepath_.parent_path();
    dirname_ = parent.empty() ? fs::current_path() : fs::absolute(parent);
    basename_ = filepath_.filename().string();
}

std::string ComicArchive::nameForTools() const {
    // A name that begins with "-" would be read as a switch.
    return basename_.rfind('-', 0) == 0 ? "./" + basename_ : basename_;
}

const std::string& ComicArchive::type() {
    if (type_) return *type_;
    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    for (const auto& command : listers(nameForTools())) {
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

fs::path ComicArchive::extract(const fs::path& targetdir, std::stop_token stop) {
    std::error_code ec;
    if (!fs::is_directory(targetdir, ec))
        throw ArchiveError(std::errc::no_such_file_or_directory, "Target directory doesn't exist.");
    const std::string extension = platform::toLower(filepath_.extension().string());
    if (isPageExtension(extension))
        throw model::UserWarning("Put the page images into a folder, then drop that folder into the Forge.");
    const fs::path target = fs::canonical(fs::absolute(targetdir));

    if (extension == ".cbz" || extension == ".zip" || extension == ".epub") {
        try {
            Attempt attempt(target);
            // An EPUB's pages are found through the names its documents use.
            safeZipExtract(filepath_, attempt.folder(), stop,
                           extension == ".epub" ? LongNames::refuse : LongNames::shorten);
            attempt.commit(target);
            return targetdir;
        } catch (const BadZipFile&) {
            // Not a ZIP we can read (for example a RAR or 7z renamed, or damaged):
            // the external programs get their turn.
        }
    }

    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    settings.stop = stop;
    bool missing = false;
    for (const auto& extractor : extractors()) {
        Attempt attempt(target);
        platform::CompletedProcess result;
        try {
            result = platform::subprocess_run(extractor.command(nameForTools(), attempt.folder().string()),
                                              settings);
        } catch (const platform::ProgramNotFound&) {
            missing = true;
            continue;
        }
        if (result.status != 0) continue;
        attempt.commit(target);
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
        result = platform::subprocess_run(
            commands::sevenZipAdd(nameForTools(), fs::absolute(sourcefile).string()), settings);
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
        result = platform::subprocess_run(commands::sevenZipReadComicInfo(nameForTools()), settings);
    } catch (const platform::ProgramNotFound&) {
        throw ArchiveError(std::errc::no_such_file_or_directory, INSTALL_7ZIP);
    }
    if (result.status != 0) throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR);
    auto doc = std::make_unique<pugi::xml_document>();
    if (!doc->load_buffer(result.out.data(), result.out.size())) return nullptr;
    return doc;
}

}  // namespace sources
