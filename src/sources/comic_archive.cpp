#include "sources/comic_archive.h"

#include <sys/stat.h>
#include <zip.h>
#include <cctype>
#include <optional>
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
// tree, and none of them may reach outside it. Returns the first such entry (relative
// to the folder), or nothing when the tree holds only plain entries.
std::optional<std::string> firstSpecialEntry(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) return std::string();
        const std::string name = it->path().lexically_relative(folder).generic_string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return name;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return name;
    }
    if (ec) return std::string();
    return std::nullopt;
}

// What an archive program said about damaged data: the member concerned when it names
// one, else its own words. Programs also fail on archives they do not know or cannot
// decompress (7-Zip and compressed RAR); only damage counts here, so that another
// program may still get its turn.
struct DamageReport {
    std::string member;
    std::string words;
    bool found() const { return !member.empty() || !words.empty(); }
};

std::string trimmed(std::string text) {
    const auto b = text.find_first_not_of(" \t\r\n");
    const auto e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// A member that an archive program refused to write because of where it would land (a
// path climbing out of the folder, a member through a link): the archive is refused
// outright, whatever another program might make of it.
std::optional<ArchiveError> unsafeMemberIn(const platform::CompletedProcess& result) {
    for (const std::string* text : {&result.err, &result.out}) {
        for (const std::string& raw : platform::split(*text, "\n")) {
            const std::string line = trimmed(raw);
            // bsdtar: "link/pwn.txt: Cannot extract through symlink link/pwn.txt",
            // "../up.jpg: Path contains '..'".
            const auto at = line.find(": ");
            if (at == std::string::npos) continue;
            // 7-Zip names the member last: "ERROR: Dangerous link path was ignored : link".
            const auto last = line.rfind(" : ");
            const std::string member = platform::toValidUtf8(
                platform::startsWith(line, "ERROR: ") && last != std::string::npos ? line.substr(last + 3)
                                                                                   : line.substr(0, at));
            if (platform::contains(line, "through symlink"))
                return ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR,
                                    ArchiveProblem::link, member);
            if (platform::contains(line, "Path contains '..'") || platform::contains(line, "Dangerous"))
                return ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR,
                                    ArchiveProblem::outside, member);
        }
    }
    return std::nullopt;
}

// The program does not know the file's kind (rather than finding it damaged).
bool unrecognised(const platform::CompletedProcess& result) {
    const std::string text = platform::toLower(result.err + "\n" + result.out);
    for (const char* words : {"cannot open the file as archive", "can not open the file as archive",
                              "unrecognized archive format", "is not rar archive", "not a rar archive"})
        if (platform::contains(text, words)) return true;
    return false;
}

DamageReport damageIn(const std::string& program, const platform::CompletedProcess& result) {
    static const char* const kDamage[] = {
        "Headers Error", "CRC Failed", "Data Error", "Unexpected end", "Damaged",        "bad CRC",
        "Truncated",     "truncated",  "corrupt",    "checksum error", "Checksum error", "Unexpected EOF"};
    DamageReport report;
    // A program that succeeded may list member names on standard output; only its
    // error output counts then.
    for (const std::string* text : {&result.err, &result.out}) {
        if (text == &result.out && result.status == 0) continue;
        for (const std::string& raw : platform::split(*text, "\n")) {
            const std::string line = trimmed(raw);
            // An encrypted member fails its check with a wrong password: not damage.
            if (platform::contains(platform::toLower(line), "password")) continue;
            bool damage = false;
            for (const char* word : kDamage) damage = damage || platform::contains(line, word);
            if (!damage) continue;
            // 7-Zip: "ERROR: CRC Failed : page.jpg", "ERROR: Data Error : page.jpg".
            if (const auto at = line.rfind(" : ");
                platform::startsWith(line, "ERROR: ") && at != std::string::npos) {
                report.member = trimmed(line.substr(at + 3));
                return report;
            }
            // bsdtar: "page.jpg: ZIP bad CRC: ..."
            if (const auto at = line.find(": "); platform::contains(line, "bad CRC") &&
                                                 at != std::string::npos &&
                                                 !platform::startsWith(line, program + ":")) {
                report.member = line.substr(0, at);
                return report;
            }
            std::string words = line;
            if (platform::startsWith(words, program + ": ")) words = words.substr(program.size() + 2);
            if (report.words.empty()) report.words = program + ": " + platform::toValidUtf8(words);
        }
    }
    return report;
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
        if (const auto special = firstSpecialEntry(folder_))
            throw ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR, ArchiveProblem::link,
                               platform::toValidUtf8(*special));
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

