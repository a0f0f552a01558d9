#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Rewrites the document type (EXTH 501) and ASIN (EXTH 113) of a KindleGen MOBI in
// place: in record 0 and, for a combination file, in the KF8 part's record 0. The file
// size, the record table and every other byte stay as KindleGen wrote them.
namespace writers::kindle {

using Bytes = std::vector<std::uint8_t>;

class DualMetaFixException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Offsets the fix relies on (file offsets for the Palm database header, record-0
// offsets for the rest).
inline constexpr std::size_t number_of_pdb_records = 76;
inline constexpr std::size_t first_pdb_record = 78;
inline constexpr std::size_t mobi_header_base = 16;
inline constexpr std::size_t mobi_header_length = 20;
inline constexpr std::size_t mobi_version = 36;
inline constexpr std::size_t title_offset = 84;

// Big-endian 32-bit value at `ofs`, or 16-bit when `sz` is "H".
std::uint32_t getint(std::span<const std::uint8_t> data, std::size_t ofs, std::string_view sz = "L");
// A copy of `data` with `n` written at `ofs`: 32-bit, or 16-bit when `slen` is not "L".
Bytes writeint(std::span<const std::uint8_t> data, std::size_t ofs, std::uint32_t n, std::string_view slen = "L");

// Start and end offset of record `secno` of a Palm database.
std::pair<std::size_t, std::size_t> getsecaddr(std::span<const std::uint8_t> datain, long long secno);
Bytes readsection(std::span<const std::uint8_t> datain, long long secno);
// Overwrites record `secno` in place; `secdata` must have exactly the record's length.
void replacesection(std::span<std::uint8_t> datain, long long secno, std::span<const std::uint8_t> secdata);

struct ExthParams {
    std::size_t ebase;   // offset of "EXTH" inside record 0
    std::uint32_t elen;  // block length
    std::uint32_t enum_; // number of EXTH records
    std::size_t rlen;    // length of record 0
};
ExthParams get_exth_params(std::span<const std::uint8_t> rec0);
Bytes add_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num, std::span<const std::uint8_t> exth_bytes);
std::vector<Bytes> read_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num);
Bytes del_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num);

// Does the whole fix when constructed; throws DualMetaFixException on failure.
class DualMobiMetaFix {
public:
    DualMobiMetaFix(const std::filesystem::path& outfile, std::span<const std::uint8_t> asin, bool is_pdoc);
    DualMobiMetaFix(const std::filesystem::path& outfile, std::string_view asin, bool is_pdoc);

    Bytes datain_rec0;    // record 0 as it was before the fix
    Bytes datain_kfrec0;  // the KF8 part's record 0 before the fix (empty unless combo)
    bool combo = false;
};

}  // namespace writers::kindle
