/*
 * Encodes the pieces of a KF8 book's records: big-endian integers, base-32 digits, forward
 * variable-width integers, PalmDOC-compressed text records and index records. textRecords cuts the
 * text into 4096-byte pieces and compresses each one on its own with palmdocCompress. It closes
 * each record with the continuation bytes of any character the cut splits, then their count.
 * StringTable packs strings into CNCX records and returns record-and-offset values that entry data
 * can carry. indexRecords then lays out the header record with its TAGX section, the data records,
 * and those string records, in that order.
 */
#include "writers/azw3_format.h"

#include <array>
#include <stdexcept>

namespace writers::kindle::kf8 {

namespace {

// PalmDOC back-references reach at most this far back and copy 3 to 10 bytes.
constexpr std::size_t kMaxDistance = 2047;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 10;

// Data records stay well below 64 KiB: IDXT offsets are 16-bit.
constexpr std::size_t kIndexRecordBudget = 0xF000;
// A data record takes no more entries than this, however small they are.
constexpr std::size_t kIndexRecordMaxEntries = 4000;
// Both header and data records start their TAGX section or first entry right after this many
// bytes. Byte 20 of each records where its IDXT starts.
constexpr std::size_t kIndexHeaderLength = 192;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t sequenceLength(unsigned char c) {
    // Example: 0xE2 has top bits 1110 and starts a three-byte sequence. A stray continuation byte
    // counts as 1.
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// How many bytes after `end` complete the character that the cut at `end` splits.
std::size_t splitCharacterTail(std::string_view text, std::size_t end) {
    // A cut at or past the end splits nothing.
    if (end >= text.size()) return 0;
    // Looks back at most three bytes for the lead byte, since no sequence is longer than four.
    // Example: if E2 82 AC has its lead as the last byte before the cut, length 3 against back 1
    // leaves two missing bytes, so 2 is returned when both are present.
    for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
        const auto c = static_cast<unsigned char>(text[end - back]);
        if (isContinuation(c)) continue;
        const std::size_t length = sequenceLength(c);
        // The character ends at or before the cut.
        if (length <= back) return 0;
        std::size_t missing = length - back;
        // Only continuation bytes that are really there belong to the character.
        std::size_t present = 0;
        while (present < missing && end + present < text.size() &&
               isContinuation(static_cast<unsigned char>(text[end + present])))
            ++present;
        return present;
    }
    // Three continuation bytes in a row, or too few bytes before the cut, leave nothing to
    // complete.
    return 0;
}

}  // namespace

// Big-endian; bits above the low 16 are dropped.
void appendU16(std::string& out, std::uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void appendU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Overwrites four bytes already in `out`, big-endian, so the caller must have written them first,
// as with the IDXT placeholder at byte 20.
void putU32(std::string& out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

void padTo4(std::string& out) {
    while (out.size() % 4 != 0) out += '\0';
}

// Example: 40 gives "18" (1·32 + 8), and with width 4 it gives "0018"; zero gives "0".
std::string base32(std::uint64_t value, std::size_t width) {
    static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string s;
    do {
        s.insert(s.begin(), digits[value % 32]);
        value /= 32;
    } while (value != 0);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// Seven bits a byte, most significant group first, with the high bit set only on the last byte.
// Example: 300 splits into 2 and 44, giving bytes 0x02, 0xAC.
std::string forwardVwi(std::uint64_t value) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) | 0x80);
    return s;
}

std::string palmdocCompress(std::string_view piece) {
    const std::size_t n = piece.size();
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(piece[i]); };
    // Chains of earlier positions by their first three bytes, newest first.
    constexpr std::size_t kHashSize = 1 << 12;
    // Chain heads are keyed by a mix of three bytes. Different triples can share a chain, so each
    // candidate is compared byte by byte.
    std::array<int, kHashSize> head;
    head.fill(-1);
    std::vector<int> previous(n, -1);
    const auto hashAt = [&](std::size_t i) {
        return ((at(i) << 7) ^ (at(i + 1) << 4) ^ at(i + 2)) & (kHashSize - 1);
    };
    std::size_t inserted = 0;
    // Positions enter the chains only once the scan has passed them, so a match always starts
    // before `i`. Positions covered by a match are added on the next pass, and the last two
    // positions, lacking three bytes, never are.
    const auto insertUpTo = [&](std::size_t limit) {
        for (; inserted < limit; ++inserted) {
            if (inserted + kMinMatch > n) continue;
            const std::size_t h = hashAt(inserted);
            previous[inserted] = head[h];
            head[h] = static_cast<int>(inserted);
        }
    };

    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        insertUpTo(i);
        std::size_t bestLength = 0, bestDistance = 0;
        if (i + kMinMatch <= n) {
            // Newest first means nearest first: the first candidate beyond 2047 bytes ends the
            // walk, and a tie in length keeps the nearer one.
            for (int j = head[hashAt(i)]; j >= 0; j = previous[static_cast<std::size_t>(j)]) {
                const std::size_t distance = i - static_cast<std::size_t>(j);
                if (distance > kMaxDistance) break;
                std::size_t length = 0;
                // A match may run on past `i` into the bytes it copies, as LZ77 allows, since
                // decoding copies byte by byte.
                while (length < kMaxMatch && i + length < n && at(static_cast<std::size_t>(j) + length) == at(i + length))
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == kMaxMatch) break;
                }
            }
        }
        if (bestLength >= kMinMatch) {
            // Two bytes: top bits 10, then 11 bits of distance and 3 bits of length minus three.
            // Example: distance 100 and length 5 give 0x8000 | 800 | 2 = 0x8322.
            appendU16(out, 0x8000u | static_cast<std::uint32_t>(bestDistance << 3) |
                               static_cast<std::uint32_t>(bestLength - kMinMatch));
            i += bestLength;
            continue;
        }
        const unsigned char c = at(i);
        // A space before a byte in 0x40–0x7F becomes that byte with its high bit set, a single
        // byte in 0xC0–0xFF.
        if (c == 0x20 && i + 1 < n && at(i + 1) >= 0x40 && at(i + 1) <= 0x7F) {
            out += static_cast<char>(at(i + 1) ^ 0x80);
            i += 2;
        } else if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Bytes that have no single-byte code travel in a counted run of up to 8.
            std::size_t run = 1;
            while (run < 8 && i + run < n) {
                const unsigned char d = at(i + run);
                if (d == 0x00 || (d >= 0x09 && d <= 0x7F)) break;
                ++run;
            }
            // A count byte of 1 to 8, then the raw bytes. The run stops at the first byte that has
            // its own code.
            out += static_cast<char>(run);
            out.append(piece.substr(i, run));
            i += run;
        }
    }
    return out;
}