// The file names of a ZIP's central directory, or nothing when it cannot be read.
static std::optional<std::vector<std::string>> zipMemberNames(const fs::path& path) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) return std::nullopt;
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) {
            zip_discard(z);
            return std::nullopt;
        }
        const std::string member = platform::replaceAll(name, "\\", "/");
        if (!member.empty() && member.back() != '/') names.push_back(member);
    }
    zip_discard(z);
    if (count < 0) return std::nullopt;
    return names;
}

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

    DamageReport damage;
    if (extension == ".cbz" || extension == ".zip" || extension == ".epub") {
        try {
            Attempt attempt(target);
            // An EPUB's pages are found through the names its documents use.
            safeZipExtract(filepath_, attempt.folder(), stop,
                           extension == ".epub" ? LongNames::refuse : LongNames::shorten);
            attempt.commit(target);
            return targetdir;
        } catch (const BadZipFile& e) {
            // Not a ZIP we can read (for example a RAR or 7z renamed, or damaged):
            // the external programs get their turn.
            damage.member = platform::toValidUtf8(e.damagedMember);
        }
    }

    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    settings.stop = stop;
    bool missing = false;
    // No program that ran knew the file's kind.
    bool unrecognisedByAll = !damage.found();
    for (const auto& extractor : extractors()) {
        Attempt attempt(target);
        platform::CompletedProcess result;
        const auto command = extractor.command(nameForTools(), attempt.folder().string());
        try {
            result = platform::subprocess_run(command, settings);
        } catch (const platform::ProgramNotFound&) {
            missing = true;
            continue;
        }
        if (auto unsafe = unsafeMemberIn(result)) throw *unsafe;
        unrecognisedByAll = unrecognisedByAll && unrecognised(result);
        // A program that reports damaged data has not unpacked every member, whatever
        // its exit status says (bsdtar skips a damaged tar header and ends with 0).
        const DamageReport report = damageIn(command.front(), result);
        if (result.status == 0 && !report.found()) {
            attempt.commit(target);
            return targetdir;
        }
        if (!damage.found()) damage = report;
    }
    if (damage.found()) {
        if (!damage.member.empty())
            throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR, ArchiveProblem::damaged, damage.member)
                .aboutMember();
        throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR, ArchiveProblem::damaged, damage.words);
    }
    if (missing) throw ArchiveError(std::errc::no_such_file_or_directory, INSTALL_7ZIP);
    throw ArchiveError(std::errc::io_error, EXTRACTION_ERROR,
                       unrecognisedByAll ? ArchiveProblem::notAnArchive : ArchiveProblem::unknown);
}

std::string archiveFailureSentence(const fs::path& archive, const ArchiveError& error) {
    const std::string name = platform::toValidUtf8(archive.filename().string());
    const std::string member = "\"" + error.detail() + "\"";
    switch (error.problem()) {
        case ArchiveProblem::outside:
            return name + ": the member " + member +
                   " would land outside the folder it is unpacked into. The Forge could not open this "
                   "archive; do not extract it by hand.";
        case ArchiveProblem::link:
            return name + ": the member " + member +
                   " is a link or a special file, or lies behind one, which could reach files outside the "
                   "book. The Forge could not open this archive; do not extract it by hand.";
        case ArchiveProblem::damaged:
            return name +
                   (error.namesMember() ? ": the member " + member + " is damaged"
                                        : " is damaged (" + error.detail() + ")") +
                   ", so pages in it would be lost. " + EXTRACTION_ERROR;
        case ArchiveProblem::notAnArchive:
            return name +
                   " is not an archive of a known kind (ZIP, RAR, 7Z or TAR): the Forge could not open it.";
        case ArchiveProblem::unknown:
            break;
    }
    if (error.what() == EXTRACTION_ERROR)
        return name + " could not be unpacked by any archive program (it may be damaged or encrypted). " +
               EXTRACTION_ERROR;
    return name + ": " + error.what();
}

std::optional<std::vector<std::string>> ComicArchive::memberIndex(std::stop_token stop) {
    const std::string extension = platform::toLower(filepath_.extension().string());
    if (extension == ".cbz" || extension == ".zip" || extension == ".epub") {
        if (auto names = zipMemberNames(filepath_)) return names;
    }
    platform::SubprocessSettings settings;
    settings.cwd = dirname_;
    settings.stop = stop;
    platform::CompletedProcess result;
    try {
        auto command = commands::sevenZipList(nameForTools());
        command.insert(command.begin() + 2, "-slt");
        result = platform::subprocess_run(command, settings);
    } catch (const platform::ProgramNotFound&) {
        return std::nullopt;
    }
    // A listing that reports errors lists only what could be read.
    if (result.status != 0 || !result.err.empty() || platform::contains(result.out, "Errors:") ||
        platform::contains(result.out, "ERRORS:"))
        return std::nullopt;
    std::vector<std::string> names;
    bool inMembers = false;
    std::string path;
    bool folder = false;
    const auto flush = [&] {
        if (!path.empty() && !folder) names.push_back(platform::replaceAll(path, "\\", "/"));
        path.clear();
        folder = false;
    };
    for (const std::string& raw : platform::split(result.out, "\n")) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inMembers) {
            inMembers = line == "----------";
            continue;
        }
        if (platform::startsWith(line, "Path = ")) {
            flush();
            path = line.substr(7);
        } else if (line == "Folder = +" || (platform::startsWith(line, "Attributes = D"))) {
            folder = true;
        }
    }
    flush();
    if (!inMembers) return std::nullopt;
    return names;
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
