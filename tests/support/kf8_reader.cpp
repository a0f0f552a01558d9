/*
 * Parses a KF8 book into a Book: the PalmDB record table, record 0 with its EXTH block, the
 * decoded text, the FDST flows, three indexes and the resource records, and then checks that
 * structure. readBook must run first; the other functions only read the fields it fills. Reading
 * throws std::runtime_error on data it cannot follow, while structuralProblems records each failed
 * expectation as a sentence and goes on. Index parsing decodes TAGX tag tables, per-entry control
 * bytes and variable-width integers, and Index::string resolves CNCX strings from them.
 */
#include "support/kf8_reader.h"

#include <algorithm>
#include <stdexcept>

#include "support/test_env.h"

namespace fftest::kf8 {

namespace {

// Record number meaning no record; readIndex refuses it as an index header.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::uint32_t be(const std::string& s, std::size_t ofs, int width) {
    if (ofs + static_cast<std::size_t>(width) > s.size()) throw std::runtime_error("kf8: read past the end");
    std::uint32_t v = 0;
    // Big-endian value of 1 to 4 bytes: bytes 01 02 give 0x0102.
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(s[ofs + static_cast<std::size_t>(i)]);
    return v;
}

// Reads 7 bits per byte, most significant first, until a byte with its top bit set: 0x01 0x85 give
// (1 << 7) | 5 = 133, and pos is left just past the last byte.
std::uint32_t readVwi(const std::string& s, std::size_t& pos) {
    std::uint32_t v = 0;
    while (true) {
        if (pos >= s.size()) throw std::runtime_error("kf8: value past the end");
        const auto c = static_cast<unsigned char>(s[pos++]);
        v = (v << 7) | (c & 0x7F);
        if (c & 0x80) return v;
    }
}

// Counts the zero bits below the lowest set bit: 0x0C gives 2, and 0 gives 0.
int trailingZeros(unsigned mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// The header record is followed by dataRecords entry records and then stringRecords CNCX records,
// in that order.
Index readIndex(const Book& book, std::uint32_t headerRecord) {
    Index index;
    if (headerRecord == kNone || headerRecord >= book.count()) throw std::runtime_error("kf8: index record out of range");
    const std::string header = book.record(headerRecord);
    if (header.compare(0, 4, "INDX") != 0) throw std::runtime_error("kf8: index header is not INDX");
    // INDX header fields: the TAGX offset at 4, the data record count at 24, the entry total at 36
    // and the CNCX record count at 52.
    const std::uint32_t tagxAt = be(header, 4, 4);
    index.dataRecords = be(header, 24, 4);
    const std::uint32_t total = be(header, 36, 4);
    const std::uint32_t stringRecords = be(header, 52, 4);
    if (header.compare(tagxAt, 4, "TAGX") != 0) throw std::runtime_error("kf8: no TAGX");
    const std::uint32_t tagxLength = be(header, tagxAt + 4, 4);
    // Each entry carries this many control bytes, and each TAGX end marker closes one of them,
    // hence the check after the loop.
    const std::uint32_t controlBytes = be(header, tagxAt + 8, 4);
    struct Tag {
        int tag, values;
        unsigned mask;
        bool end;
    };
    std::vector<Tag> tags;
    std::uint32_t ends = 0;
    // Each 4-byte TAGX entry holds a tag, its values per occurrence, its bit mask in a control
    // byte and an end flag.
    for (std::size_t p = tagxAt + 12; p < tagxAt + tagxLength; p += 4) {
        Tag t{static_cast<unsigned char>(header[p]), static_cast<unsigned char>(header[p + 1]),
              static_cast<unsigned char>(header[p + 2]), header[p + 3] != 0};
        if (t.end) ++ends;
        tags.push_back(t);
    }
    if (ends != controlBytes) throw std::runtime_error("kf8: TAGX control byte count differs from its end markers");
    for (std::size_t r = 0; r < index.dataRecords; ++r) {
        const std::string rec = book.record(headerRecord + 1 + r);
        if (rec.compare(0, 4, "INDX") != 0) throw std::runtime_error("kf8: index data record is not INDX");
        const std::uint32_t idxt = be(rec, 20, 4);
        const std::uint32_t count = be(rec, 24, 4);
        if (rec.compare(idxt, 4, "IDXT") != 0) throw std::runtime_error("kf8: no IDXT");
        for (std::uint32_t e = 0; e < count; ++e) {
            // The IDXT table holds a 2-byte big-endian offset of each entry within this record.
            std::size_t pos = be(rec, idxt + 4 + 2 * e, 2);
            IndexEntry entry;
            // The label is prefixed by its one-byte length.
            const std::size_t labelLength = static_cast<unsigned char>(rec[pos++]);
            entry.label = rec.substr(pos, labelLength);
            pos += labelLength;
            std::vector<unsigned> control;
            for (std::uint32_t c = 0; c < controlBytes; ++c) control.push_back(static_cast<unsigned char>(rec[pos++]));
            std::size_t controlIndex = 0;
            std::vector<std::pair<int, int>> present;  // tag, number of values
            for (const Tag& t : tags) {
                if (t.end) {
                    ++controlIndex;
                    continue;
                }
                // A tag tests the control byte of the current group; each end marker moves on to
                // the next byte.
                const unsigned v = control[controlIndex] & t.mask;
                if (!v) continue;
                // A multi-bit mask with all its bits set would mean the occurrence count is stored
                // separately, a form refused here.
                if (v == t.mask && (t.mask & (t.mask - 1)) != 0)
                    throw std::runtime_error("kf8: counted tag values are not expected");
                // A single-bit mask means one occurrence; a wider mask holds the count, shifted
                // down: mask 0xC0 with control bits 0x80 gives 0x80 >> 6 = 2 occurrences, so twice
                // the tag's values are read.
                const int occurrences = (t.mask & (t.mask - 1)) == 0 ? 1 : static_cast<int>(v >> trailingZeros(t.mask));
                present.emplace_back(t.tag, occurrences * t.values);
            }
            // All values follow the control bytes, in TAGX tag order.
            for (const auto& [tag, n] : present)
                for (int i = 0; i < n; ++i) entry.tags[tag].push_back(readVwi(rec, pos));
            index.entries.push_back(std::move(entry));
        }
    }
    // The entries of all data records together must add up to the header's total.
    if (index.entries.size() != total) throw std::runtime_error("kf8: index entry total differs from the header");
    for (std::uint32_t s = 0; s < stringRecords; ++s)
        index.strings.push_back(book.record(headerRecord + 1 + index.dataRecords + s));
    return index;
}

}  // namespace

// The high 16 bits pick a CNCX record and the low 16 an offset in it, where a variable-width
// length precedes the text: 0x00010020 reads record 1 from offset 32.
std::string Index::string(std::uint32_t value) const {
    const std::size_t rec = value >> 16, ofs = value & 0xFFFF;
    if (rec >= strings.size()) throw std::runtime_error("kf8: string record out of range");
    std::size_t pos = ofs;
    const std::uint32_t length = readVwi(strings[rec], pos);
    return strings[rec].substr(pos, length);
}

std::string Book::record(std::size_t i) const {
    // A record runs up to the next record's start; the last one runs to the end of the file.
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : data.size();
    return data.substr(offsets[i], end - offsets[i]);
}

// Both read big-endian fields of record 0 and throw past its end.
std::uint32_t Book::u32(std::size_t o) const { return be(rec0, o, 4); }
std::uint16_t Book::u16(std::size_t o) const { return static_cast<std::uint16_t>(be(rec0, o, 2)); }

std::string Book::exthText(std::uint32_t type) const {
    auto it = exth.find(type);
    // Only the first value of a repeated type is returned; an absent type or one without values
    // gives an empty string.
    return it == exth.end() || it->second.empty() ? std::string() : it->second.front();
}

std::uint32_t Book::exthNumber(std::uint32_t type) const {
    const std::string v = exthText(type);
    // A number is exactly 4 big-endian bytes; any other length throws.
    if (v.size() != 4) throw std::runtime_error("kf8: EXTH " + std::to_string(type) + " is not a number");
    return be(v, 0, 4);
}

// Bytes 1 to 8 copy that many literal bytes, 0x00 and 0x09 to 0x7F stand for themselves, 0xC0 and
// above give a space and the byte xor 0x80, and 0x80 to 0xBF start a two-byte back-reference.
std::string palmdocDecompress(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i++]);
        if (b >= 1 && b <= 8) {
            // A literal run cut short by the end copies what is left, and the loop then ends.
            out.append(in, i, b);
            i += b;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (b >= 0xC0) {
            out += ' ';
            out += static_cast<char>(b ^ 0x80);
        } else {
            if (i >= in.size()) throw std::runtime_error("kf8: cut back-reference");
            const unsigned v = (b << 8) | static_cast<unsigned char>(in[i++]);
            // 11 bits of distance and 3 bits of length minus 3: 0x8010 gives distance 2 and length
            // 3.
            const std::size_t distance = (v >> 3) & 0x7FF, length = (v & 7) + 3;
            if (distance == 0 || distance > out.size()) throw std::runtime_error("kf8: back-reference out of range");
            // Copying one byte at a time lets a length beyond the distance repeat bytes just
            // written: distance 1 and length 5 repeat the last byte five times.
            for (std::size_t k = 0; k < length; ++k) out += out[out.size() - distance];
        }
    }
    return out;
}

