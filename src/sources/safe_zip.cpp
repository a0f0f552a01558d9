/*
 * Unpacks a ZIP archive with libzip in several passes over its member list. First, every member is
 * read to its end, so that damage or a CRC mismatch stops the job before anything is written. Then
 * names are normalised, refused or skipped and gathered as entries. Next, name parts that are too
 * long are shortened folder by folder and checked for collisions. Finally, each entry is resolved
 * against the canonical target and written. One buffer of kChunk bytes serves both the verifying
 * and the writing, and the stop token is checked for each member in the verifying, listing and
 * writing loops.
 */
#include "sources/safe_zip.h"

#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/cancel.h"
#include "platform/text.h"
#include "sources/comic_archive.h"

namespace fs = std::filesystem;

namespace sources {

namespace {

// The archive is opened read-only, so it is closed with zip_discard, which writes nothing back.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The read buffer is 262144 bytes, shared by every member read.
constexpr size_t kChunk = 1 << 18;

// Member names may come in any encoding, so the name is made valid UTF-8 before it goes into the
// error.
[[noreturn]] void refuse(ArchiveProblem problem, const std::string& member) {
    throw ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR, problem,
                       platform::toValidUtf8(member));
}

std::string memberName(zip_t* z, zip_uint64_t i) {
    // ZIP_FL_ENC_GUESS lets libzip guess the encoding of names that are not flagged as UTF-8. A
    // null name means the central directory cannot be read.
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_GUESS);
    if (!name) throw BadZipFile("The archive's member list cannot be read.");
    return name;
}

ZipFileHandle openMember(zip_t* z, zip_uint64_t i, const std::string& name) {
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (!f) throw BadZipFile("The member " + name + " cannot be read: " + zip_strerror(z));
    return ZipFileHandle(f);
}

// Reads a member to its end; libzip compares the CRC when the end is reached.
void verifyMember(zip_t* z, zip_uint64_t i, std::vector<char>& buffer) {
    const std::string name = memberName(z, i);
    ZipFileHandle f = openMember(z, i, name);
    for (;;) {
        zip_int64_t got = zip_fread(f.get(), buffer.data(), buffer.size());
        if (got == 0) return;
        // CRC and decompression failures record the member as damagedMember. Other read errors
        // leave damagedMember empty.
        if (got < 0) {
            zip_error_t* err = zip_file_get_error(f.get());
            const int code = zip_error_code_zip(err);
            if (code == ZIP_ER_CRC) throw BadZipFile("CRC check failed for " + name, name);
            if (code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA)
                throw BadZipFile("The member " + name + " cannot be read: " + zip_error_strerror(err), name);
            throw BadZipFile("The member " + name + " cannot be read: " + zip_error_strerror(err));
        }
    }
}

// Matched against any single path component, so a whole "__MACOSX/..." tree is skipped. Only
// "thumbs.db" ignores case.
bool isClutter(const std::string& component) {
    return component == "__MACOSX" || component == ".DS_Store" || platform::toLower(component) == "thumbs.db";
}

bool isSymlink(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // If the attributes cannot be read, the member is treated as not being a link.
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return false;
    // The upper half of the attributes holds a Unix mode. The member is a link when its file-type
    // bits equal the link type.
    const zip_uint32_t mode = attributes >> 16;
    return (mode & 0170000u) == 0120000u;
}

