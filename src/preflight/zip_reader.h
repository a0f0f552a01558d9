#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapped_file.h"

typedef struct zip zip_t;

namespace preflight {

// The most a scan reads of a text member (documents, style sheets, the mimetype), which
// is parsed into far larger structures than its bytes.
inline constexpr std::uint64_t kMaxTextReadBytes = 64ull * 1024 * 1024;
// Members recorded larger than this are read into an unlinked temporary file that is
// mapped, not into the process's memory.
inline constexpr std::uint64_t kInMemoryMemberBytes = 64ull * 1024 * 1024;

// The bytes of one member: in memory, or, for a large member, in a temporary file that
// is already unlinked (so it goes with the last handle) and mapped read-only.
class MemberBytes {
public:
    explicit MemberBytes(std::string data) : memory_(std::move(data)) {}
    // Takes over an open temporary file that holds the bytes.
    explicit MemberBytes(std::FILE* file);
    std::string_view view() const { return mapped_ ? mapped_->bytes() : std::string_view(memory_); }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string memory_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<platform::MappedFile> mapped_;  // released before the file closes
};

// Read-only view of a ZIP file for the scans. Reads never trust the sizes the archive
// records: data longer or shorter than recorded counts as damage, and nothing larger
// than a cap is read into memory.
class ZipReader {
public:
    struct Entry {
        std::string name;
        std::uint64_t size = 0;  // as recorded
        bool compressed = false;
        bool encrypted = false;
        bool folder = false;  // name ends in "/"
    };

    // Throws std::runtime_error with libzip's text when the file is not a readable ZIP.
    explicit ZipReader(const std::filesystem::path& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Every entry, folders included, in archive order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The index of the entry of that exact name (the last one when a name repeats).
    std::optional<std::size_t> find(const std::string& name) const;

    // Reads every member once through its checksum, keeping none of its data, and
    // returns the name of the first whose data is damaged. Encrypted members and unknown
    // compression methods are not tested: reading them fails later, where the member is
    // used.
    std::optional<std::string> firstDamagedMember();

    // The whole member in memory. Throws std::runtime_error with a lower-case text (no
    // final period) when it cannot be read, is damaged or is larger than `cap`.
    std::string read(std::size_t index, std::uint64_t cap);
    std::string read(const std::string& name, std::uint64_t cap);

    // The whole member, whatever its size: large members go through a temporary file
    // (kInMemoryMemberBytes). Throws like read().
    MemberBytes readMember(std::size_t index);
    MemberBytes readMember(const std::string& name);

private:
    enum class Damage { None, Damaged, Unreadable };
    // Streams the member; appends to `out` or writes to `file` when given. Sets `error`
    // to the reason.
    Damage stream(std::size_t index, std::string* out, std::FILE* file, std::uint64_t cap, std::string& error);

    zip_t* zip_ = nullptr;
    std::vector<Entry> entries_;
    std::map<std::string, std::size_t> byName_;
};

}  // namespace preflight
