/*
 * Sets the document type and ASIN of a finished MOBI file in place. The file is mapped read-write
 * and record 0 is found through the PDB record table. In a copy, the first EXTH 501 and 113
 * records are removed, and new ones holding the document type and the ASIN are added. When record
 * 0's version is not 8 and its EXTH 121 names a section, that section's record 0 gets the same
 * edits. Every edit keeps a record's length, trading zero padding for bytes, so no section offset
 * moves. The unedited records stay in datain_rec0 and datain_kfrec0, and combo tells whether a
 * second record was edited.
 */
#include "writers/dualmetafix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace writers::kindle {

namespace {

// EXTH 121 holding this value means there is no second record 0 to edit.
constexpr std::uint32_t kNoKf8Part = 0xFFFFFFFFu;
constexpr std::size_t kExthHeader = 12;  // "EXTH", block length, record count
constexpr std::size_t kRecordHeader = 8; // type, length

void appendBe32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void append(Bytes& out, std::span<const std::uint8_t> data, std::size_t from, std::size_t to) {
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

// One EXTH record while walking the block; throws rather than walking off record 0 or
// spinning on a zero length.
struct ExthRecord {
    std::uint32_t type;
    std::uint32_t length;
};

// The length counts its own eight header bytes, so anything below eight cannot be a record.
ExthRecord exthRecordAt(std::span<const std::uint8_t> rec0, std::size_t pos) {
    ExthRecord r{getint(rec0, pos), getint(rec0, pos + 4)};
    if (r.length < kRecordHeader)
        throw DualMetaFixException("EXTH record at offset " + std::to_string(pos) + " has an invalid length of " +
                                   std::to_string(r.length) + " bytes.");
    return r;
}

// A view of the string's own bytes, not a copy: it lasts only as long as the string does.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The four edits of the fix, applied to a copy of a record 0.
Bytes fixRecord0(std::span<const std::uint8_t> rec0, std::span<const std::uint8_t> asin, std::string_view doctype) {
    // Deleting first frees as many zero bytes at the end as it removes, which the additions then
    // take back. The new records go to the front of the block, 113 ahead of 501.
    Bytes rec = del_exth(rec0, 501);
    rec = del_exth(rec, 113);
    rec = add_exth(rec, 501, bytesOf(doctype));
    return add_exth(rec, 113, asin);
}

std::string systemError(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err) + ".";
}

// The whole file mapped read-write; unmapped and closed on every way out.
class MappedFile {
public:
    // Opened read-write because the edits reach the file through a shared mapping.
    explicit MappedFile(const std::filesystem::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw DualMetaFixException(systemError("Cannot open", path, errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            // errno is saved before close, which may change it.
            int err = errno;
            ::close(fd_);
            throw DualMetaFixException(systemError("Cannot read", path, err));
        }
        size_ = static_cast<std::size_t>(st.st_size);
        // An empty file is refused, as there is nothing to map.
        if (size_ == 0) {
            ::close(fd_);
            throw DualMetaFixException("The MOBI file " + path.string() + " is empty.");
        }
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) {
            int err = errno;
            ::close(fd_);
            throw DualMetaFixException(systemError("Cannot map", path, err));
        }
        data_ = static_cast<std::uint8_t*>(p);
    }
    // Runs only for a fully built object; each failing constructor path closes the descriptor
    // itself.
    ~MappedFile() {
        ::munmap(data_, size_);
        ::close(fd_);
    }
    // With no copies, the mapping and descriptor are released exactly once.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<std::uint8_t> data() { return {data_, size_}; }