std::vector<std::string> textRecords(std::string_view text, bool compress) {
    std::vector<std::string> records;
    // An empty text yields no records.
    for (std::size_t start = 0; start < text.size(); start += kTextRecordSize) {
        const std::size_t end = std::min(text.size(), start + kTextRecordSize);
        const std::string_view piece = text.substr(start, end - start);
        std::string record = compress ? palmdocCompress(piece) : std::string(piece);
        // Looks into the whole text, because the completing bytes lie past the cut. They still
        // begin the next record's text. Here they follow the record's data uncompressed, then
        // their count, which is 0 when nothing is split, so every record ends in that byte.
        const std::size_t tail = splitCharacterTail(text, end);
        record.append(text.substr(end, tail));
        record += static_cast<char>(tail);
        records.push_back(std::move(record));
    }
    return records;
}

std::uint32_t StringTable::add(std::string_view text) {
    std::string item = forwardVwi(text.size());
    item.append(text);
    // An item too big even for an empty record is refused.
    if (item.size() > kIndexRecordBudget) throw std::length_error("An index string is too long for the book.");
    // Items never span records: a new one starts when the item would push the current one over the
    // budget.
    if (records_.empty() || records_.back().size() + item.size() > kIndexRecordBudget) records_.emplace_back();
    // The record index goes in the high 16 bits and the offset of the length prefix in the low
    // ones. Example: an item at byte 0x120 of the second record gives 0x00010120.
    const auto value = static_cast<std::uint32_t>(((records_.size() - 1) << 16) | records_.back().size());
    records_.back() += item;
    return value;
}