Book readBook(const std::filesystem::path& file) {
    Book b;
    b.data = readFile(file);
    // The PalmDB header has the type and creator at 60, the record count at 76 and the record list
    // from 78.
    if (b.data.size() < 78 || b.data.compare(60, 8, "BOOKMOBI") != 0) throw std::runtime_error("kf8: not a BOOKMOBI database");
    const std::uint32_t n = be(b.data, 76, 2);
    // Each 8-byte list entry starts with the record offset; the id in the next 4 bytes is checked
    // only by structuralProblems.
    for (std::uint32_t i = 0; i < n; ++i) b.offsets.push_back(be(b.data, 78 + 8 * i, 4));
    b.rec0 = b.record(0);
    // The MOBI header starts at 16 in record 0 with its length at 20, and EXTH follows right after
    // it.
    const std::size_t exthAt = 16 + b.u32(20);
    if (b.rec0.compare(exthAt, 4, "EXTH") != 0) throw std::runtime_error("kf8: no EXTH");
    // The EXTH count is at 8 and entries start at 12, each a type, a length that includes this
    // 8-byte head, then the value.
    const std::uint32_t exthCount = be(b.rec0, exthAt + 8, 4);
    std::size_t pos = exthAt + 12;
    for (std::uint32_t i = 0; i < exthCount; ++i) {
        const std::uint32_t type = be(b.rec0, pos, 4), length = be(b.rec0, pos + 4, 4);
        b.exth[type].push_back(b.rec0.substr(pos + 8, length - 8));
        pos += length;
    }
    // The title's offset and length are at 84 and 88 of record 0.
    b.title = b.rec0.substr(b.u32(84), b.u32(88));
    const std::uint16_t textRecords = b.u16(8);
    // Compression 2 is PalmDOC; any other value takes the records as they are.
    const bool compressed = b.u16(0) == 2;
    for (std::size_t r = 1; r <= textRecords; ++r) {
        std::string rec = b.record(r);
        // The only trailing entry: the multibyte one, its size in the last byte's low bits.
        const std::size_t strip = (static_cast<unsigned char>(rec.back()) & 3) + 1;
        rec.resize(rec.size() - strip);
        b.text += compressed ? palmdocDecompress(rec) : rec;
    }
    // Record 0 names the FDST record at 192; its flow count is at 8, followed by start and end
    // pairs from 12.
    const std::string fdst = b.record(b.u32(192));
    if (fdst.compare(0, 4, "FDST") != 0) throw std::runtime_error("kf8: no FDST");
    for (std::uint32_t f = 0; f < be(fdst, 8, 4); ++f)
        b.flows.emplace_back(be(fdst, 12 + 8 * f, 4), be(fdst, 16 + 8 * f, 4));
    // Record 0 names the index header records at 252 for skeletons, 248 for fragments and 244 for
    // the contents.
    b.skeletons = readIndex(b, b.u32(252));
    b.fragments = readIndex(b, b.u32(248));
    b.ncx = readIndex(b, b.u32(244));
    // Resources run from the record named at 108 up to, but not including, the FDST record.
    for (std::size_t r = b.u32(108); r < b.u32(192); ++r) {
        b.resources.push_back(b.record(r));
        if (b.resources.back().compare(0, 4, "RESC") == 0) {
            const std::string& resc = b.resources.back();
            const std::size_t xml = resc.find("<?xml");
            // The RESC XML runs from "<?xml" to the next NUL byte; a later RESC record replaces an
            // earlier one.
            b.rescXml = resc.substr(xml, resc.find('\0', xml) - xml);
        }
    }
    return b;
}