// Names of one folder within `limit` bytes (those that change, old to new). Names longer
// than that lose a run from their middle, replaced by an ellipsis; their beginning and
// their end (where page numbers usually are) and their extension stay, and cuts fall
// between characters. The run is the same for every name of the folder that is long
// enough to lose it, so that names sharing a beginning keep their order.
std::map<std::string, std::string> shortenedNames(const std::set<std::string>& names, std::size_t limit) {
    // The ellipsis is three bytes, and those three bytes count toward the limit.
    static const std::string ellipsis = "\xE2\x80\xA6";
    const std::size_t kLongestExtension = 16;
    // Returns the stem's length. A dot at position 0, as in ".hidden", or an extension over 16
    // bytes counts as no extension. For example, "a.jpg" gives 1.
    const auto split = [&](const std::string& name) {
        const auto dot = name.rfind('.');
        const std::size_t ext = dot != std::string::npos && dot > 0 && name.size() - dot <= kLongestExtension
                                    ? name.size() - dot
                                    : 0;
        return name.size() - ext;  // the stem's length
    };
    std::size_t drop = 0;
    for (const auto& name : names)
        if (name.size() > limit) drop = std::max(drop, name.size() - limit + ellipsis.size());
    std::map<std::string, std::string> renamed;
    if (drop == 0) return renamed;
    // With a limit of 255, head is (255 − 16 − 3) / 2 = 118. Every cut starts there, so the first
    // 118 bytes of each name stay.
    const std::size_t head = (limit - kLongestExtension - ellipsis.size()) / 2;
    for (const auto& name : names) {
        const std::size_t stem = split(name);
        std::size_t cut = drop;
        // The stem is too short to lose the shared run after head. A name within the limit stays
        // as it is. A longer one gets just the cut it needs. For example, with drop 548 set by an
        // 800-byte name, a 300-byte name is cut by 48.
        if (stem <= head + cut) {
            if (name.size() <= limit) continue;
            cut = name.size() - limit + ellipsis.size();  // a long name too short for the shared cut
        }
        const auto continuation = [&](std::size_t at) {
            // A UTF-8 continuation byte has the form 10xxxxxx. Only bytes inside the stem are
            // checked, so the extension is never cut into.
            return at < stem && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
        };
        // from moves back and to moves forward off continuation bytes, so a multibyte character is
        // removed whole. The cut can grow by a few bytes. With the 300-byte example, bytes 118–165
        // become the ellipsis, giving 255 bytes.
        std::size_t from = head, to = head + cut;
        while (from > 0 && continuation(from)) --from;
        while (to < stem && continuation(to)) ++to;
        renamed[name] = name.substr(0, from) + ellipsis + name.substr(to);
    }
    return renamed;
}

// Both paths are absolute and normalised.
bool isInside(const fs::path& root, const fs::path& candidate) {
    // Compares component by component, so "/a/bc" is not inside "/a/b", as a plain string prefix
    // test would claim.
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c)
        if (c == candidate.end() || *r != *c) return false;
    return true;
}

void writeMember(zip_t* z, zip_uint64_t i, const std::string& name, const fs::path& dest,
                 std::vector<char>& buffer) {
    std::error_code ec;
    // Entries can come without their folder entries, so the parents are created here.
    fs::create_directories(dest.parent_path(), ec);
    if (ec)
        throw std::runtime_error("Could not create the folder for " + name +
                                 " from the archive: " + ec.message() + ".");
    ZipFileHandle f = openMember(z, i, name);
    // trunc overwrites a file left by an earlier member of the same name.
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("Could not write " + name + " from the archive: " + std::strerror(errno) +
                                 ".");
    for (;;) {
        zip_int64_t got = zip_fread(f.get(), buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0)
            throw BadZipFile("The member " + name + " cannot be read: " + zip_file_strerror(f.get()));
        out.write(buffer.data(), static_cast<std::streamsize>(got));
        if (!out)
            throw std::runtime_error("Could not write " + name +
                                     " from the archive: " + std::strerror(errno) + ".");
    }
    // Closing flushes the stream, so a write error that shows only at the flush is still caught.
    out.close();
    if (!out)
        throw std::runtime_error("Could not write " + name + " from the archive: " + std::strerror(errno) +
                                 ".");
}

}  // namespace