    void flush() {
        if (::msync(data_, size_, MS_SYNC) != 0) throw DualMetaFixException(systemError("Cannot write", path_, errno));
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

// Reads two bytes for "H" and four for anything else, big-endian. The check compares what is left
// after ofs rather than adding to it. Example: 10 bytes of data with offset 8 and width 4 leave 2,
// so it throws.
std::uint32_t getint(std::span<const std::uint8_t> data, std::size_t ofs, std::string_view sz) {
    const std::size_t width = sz == "H" ? 2 : 4;
    if (ofs > data.size() || data.size() - ofs < width)
        throw DualMetaFixException("MOBI data ends before offset " + std::to_string(ofs + width) + ".");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data[ofs + i];
    return v;
}

// Returns a changed copy. Any code but "L" writes two bytes, while getint reads four for any code
// but "H". Example: 0x1234 at width 2 becomes 0x12, 0x34.
Bytes writeint(std::span<const std::uint8_t> data, std::size_t ofs, std::uint32_t n, std::string_view slen) {
    const std::size_t width = slen == "L" ? 4 : 2;
    if (ofs > data.size() || data.size() - ofs < width)
        throw DualMetaFixException("MOBI data ends before offset " + std::to_string(ofs + width) + ".");
    Bytes out(data.begin(), data.end());
    for (std::size_t i = 0; i < width; ++i) out[ofs + i] = static_cast<std::uint8_t>(n >> (8 * (width - 1 - i)));
    return out;
}

// The table at first_pdb_record has eight bytes per section, the first four being its start. A
// section ends where the next begins, and the last at the end of the file. Example: of 3 sections,
// section 2 runs to datain.size().
std::pair<std::size_t, std::size_t> getsecaddr(std::span<const std::uint8_t> datain, long long secno) {
    const std::uint32_t nsec = getint(datain, number_of_pdb_records, "H");
    if (secno < 0 || secno >= static_cast<long long>(nsec))
        throw DualMetaFixException("requested section number " + std::to_string(secno) + " out of range (nsec=" +
                                   std::to_string(nsec) + ")");
    const auto n = static_cast<std::size_t>(secno);
    const std::size_t start = getint(datain, first_pdb_record + 8 * n);
    const std::size_t end = n + 1 == nsec ? datain.size() : getint(datain, first_pdb_record + 8 * (n + 1));
    // Offsets out of order or past the file are refused before any copy uses them.
    if (start > end || end > datain.size())
        throw DualMetaFixException("Section " + std::to_string(secno) + " lies outside the MOBI file (offsets " +
                                   std::to_string(start) + " to " + std::to_string(end) + ").");
    return {start, end};
}

Bytes readsection(std::span<const std::uint8_t> datain, long long secno) {
    auto [start, end] = getsecaddr(datain, secno);
    return Bytes(datain.begin() + static_cast<std::ptrdiff_t>(start), datain.begin() + static_cast<std::ptrdiff_t>(end));
}

void replacesection(std::span<std::uint8_t> datain, long long secno, std::span<const std::uint8_t> secdata) {
    auto [start, end] = getsecaddr(datain, secno);
    // The length must stay the same because every later section's offset in the record table stays
    // the same.
    if (secdata.size() != end - start) throw DualMetaFixException("section length change in replacesection");
    std::copy(secdata.begin(), secdata.end(), datain.begin() + static_cast<std::ptrdiff_t>(start));
}

ExthParams get_exth_params(std::span<const std::uint8_t> rec0) {
    // EXTH follows the MOBI header directly, at the base plus the header's stored length.
    const std::size_t ebase = mobi_header_base + getint(rec0, mobi_header_length);
    if (ebase > rec0.size() || rec0.size() - ebase < 4 || std::memcmp(rec0.data() + ebase, "EXTH", 4) != 0)
        throw DualMetaFixException("EXTH tag not found where expected");
    // Block length and record count follow the tag. rlen is the record's whole size, which each
    // edit keeps.
    return {ebase, getint(rec0, ebase + 4), getint(rec0, ebase + 8), rec0.size()};
}

Bytes add_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num, std::span<const std::uint8_t> exth_bytes) {
    const ExthParams p = get_exth_params(rec0);
    // A record's length counts its eight header bytes: a 10-byte ASIN gives 18.
    const auto newlen = static_cast<std::uint32_t>(kRecordHeader + exth_bytes.size());
    Bytes out;
    out.reserve(rec0.size() + newlen);
    // Layout: everything through the tag, the grown length and count, the new record, then the old
    // records and all that followed them.
    append(out, rec0, 0, p.ebase + 4);
    appendBe32(out, p.elen + newlen);
    appendBe32(out, p.enum_ + 1);
    appendBe32(out, exth_num);
    appendBe32(out, newlen);
    out.insert(out.end(), exth_bytes.begin(), exth_bytes.end());
    append(out, rec0, p.ebase + kExthHeader, rec0.size());
    // The title lies after the EXTH block, so its offset grows by the added bytes, by 18 in the
    // example above.
    out = writeint(out, title_offset, getint(out, title_offset) + newlen);
    // The record keeps its length: the new bytes must push only zero padding off its end.
    if (!std::all_of(out.end() - newlen, out.end(), [](std::uint8_t b) { return b == 0; }))
        throw DualMetaFixException("add_exth: trimmed non-null bytes at end of section");
    out.resize(p.rlen);
    return out;
}

std::vector<Bytes> read_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num) {
    const ExthParams p = get_exth_params(rec0);
    std::vector<Bytes> found;
    std::size_t pos = p.ebase + kExthHeader;
    // Matching payloads come back without their headers, in file order, after each record is
    // checked to lie within record 0.
    for (std::uint32_t i = 0; i < p.enum_; ++i) {
        const ExthRecord r = exthRecordAt(rec0, pos);
        if (r.length > rec0.size() - pos)
            throw DualMetaFixException("EXTH record at offset " + std::to_string(pos) + " runs past the end of record 0.");
        if (r.type == exth_num) found.emplace_back(rec0.begin() + static_cast<std::ptrdiff_t>(pos + kRecordHeader),
                                                   rec0.begin() + static_cast<std::ptrdiff_t>(pos + r.length));
        pos += r.length;
    }
    return found;
}

Bytes del_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num) {
    const ExthParams p = get_exth_params(rec0);
    std::size_t pos = p.ebase + kExthHeader;
    for (std::uint32_t i = 0; i < p.enum_; ++i) {
        const ExthRecord r = exthRecordAt(rec0, pos);
        // Only the first record of the type is removed; a second one stays.
        if (r.type == exth_num) {
            if (r.length > rec0.size() - pos) throw DualMetaFixException("del_exth: incorrect section size change");
            // The title moves back by the removed bytes.
            Bytes moved = writeint(rec0, title_offset, getint(rec0, title_offset) - r.length);
            Bytes out;
            out.reserve(rec0.size());
            append(out, moved, 0, p.ebase + 4);
            appendBe32(out, p.elen - r.length);
            appendBe32(out, p.enum_ - 1);
            append(out, moved, p.ebase + kExthHeader, pos);
            append(out, moved, pos + r.length, moved.size());
            // Zero bytes fill the end so the record keeps its size.
            out.resize(out.size() + r.length, 0);
            if (out.size() != rec0.size()) throw DualMetaFixException("del_exth: incorrect section size change");
            return out;
        }
        pos += r.length;
    }
    // No such record: an unchanged copy.
    return Bytes(rec0.begin(), rec0.end());
}