std::vector<std::pair<std::string, std::string>> rescSpine(const Book& book) {
    std::vector<std::pair<std::string, std::string>> spine;
    // Attributes are found by plain text search for a space, the name, '=' and a quote, not by XML
    // parsing; an absent attribute gives an empty string.
    const auto attribute = [](const std::string& tag, const std::string& name) {
        const std::size_t p = tag.find(" " + name + "=\"");
        if (p == std::string::npos) return std::string();
        // The 3 skips the leading space, the '=' and the opening quote.
        const std::size_t start = p + name.size() + 3;
        return tag.substr(start, tag.find('"', start) - start);
    };
    for (std::size_t p = book.rescXml.find("<itemref"); p != std::string::npos; p = book.rescXml.find("<itemref", p + 1)) {
        const std::string tag = book.rescXml.substr(p, book.rescXml.find('>', p) - p);
        spine.emplace_back(attribute(tag, "skelid"), attribute(tag, "properties"));
    }
    return spine;
}

std::string rescDirection(const Book& book) {
    const std::string key = "page-progression-direction=\"";
    const std::size_t p = book.rescXml.find(key);
    if (p == std::string::npos) return {};
    // The value between the key and the next quote; the result is empty when the key is absent.
    return book.rescXml.substr(p + key.size(), book.rescXml.find('"', p + key.size()) - p - key.size());
}

