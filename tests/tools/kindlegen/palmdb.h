/*
 * Builds and reads big-endian Palm database images in memory. putBe, appendBe and getBe write and
 * read integers one to four bytes wide, most significant byte first. exthRecord and buildRecord0
 * assemble a MOBI record 0 with its EXTH block and title, and buildPalmDb puts a list of records
 * behind a 78-byte header and an offset table. Pdb and Rec0 read back the same offsets: Pdb cuts
 * records out by the table, and Rec0 finds the EXTH block at 16 plus the MOBI header length and
 * the title at the offset stored at byte 84. Every read goes through getBe, which throws
 * out_of_range rather than reading past the string.
 */
#pragma once

// Test-only writer and reader of the small part of the Palm database / MOBI layout
// that the metadata fix touches. The stand-in kindlegen writes its output with it and
// the tests read results back with it, independently of the code under test.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace palmdb {

// One EXTH entry: its type code and raw payload bytes. Equality is defaulted so that whole lists
// read back by Rec0::exth can be compared with EXPECT_EQ.
struct Exth {
    std::uint32_t type;
    std::string data;
    bool operator==(const Exth&) const = default;
};

// Writes the low `width` bytes of v, most significant first; v = 4096 with width 2 gives 0x10
// 0x00. Nothing checks bounds, so s must already hold ofs + width bytes.
inline void putBe(std::string& s, std::size_t ofs, std::uint32_t v, int width = 4) {
    for (int i = 0; i < width; ++i) s[ofs + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
}
// Grows the string first so that putBe writes into bytes that exist.
inline void appendBe(std::string& s, std::uint32_t v, int width = 4) {
    s.append(static_cast<std::size_t>(width), '\0');
    putBe(s, s.size() - static_cast<std::size_t>(width), v, width);
}
// Bytes 00 00 01 00 read with width 4 give 256.
inline std::uint32_t getBe(const std::string& s, std::size_t ofs, int width = 4) {
    if (ofs + static_cast<std::size_t>(width) > s.size()) throw std::out_of_range("palmdb: read past end");
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(s[ofs + i]);
    return v;
}

// The length field counts the 8 bytes of type and length as well as the payload, so a 4-byte
// payload gives 12. Rec0::exth relies on this when it steps from entry to entry.
inline std::string exthRecord(std::uint32_t type, const std::string& data) {
    std::string r;
    appendBe(r, type);
    appendBe(r, static_cast<std::uint32_t>(8 + data.size()));
    return r + data;
}
inline std::string be32(std::uint32_t v) {
    std::string s;
    appendBe(s, v);
    return s;
}

// A MOBI record 0: PalmDOC header, MOBI header, EXTH block, full title, zero padding.
struct Record0 {
    // Written at offset 36; Rec0::version reads it back from there.
    std::uint32_t version = 6;
    // Counted from offset 16, where "MOBI" starts, so it decides where the EXTH block begins (16 +
    // 232 = 248 by default).
    std::uint32_t headerLength = 232;
    std::vector<Exth> exth;
    std::string title = "Fixture Title";
    // Zero bytes after the title. 0 ends the record right after the title.
    std::size_t padding = 2048;
};

// With the default header length, r starts as 248 zero bytes. The EXTH block has a 12-byte head
// ("EXTH", total length, count) before its entries, and the title comes right after it. For exth
// {{501, "EBOK"}}: the entry is 12 bytes, the block is 24, and the title offset written at 84 is
// 248 + 24 = 272.
inline std::string buildRecord0(const Record0& layout) {
    std::string r(16 + layout.headerLength, '\0');
    putBe(r, 0, 1, 2);       // compression: none
    putBe(r, 8, 1, 2);       // text record count
    putBe(r, 10, 4096, 2);   // text record size
    r.replace(16, 4, "MOBI");
    putBe(r, 20, layout.headerLength);
    putBe(r, 24, 2);         // book
    putBe(r, 28, 65001);     // UTF-8
    putBe(r, 36, layout.version);
    std::string block;
    for (auto& e : layout.exth) block += exthRecord(e.type, e.data);
    std::string exth = "EXTH";
    appendBe(exth, static_cast<std::uint32_t>(12 + block.size()));
    appendBe(exth, static_cast<std::uint32_t>(layout.exth.size()));
    exth += block;
    // The flag word at 128 is written only when the header reaches byte 132. A headerLength below
    // 116 would otherwise make putBe write past the end of r.
    if (16 + layout.headerLength >= 132) putBe(r, 128, 0x40);  // EXTH present
    putBe(r, 84, static_cast<std::uint32_t>(r.size() + exth.size()));
    putBe(r, 88, static_cast<std::uint32_t>(layout.title.size()));
    r += exth;
    r += layout.title;
    r.append(layout.padding, '\0');
    return r;
}

// The name is cut to 31 bytes so that the 32-byte name field always ends in a zero byte. Each
// record has an 8-byte table entry: the start offset, then a second word holding 2*i. Two zero
// bytes follow the table. With 3 records, the first record therefore starts at 78 + 24 + 2 = 104.
inline std::string buildPalmDb(const std::vector<std::string>& records, const std::string& name = "fixture") {
    std::string h(78, '\0');
    h.replace(0, std::min<std::size_t>(name.size(), 31), name.substr(0, 31));
    h.replace(60, 8, "BOOKMOBI");
    putBe(h, 76, static_cast<std::uint32_t>(records.size()), 2);
    std::size_t offset = 78 + 8 * records.size() + 2;
    for (std::size_t i = 0; i < records.size(); ++i) {
        appendBe(h, static_cast<std::uint32_t>(offset));
        appendBe(h, static_cast<std::uint32_t>(2 * i));
        offset += records[i].size();
    }
    h.append(2, '\0');
    for (auto& r : records) h += r;
    return h;
}

// Reader of a whole Palm database held in memory.
struct Pdb {
    // The whole database image; the readers below work on it in place.
    std::string data;

    // The 2-byte record count that buildPalmDb writes at offset 76.
    std::size_t count() const { return getBe(data, 76, 2); }
    std::size_t start(std::size_t i) const { return getBe(data, 78 + 8 * i); }
    // The last record runs to the end of the data; every other record ends where the next one
    // starts.
    std::size_t end(std::size_t i) const { return i + 1 == count() ? data.size() : start(i + 1); }
    std::string record(std::size_t i) const { return data.substr(start(i), end(i) - start(i)); }
};

// Reader of one MOBI record 0.
struct Rec0 {
    std::string rec;

    std::uint32_t version() const { return getBe(rec, 36); }
    // 16 plus the MOBI header length stored at offset 20, the same sum buildRecord0 uses.
    std::size_t exthBase() const { return 16 + getBe(rec, 20); }
    // Only checks for the four magic bytes. The flag at offset 128 is not consulted.
    bool hasExth() const { return rec.compare(exthBase(), 4, "EXTH") == 0; }
    std::uint32_t exthLength() const { return getBe(rec, exthBase() + 4); }
    std::uint32_t exthCount() const { return getBe(rec, exthBase() + 8); }
    std::uint32_t titleOffset() const { return getBe(rec, 84); }
    // The title length comes from offset 88 and its start from offset 84.
    std::string title() const { return rec.substr(titleOffset(), getBe(rec, 88)); }
    // Walks exthCount entries from exthBase + 12, moving each time by the entry's own length. A
    // length below 8 is refused because it would not move past the entry's own header, and a
    // length of 0 would read the same entry forever.
    std::vector<Exth> exth() const {
        std::vector<Exth> out;
        std::size_t pos = exthBase() + 12;
        for (std::uint32_t i = 0; i < exthCount(); ++i) {
            std::uint32_t type = getBe(rec, pos), len = getBe(rec, pos + 4);
            if (len < 8) throw std::runtime_error("palmdb: bad EXTH length");
            out.push_back({type, rec.substr(pos + 8, len - 8)});
            pos += len;
        }
        return out;
    }
    // All payloads of one type, in file order; the list is empty when the type is absent. On a
    // combo file's first record 0, values(121) gives one entry equal to be32(3).
    std::vector<std::string> values(std::uint32_t type) const {
        std::vector<std::string> out;
        for (auto& e : exth())
            if (e.type == type) out.push_back(e.data);
        return out;
    }
};

}  // namespace palmdb
