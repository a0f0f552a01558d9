#pragma once

// Building blocks of a KF8 (AZW3) book: the number encodings, PalmDOC compression of
// the text records with their trailing entries, and the index records (INDX with TAGX,
// IDXT and CNCX strings). The book writer (azw3.h) puts them together.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace writers::kindle::kf8 {

// Every text record holds this many bytes of the uncompressed book text.
inline constexpr std::size_t kTextRecordSize = 4096;

void appendU16(std::string& out, std::uint32_t value);
void appendU32(std::string& out, std::uint32_t value);
void putU32(std::string& out, std::size_t offset, std::uint32_t value);
// Zero bytes up to the next multiple of four.
void padTo4(std::string& out);

// Upper-case base-32 digits (0-9, A-V), most significant first, zero-padded to `width`
// (0: as few digits as the value needs).
std::string base32(std::uint64_t value, std::size_t width = 0);

// Variable-width integer with the stop bit on the last byte (index entries, CNCX).
std::string forwardVwi(std::uint64_t value);

// PalmDOC (LZ77) compression of one piece of text; no back-reference leaves the piece.
std::string palmdocCompress(std::string_view piece);

// The text records of `text`: one per 4096 bytes, compressed or stored, each closed by
// the multibyte trailing entry (the continuation bytes of a character the cut splits,
// then their count).
std::vector<std::string> textRecords(std::string_view text, bool compress);

// One index entry: its label (ASCII) and what follows the label (control bytes and
// values in the order of the index's TAGX table).
struct IndexEntry {
    std::string label;
    std::string data;
};

// Strings of an index, in CNCX records; `add` returns the value that tags store.
class StringTable {
public:
    std::uint32_t add(std::string_view text);
    const std::vector<std::string>& records() const { return records_; }

private:
    std::vector<std::string> records_;
};

// The header record, the data records and the string records of one index.
// `tagx` is the whole TAGX section.
std::vector<std::string> indexRecords(const std::string& tagx, const std::vector<IndexEntry>& entries,
                                      const std::vector<std::string>& strings);

}  // namespace writers::kindle::kf8