// Each check only records a sentence and the walk goes on, so one run lists every mismatch; a few
// lookups through at() or exthNumber still throw on absent data.
std::vector<std::string> structuralProblems(const Book& b) {
    std::vector<std::string> problems;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) problems.push_back(what);
    };
    // Records: ascending, back to back, none empty, unique ids 2i.
    expect(b.offsets.front() == 78 + 8 * b.count() + 2, "record 0 does not follow the record list and its gap");
    for (std::size_t i = 0; i < b.count(); ++i) {
        const std::size_t end = i + 1 < b.count() ? b.offsets[i + 1] : b.data.size();
        expect(b.offsets[i] < end, "record " + std::to_string(i) + " is empty or out of order");
        // Ids must run 0, 2, 4 and so on, twice the record number.
        expect(be(b.data, 78 + 8 * i + 4, 4) == 2 * i, "record " + std::to_string(i) + " has an unexpected id");
    }
    expect(b.record(b.count() - 1) == std::string("\xE9\x8E\x0D\x0A", 4), "the last record is not the end marker");
    // Record 0.
    expect(b.u16(0) == 1 || b.u16(0) == 2, "unknown compression");
    // Record 0 keeps the text record size at 10, the text length at 4 and the text record count at
    // 8.
    expect(b.u16(10) == 4096, "text record size is not 4096");
    expect(b.rec0.compare(16, 4, "MOBI") == 0, "no MOBI header");
    expect(b.u32(20) == 264, "MOBI header length is not 264");
    expect(b.u32(28) == 65001, "text is not UTF-8");
    expect(b.u32(36) == 8 && b.u32(104) == 8, "not a version-8 book");
    expect((b.u32(128) & 0x40) != 0, "EXTH flag missing");
    expect(b.u16(242) == 1 && b.u16(240) == 0, "extra-data flags are not the multibyte entry alone");
    // The first non-text record, at 80, must come right after the text records.
    expect(b.u32(80) == 1u + b.u16(8), "first non-text record does not follow the text");
    expect(b.text.size() == b.u32(4), "decoded text length differs from the header");
    // The record count must be the text length divided by 4096, rounded up: 4097 bytes need 2
    // records.
    expect(b.u16(8) == (b.text.size() + 4095) / 4096, "text record count does not match the text length");
    for (std::size_t r = 1; r <= b.u16(8); ++r) {
        std::string rec = b.record(r);
        // Strips the trailing entry as readBook does, so each decoded piece can be matched at (r -
        // 1) * 4096 in the text.
        rec.resize(rec.size() - ((static_cast<unsigned char>(rec.back()) & 3) + 1));
        const std::string piece = b.u16(0) == 2 ? palmdocDecompress(rec) : rec;
        expect(piece.size() <= 4096, "text record " + std::to_string(r) + " holds more than 4096 bytes");
        expect(b.text.compare((r - 1) * 4096, piece.size(), piece) == 0, "text record " + std::to_string(r) + " is out of place");
    }
    // Record 0 must hold at least 8192 bytes after the title, and those bytes must all be zero.
    expect(b.rec0.size() >= b.u32(84) + b.u32(88) + 8192 &&
               b.rec0.find_first_not_of('\0', b.u32(84) + b.u32(88)) == std::string::npos,
           "record 0 does not end in at least 8 KiB of zeros after the title");
    // Flows tile the text; the style sheet is a flow of its own.
    expect(b.flows.size() == b.u32(196), "FDST flow count differs from the header");
    expect(be(b.record(b.u32(192)), 4, 4) == 12, "FDST table offset is not 12");
    // Flows must tile the text without gaps: flow 0 starts at 0 and each later flow starts where
    // the previous one ended.
    for (std::size_t f = 0; f < b.flows.size(); ++f)
        expect(b.flows[f].first == (f == 0 ? 0 : b.flows[f - 1].second) && b.flows[f].first <= b.flows[f].second,
               "flow " + std::to_string(f) + " does not follow the previous one");
    expect(!b.flows.empty() && b.flows.back().second == b.text.size(), "flows do not end with the text");
    // Skeletons and fragments: one file after the other, fragments inside their file.
    std::size_t expectedFragments = 0, at = 0, fragment = 0;
    for (std::size_t s = 0; s < b.skeletons.entries.size(); ++s) {
        const auto& e = b.skeletons.entries[s];
        std::string label = std::to_string(s);
        // The label is "SKEL" and the number padded with zeros to 10 digits: skeleton 7 gives
        // SKEL0000000007.
        label = "SKEL" + std::string(10 - std::min<std::size_t>(10, label.size()), '0') + label;
        expect(e.label == label, "skeleton label " + e.label + " out of sequence");
        // A skeleton's tag 1 holds its fragment count and tag 6 its start and length.
        const auto count = e.tags.at(1).at(0), start = e.tags.at(6).at(0), length = e.tags.at(6).at(1);
        expect(start == at, "skeleton " + std::to_string(s) + " does not follow the previous file");
        std::size_t fileEnd = start + length, inserted = 0;
        for (std::uint32_t k = 0; k < count && fragment < b.fragments.entries.size(); ++k, ++fragment) {
            const auto& f = b.fragments.entries[fragment];
            // A fragment's label is its insert position, written in decimal.
            const std::uint32_t insert = static_cast<std::uint32_t>(std::stoul(f.label));
            expect(f.tags.at(3).at(0) == s, "fragment " + std::to_string(fragment) + " names another file");
            expect(f.tags.at(4).at(0) == fragment, "fragment " + std::to_string(fragment) + " has another sequence number");
            // A fragment's start in tag 6 must equal the bytes of the fragments already inserted
            // into this file.
            expect(f.tags.at(6).at(0) == inserted, "fragment " + std::to_string(fragment) + " has a wrong start");
            // The insert position must fall inside the skeleton as grown by the fragments inserted
            // so far.
            expect(insert >= start && insert <= start + length + inserted, "fragment " + std::to_string(fragment) + " is inserted outside its file");
            const std::string selector = b.fragments.string(f.tags.at(2).at(0));
            expect(selector.rfind("P-//*[@aid='", 0) == 0, "fragment selector " + selector + " is unexpected");
            inserted += f.tags.at(6).at(1);
        }
        fileEnd += inserted;
        expectedFragments += count;
        at = fileEnd;
    }
    // The files placed one after another must end exactly where the first flow ends.
    expect(at == b.flows.at(0).second, "skeletons and fragments do not fill the first flow");
    expect(expectedFragments == b.fragments.entries.size(), "skeleton fragment counts differ from the fragments");
    for (std::size_t i = 1; i < b.fragments.entries.size(); ++i)
        expect(b.fragments.entries[i - 1].label < b.fragments.entries[i].label, "fragment labels are not ascending");
    // Table of contents.
    for (std::size_t i = 0; i < b.ncx.entries.size(); ++i) {
        const auto& e = b.ncx.entries[i];
        // Every contents entry needs tags 3, 4 and 6, and its tag 6 value must be below the
        // fragment count.
        expect(e.tags.count(3) && e.tags.count(4) && e.tags.count(6), "contents entry " + std::to_string(i) + " lacks a tag");
        if (e.tags.count(6)) expect(e.tags.at(6).at(0) < b.fragments.entries.size(), "contents entry points past the fragments");
        if (i) expect(b.ncx.entries[i - 1].label < e.label, "contents labels are not ascending");
    }
    // Resources, RESC and EXTH.
    expect(b.exthNumber(125) == b.resources.size(), "EXTH 125 differs from the resource count");
    if (b.exth.count(201)) expect(b.exthNumber(201) < b.resources.size(), "cover offset out of range");
    if (b.exth.count(202)) expect(b.exthNumber(202) < b.resources.size(), "thumbnail offset out of range");
    const auto spine = rescSpine(b);
    expect(spine.size() == b.skeletons.entries.size(), "RESC spine length differs from the skeletons");
    for (std::size_t i = 0; i < spine.size(); ++i)
        expect(spine[i].first == std::to_string(i), "RESC skelid " + spine[i].first + " out of sequence");
    // Record 0 names the FLIS record at 208 and the FCIS record at 200; the FCIS value at 20 must
    // equal the text length.
    expect(b.record(b.u32(208)).compare(0, 4, "FLIS") == 0, "FLIS record missing");
    const std::string fcis = b.record(b.u32(200));
    expect(fcis.compare(0, 4, "FCIS") == 0 && be(fcis, 20, 4) == b.text.size(), "FCIS record missing or with another length");
    return problems;
}

}  // namespace fftest::kf8
