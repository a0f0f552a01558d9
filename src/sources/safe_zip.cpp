#include "sources/safe_zip.h"

#include <zip.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cancel.h"
#include "platform/text.h"
#include "sources/comic_archive.h"

namespace fs = std::filesystem;

namespace sources {

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

constexpr size_t kChunk = 1 << 18;

[[noreturn]] void refuse() {
    throw ArchiveError(std::errc::operation_not_permitted, EXTRACTION_ERROR);
}

std::string memberName(zip_t* z, zip_uint64_t i) {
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
        if (got < 0) {
            zip_error_t* err = zip_file_get_error(f.get());
            if (zip_error_code_zip(err) == ZIP_ER_CRC) throw BadZipFile("CRC check failed for " + name);
            throw BadZipFile("The member " + name + " cannot be read: " + zip_error_strerror(err));
        }
    }
}

bool isClutter(const std::string& component) {
    return component == "__MACOSX" || component == ".DS_Store" || platform::toLower(component) == "thumbs.db";
}

bool isSymlink(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return false;
    const zip_uint32_t mode = attributes >> 16;
    return (mode & 0170000u) == 0120000u;
}

// Both paths are absolute and normalised.
bool isInside(const fs::path& root, const fs::path& candidate) {
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c)
        if (c == candidate.end() || *r != *c) return false;
    return true;
}

void writeMember(zip_t* z, zip_uint64_t i, const std::string& name, const fs::path& dest,
                 std::vector<char>& buffer) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec)
        throw std::runtime_error("Could not create the folder for " + name +
                                 " from the archive: " + ec.message() + ".");
    ZipFileHandle f = openMember(z, i, name);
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
    out.close();
    if (!out)
        throw std::runtime_error("Could not write " + name + " from the archive: " + std::strerror(errno) +
                                 ".");
}

}  // namespace

void safeZipExtract(const fs::path& zipPath, const fs::path& target, std::stop_token stop) {
    const fs::path root = fs::canonical(fs::absolute(target));

    int error = 0;
    ZipHandle z(zip_open(zipPath.c_str(), ZIP_RDONLY, &error));
    if (!z) {
        zip_error_t err;
        zip_error_init_with_code(&err, error);
        std::string reason = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw BadZipFile("The file is not a readable ZIP archive: " + reason);
    }
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    if (count < 0) throw BadZipFile("The archive's member list cannot be read.");

    std::vector<char> buffer(kChunk);
    for (zip_int64_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        verifyMember(z.get(), static_cast<zip_uint64_t>(i), buffer);
    }

    for (zip_int64_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = platform::replaceAll(memberName(z.get(), index), "\\", "/");

        if (!name.empty() && name.front() == '/') refuse();
        std::vector<std::string> components;
        for (auto& part : platform::split(name, "/")) {
            if (part == "..") refuse();
            if (!part.empty()) components.push_back(part);
        }

        bool clutter = false;
        for (auto& part : components) clutter = clutter || isClutter(part);
        if (clutter) continue;

        if (isSymlink(z.get(), index)) refuse();

        fs::path dest = root;
        for (auto& part : components) dest /= part;
        dest = fs::weakly_canonical(dest);
        if (!isInside(root, dest)) refuse();

        const bool isDirectory = !name.empty() && name.back() == '/';
        if (isDirectory) {
            std::error_code ec;
            fs::create_directories(dest, ec);
            if (ec)
                throw std::runtime_error("Could not create the folder " + name +
                                         " from the archive: " + ec.message() + ".");
            continue;
        }
        writeMember(z.get(), index, name, dest, buffer);
    }
}

}  // namespace sources