std::vector<std::string> indexRecords(const std::string& tagx, const std::vector<IndexEntry>& entries,
                                      const std::vector<std::string>& strings) {
    // Cut the entries into data records that each stay within the budget.
    struct Group {
        std::size_t first = 0, count = 0, bytes = 0;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The label's length is stored in one byte, and an empty label is refused.
        if (entries[i].label.empty() || entries[i].label.size() > 255)
            throw std::length_error("An index label must hold 1 to 255 bytes.");
        const std::size_t bytes = 1 + entries[i].label.size() + entries[i].data.size();
        // Room is reckoned for the header, the entries so far plus this one, 8 bytes for the IDXT
        // tag and padding, and two bytes per IDXT offset. Example: 100 entries of 50 bytes take a
        // 60-byte one while 192 + 5000 + 60 + 8 + 202 = 5462 stays within 0xF000.
        if (groups.empty() || groups.back().count == kIndexRecordMaxEntries ||
            kIndexHeaderLength + groups.back().bytes + bytes + 8 + 2 * (groups.back().count + 1) > kIndexRecordBudget)
            groups.push_back({i, 0, 0});
        groups.back().count += 1;
        groups.back().bytes += bytes;
    }

    std::vector<std::string> data;
    for (const Group& g : groups) {
        std::string r = "INDX";
        appendU32(r, kIndexHeaderLength);
        appendU32(r, 0);
        appendU32(r, 1);
        appendU32(r, 0);
        appendU32(r, 0);  // IDXT offset, set below
        // Byte 24 holds how many entries this record has.
        appendU32(r, static_cast<std::uint32_t>(g.count));
        r.append(8, '\xFF');
        r.resize(kIndexHeaderLength, '\0');
        std::vector<std::uint32_t> offsets;
        for (std::size_t i = g.first; i < g.first + g.count; ++i) {
            // Each entry's offset from the record start is listed in IDXT.
            offsets.push_back(static_cast<std::uint32_t>(r.size()));
            r += static_cast<char>(entries[i].label.size());
            r += entries[i].label;
            r += entries[i].data;
        }
        padTo4(r);
        // IDXT starts on a four-byte boundary, and its position fills byte 20.
        putU32(r, 20, static_cast<std::uint32_t>(r.size()));
        r += "IDXT";
        for (std::uint32_t o : offsets) appendU16(r, o);
        padTo4(r);
        data.push_back(std::move(r));
    }

    std::string header = "INDX";
    appendU32(header, kIndexHeaderLength);
    appendU32(header, 0);
    appendU32(header, 0);
    appendU32(header, 0);
    appendU32(header, 0);  // IDXT offset, set below
    // This header holds the counts of data records, of all entries and of string records.
    appendU32(header, static_cast<std::uint32_t>(data.size()));
    appendU32(header, 65001);
    appendU32(header, 0xFFFFFFFF);
    appendU32(header, static_cast<std::uint32_t>(entries.size()));
    appendU32(header, 0);
    appendU32(header, 0);
    appendU32(header, 0);
    appendU32(header, static_cast<std::uint32_t>(strings.size()));
    header.resize(kIndexHeaderLength, '\0');
    // The TAGX section follows the fixed header, and the per-record labels follow TAGX.
    header += tagx;
    // The last label of every data record, for lookups that skip whole records.
    std::vector<std::uint32_t> lastLabels;
    for (const Group& g : groups) {
        lastLabels.push_back(static_cast<std::uint32_t>(header.size()));
        const std::string& label = entries[g.first + g.count - 1].label;
        header += static_cast<char>(label.size());
        header += label;
        // After each label comes the number of entries in that data record.
        appendU16(header, static_cast<std::uint32_t>(g.count));
    }
    padTo4(header);
    putU32(header, 20, static_cast<std::uint32_t>(header.size()));
    header += "IDXT";
    for (std::uint32_t o : lastLabels) appendU16(header, o);
    padTo4(header);

    // With no entries, the header counts zero and no data records follow.
    std::vector<std::string> out;
    out.push_back(std::move(header));
    for (auto& r : data) out.push_back(std::move(r));
    for (const auto& s : strings) {
        std::string r = s;
        padTo4(r);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace writers::kindle::kf8