void safeZipExtract(const fs::path& zipPath, const fs::path& target, std::stop_token stop, LongNames longNames) {
    // canonical fails when the target does not exist. It also resolves links in the target's own
    // path, so later comparisons with weakly_canonical destinations line up.
    const fs::path root = fs::canonical(fs::absolute(target));

    int error = 0;
    ZipHandle z(zip_open(zipPath.c_str(), ZIP_RDONLY, &error));
    // zip_open reports only an error code, which is turned into libzip's message for BadZipFile.
    if (!z) {
        zip_error_t err;
        zip_error_init_with_code(&err, error);
        std::string reason = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw BadZipFile("The file is not a readable ZIP archive: " + reason);
    }
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    if (count < 0) throw BadZipFile("The archive's member list cannot be read.");

    // First pass: every member is read through, so nothing is written from an archive with a
    // damaged member.
    std::vector<char> buffer(kChunk);
    for (zip_int64_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        verifyMember(z.get(), static_cast<zip_uint64_t>(i), buffer);
    }

    struct Entry {
        zip_uint64_t index;
        std::string name;
        std::vector<std::string> components;
        bool isDirectory;
    };
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        const auto index = static_cast<zip_uint64_t>(i);
        // Backslashes count as separators, so a ".." hidden as "a\..\b" is still caught.
        const std::string name = platform::replaceAll(memberName(z.get(), index), "\\", "/");

        // Absolute names and ".." parts are refused, and empty parts from "a//b" or a trailing "/"
        // are dropped. Refusals in this loop come before anything is written.
        if (!name.empty() && name.front() == '/') refuse(ArchiveProblem::outside, name);
        std::vector<std::string> components;
        for (auto& part : platform::split(name, "/")) {
            if (part == "..") refuse(ArchiveProblem::outside, name);
            if (!part.empty()) components.push_back(part);
        }

        bool clutter = false;
        for (auto& part : components) clutter = clutter || isClutter(part);
        if (clutter) continue;

        if (isSymlink(z.get(), index)) refuse(ArchiveProblem::link, name);
        // A folder entry is known by its trailing slash, checked after backslashes were turned
        // into slashes.
        entries.push_back({index, name, std::move(components), !name.empty() && name.back() == '/'});
    }

    // Names longer than the file system takes are shortened, each part of a path alike,
    // folder by folder; two members must not end up under one name.
    const long nameMax = ::pathconf(root.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 when the limit is unknown, and then 255 bytes is assumed.
    const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255;
    std::size_t depth = 0;
    for (const Entry& entry : entries) {
        depth = std::max(depth, entry.components.size());
        for (const std::string& part : entry.components) {
            // With LongNames::refuse, the first part over the limit throws. With shorten, this
            // loop only measures the deepest path.
            if (part.size() <= limit || longNames == LongNames::shorten) continue;
            throw std::runtime_error("The archive member \"" + platform::toValidUtf8(entry.name) +
                                     "\" has a name longer than the " + std::to_string(limit) +
                                     " bytes this file system allows, and a book's documents refer to their "
                                     "files by name: shorten it in the archive and try again.");
        }
    }
    // The unshortened parts are kept, so the collision check can tell whether two written paths
    // came from different originals.
    std::vector<std::vector<std::string>> originals;
    for (const Entry& entry : entries) originals.push_back(entry.components);
    // Builds the folder key from parts that earlier levels may already have shortened. Siblings
    // are therefore grouped under the names their folder will really have.
    const auto parentOf = [](const Entry& entry, std::size_t level) {
        std::string parent;
        for (std::size_t k = 0; k < level; ++k) parent += entry.components[k] + "/";
        return parent;
    };
    // Works from the top level down. Each folder's children are shortened together, so the shared
    // cut keeps their order.
    for (std::size_t level = 0; level < depth; ++level) {
        std::map<std::string, std::set<std::string>> siblings;
        for (const Entry& entry : entries)
            if (entry.components.size() > level) siblings[parentOf(entry, level)].insert(entry.components[level]);
        std::map<std::string, std::map<std::string, std::string>> renamed;
        for (const auto& [parent, names] : siblings) renamed[parent] = shortenedNames(names, limit);
        for (Entry& entry : entries) {
            if (entry.components.size() <= level) continue;
            const auto& folder = renamed[parentOf(entry, level)];
            if (auto it = folder.find(entry.components[level]); it != folder.end()) entry.components[level] = it->second;
        }
    }
    // Every prefix of every written path is recorded with its original. For example, if "Long…A/x"
    // and "Long…B/x" both become "Long…/x", the second differs from the first in its original and
    // throws. Members repeating one original name do not throw.
    std::map<std::string, std::pair<std::string, std::string>> placed;  // written path -> (member path, member)
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string written, original;
        for (std::size_t k = 0; k < entries[i].components.size(); ++k) {
            original += (k ? "/" : "") + originals[i][k];
            written += (k ? "/" : "") + entries[i].components[k];
            auto [at, added] = placed.emplace(written, std::make_pair(original, entries[i].name));
            if (!added && at->second.first != original)
                throw std::runtime_error("The archive members \"" + platform::toValidUtf8(at->second.second) +
                                         "\" and \"" + platform::toValidUtf8(entries[i].name) +
                                         "\" would be written under one name, since names longer than " +
                                         std::to_string(limit) + " bytes are shortened to fit the file system: " +
                                         "shorten their names in the archive and try again.");
        }
    }

    for (const Entry& entry : entries) {
        platform::throwIfStopped(stop);
        fs::path dest = root;
        for (auto& part : entry.components) dest /= part;
        std::error_code ec;
        // weakly_canonical follows links already on disk under the target, so a path through such
        // a link is judged by where it really leads.
        dest = fs::weakly_canonical(dest, ec);
        if (ec)
            throw std::runtime_error("The archive member \"" + platform::toValidUtf8(entry.name) +
                                     "\" cannot be extracted: " + ec.message() + ".");
        if (!isInside(root, dest)) refuse(ArchiveProblem::outside, entry.name);

        // A folder entry only creates its folder. Files create their own parents in writeMember.
        if (entry.isDirectory) {
            fs::create_directories(dest, ec);
            if (ec)
                throw std::runtime_error("Could not create the folder " + entry.name +
                                         " from the archive: " + ec.message() + ".");
            continue;
        }
        writeMember(z.get(), entry.index, entry.name, dest, buffer);
    }
}

}  // namespace sources
