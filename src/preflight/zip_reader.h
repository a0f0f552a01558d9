#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct zip zip_t;

namespace preflight {

// The most a scan reads of one archive member or file into memory. A member's
// recorded size is not trusted for more than this; honest pages are far smaller.
inline constexpr std::uint64_t kMaxReadBytes = 256ull * 1024 * 1024;
// The same for text members (documents, style sheets, the mimetype), which are parsed
// into far larger structures than their bytes.
inline constexpr std::uint64_t kMaxTextReadBytes = 64ull * 1024 * 1024;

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

    // Reads every member once through its checksum and returns the name of the first
    // whose data is damaged. Encrypted members, unknown compression methods and members
    // recorded larger than kMaxReadBytes are not tested: reading them fails later, where
    // the member is used.
    std::optional<std::string> firstDamagedMember();

    // The whole member. Throws std::runtime_error with a lower-case text (no final
    // period) when it cannot be read, is damaged or is larger than `cap`.
    std::string read(std::size_t index, std::uint64_t cap = kMaxReadBytes);
    std::string read(const std::string& name, std::uint64_t cap = kMaxReadBytes);

private:
    enum class Damage { None, Damaged, Unreadable };
    // Streams the member; appends to `out` when given. Sets `error` to the reason.
    Damage stream(std::size_t index, std::string* out, std::uint64_t cap, std::string& error);

    zip_t* zip_ = nullptr;
    std::vector<Entry> entries_;
    std::map<std::string, std::size_t> byName_;
};

}  // namespace preflight