// The ASIN's characters are used as raw bytes.
DualMobiMetaFix::DualMobiMetaFix(const std::filesystem::path& outfile, std::string_view asin, bool is_pdoc)
    : DualMobiMetaFix(outfile, bytesOf(asin), is_pdoc) {}

DualMobiMetaFix::DualMobiMetaFix(const std::filesystem::path& outfile, std::span<const std::uint8_t> asin,
                                 bool is_pdoc) {
    const std::string_view doctype = is_pdoc ? "PDOC" : "EBOK";
    MappedFile file(outfile);
    std::span<std::uint8_t> datain = file.data();

    datain_rec0 = readsection(datain, 0);
    const Bytes rec0 = fixRecord0(datain_rec0, asin, doctype);

    // Both records are edited in memory before either is written back, so a KF8 part
    // that cannot be fixed leaves the file exactly as KindleGen wrote it.
    Bytes kfrec0;
    long long kf8 = -1;
    // Only a record 0 whose version is not 8 is searched for EXTH 121, whose first four bytes give
    // a section number.
    if (getint(datain_rec0, mobi_version) != 8) {
        const std::vector<Bytes> exth121 = read_exth(datain_rec0, 121);
        if (!exth121.empty()) {
            // getint throws when the payload holds fewer than four bytes.
            const std::uint32_t first = getint(exth121.front(), 0);
            if (first != kNoKf8Part) {
                kf8 = first;
                combo = true;
                // readsection refuses a section number past the record count.
                datain_kfrec0 = readsection(datain, kf8);
                kfrec0 = fixRecord0(datain_kfrec0, asin, doctype);
            }
        }
    }

    // Neither replacement changes a length, so the record table still holds; the sync then pushes
    // both edits to the file.
    replacesection(datain, 0, rec0);
    if (combo) replacesection(datain, kf8, kfrec0);
    file.flush();
}

}  // namespace writers::kindle
