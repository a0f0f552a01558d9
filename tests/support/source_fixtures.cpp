/*
 * Builds source fixtures for tests. JPEG pages come from imaging::encodeJpeg, ZIPs from libzip,
 * and PDFs either from the mutool command or from objects assembled by hand. RAR 4, RAR 5 and
 * ustar archives are written byte by byte. Each builder composes the whole file in a string or a
 * library handle and writes it out at the end. crc32, put16, put32 and vint supply the checksums
 * and the little-endian or variable-length integers that the RAR layouts need.
 */
#include "support/source_fixtures.h"

#include <zip.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "imaging/codec.h"
#include "platform/subprocess.h"
#include "platform/temp_dir.h"
#include "support/test_env.h"

namespace fftest {

namespace {

// CRC-32 with the reflected 0xEDB88320 polynomial, as ZIP and RAR use; the table is built once, on
// the first call.
std::uint32_t crc32(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Little-endian: the low byte comes first, and put32 writes the low half before the high half.
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A RAR 4 block: the header CRC (low 16 bits of the CRC-32 of everything after it),
// type, flags, size, then the type's fields.
std::string rarBlock(unsigned type, unsigned flags, const std::string& fields) {
    // The size counts the 2-byte CRC, type, flags and size (7 bytes) plus the fields.
    std::string head;
    head += static_cast<char>(type);
    put16(head, flags);
    put16(head, static_cast<std::uint32_t>(7 + fields.size()));
    head += fields;
    std::string block;
    // The CRC covers the rest of the block but not itself, so it is computed first and then
    // prepended.
    put16(block, crc32(head) & 0xFFFF);
    return block + head;
}

// RAR 5 numbers are little-endian base-128 with a continuation bit.
std::string vint(std::uint64_t n) {
    std::string out;
    do {
        // For example, 300 (binary 100101100) becomes the bytes 0xAC, 0x02.
        unsigned char b = n & 0x7F;
        n >>= 7;
        out += static_cast<char>(n ? (b | 0x80) : b);
    } while (n);
    return out;
}

// A RAR 5 header: CRC-32 of the size field and the header, the size, then the header.
std::string rar5Header(const std::string& header) {
    // The size bytes are encoded first because the CRC covers them as well as the header.
    const std::string size = vint(header.size());
    std::string block;
    put32(block, crc32(size + header));
    return block + size + header;
}

std::string storedRar5(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    out += rar5Header(vint(1) + vint(0) + vint(0));  // main header, no flags
    for (const auto& [name, data] : members) {
        // The data size appears twice, once as the data area and once as the unpacked size,
        // because stored data is not compressed.
        std::string header = vint(2) + vint(0x0002) + vint(data.size());  // file header with data
        header += vint(0x0004) + vint(data.size()) + vint(0100644);       // CRC present, size, mode
        put32(header, crc32(data));
        header += vint(0) + vint(1) + vint(name.size()) + name;  // stored, Unix, name
        // Each member's data follows its header directly.
        out += rar5Header(header) + data;
    }
    out += rar5Header(vint(5) + vint(0) + vint(0));  // end of archive
    return out;
}

std::string pdfText(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Parentheses and backslashes are escaped so that the text stays one PDF literal string;
        // other bytes pass through unchanged.
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string sourcePageJpeg(int index, int width, int height) {
    // The ground grey runs from 200 to 249 by index; index 3 gives 221.
    imaging::Image img(width, height, imaging::Mode::L, static_cast<std::uint8_t>(200 + (index * 7) % 50));
    const int bw = width / 4, bh = height / 8;
    // Modulo keeps the block inside the page; at 300x400, index 1 puts it at (37, 53).
    const int x0 = (index * 37) % (width - bw), y0 = (index * 53) % (height - bh);
    for (int y = y0; y < y0 + bh; ++y)
        for (int x = x0; x < x0 + bw; ++x) img.at(x, y)[0] = 20;
    return imaging::encodeJpeg(img, {90, true});
}

std::vector<std::string> writeSourcePages(const fs::path& folder, int count, int width, int height) {
    std::vector<std::string> names;
    fs::create_directories(folder);
    // Numbering starts at 1 and drives the image, so page-n.jpg holds sourcePageJpeg(n).
    for (int i = 1; i <= count; ++i) {
        names.push_back("page-" + std::to_string(i) + ".jpg");
        writeFile(folder / names.back(), sourcePageJpeg(i, width, height));
    }
    return names;
}

void writeZipWithModes(const fs::path& zipPath, const std::vector<RawZipMember>& members) {
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create zip " + zipPath.string());
    for (const auto& m : members) {
        // libzip takes ownership of a copy, but does not free one of no bytes: an empty
        // member gets no buffer at all.
        void* copy = nullptr;
        if (!m.data.empty()) {
            copy = std::malloc(m.data.size());
            std::copy(m.data.begin(), m.data.end(), static_cast<char*>(copy));
        }
        zip_source_t* src = zip_source_buffer(z, copy, m.data.size(), copy ? 1 : 0);
        // ZIP_FL_ENC_RAW keeps names such as "/etc/x" or "a\b" exactly as given.
        zip_int64_t index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        // On failure the source is still the caller's to free, and discarding the archive writes
        // nothing.
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("cannot add " + m.name);
        }
        // The mode goes in the upper 16 bits of the external attributes, marked with the Unix host
        // system, where readers look for it.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         m.unixMode << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write zip " + zipPath.string());
}

void corruptStoredMember(const fs::path& zip, const std::string& member) {
    std::string bytes = readFile(zip);
    const std::string signature("PK\x03\x04", 4);
    // Each local header signature is tried in turn; the name length is at offset 26, the extra
    // length at 28, and the name starts at 30.
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        auto u16 = [&](size_t o) {
            return static_cast<size_t>(static_cast<unsigned char>(bytes[o])) |
                   static_cast<size_t>(static_cast<unsigned char>(bytes[o + 1])) << 8;
        };
        const size_t nameLength = u16(at + 26), extraLength = u16(at + 28);
        if (bytes.compare(at + 30, nameLength, member) != 0) continue;
        // XOR with 0x5A changes the first stored data byte, which follows the name and extra
        // field, so the CRC no longer matches.
        bytes[at + 30 + nameLength + extraLength] ^= 0x5A;
        writeFile(zip, bytes);
        return;
    }
    throw std::runtime_error("no member " + member + " in " + zip.string());
}

void writeStoredRar(const fs::path& rar, const std::vector<std::pair<std::string, std::string>>& members,
                    int version) {
    // Only version 5 takes the other builder; every other value writes format 4.
    if (version == 5) {
        writeFile(rar, storedRar5(members));
        return;
    }
    std::string out("Rar!\x1A\x07\x00", 7);
    // Block type 0x73 with six zero reserved bytes.
    out += rarBlock(0x73, 0, std::string(6, '\0'));  // archive header
    for (const auto& [name, data] : members) {
        std::string fields;
        put32(fields, static_cast<std::uint32_t>(data.size()));  // packed size
        put32(fields, static_cast<std::uint32_t>(data.size()));  // unpacked size
        fields += '\x03';                                        // host: Unix
        put32(fields, crc32(data));
        put32(fields, 0x5A210000u);  // DOS date 2025-01-01
        fields += '\x14';            // version 2.0 needed
        fields += '\x30';            // method: store
        put16(fields, static_cast<std::uint32_t>(name.size()));
        put32(fields, 0100644);
        fields += name;
        // Flag 0x8000 marks that the block is followed by a data area of the packed size.
        out += rarBlock(0x74, 0x8000, fields) + data;  // 0x8000: data follows
    }
    out += rarBlock(0x7B, 0x4000, "");  // end of archive
    writeFile(rar, out);
}

void writePdf(const fs::path& pdf, const std::vector<PdfPage>& pages) {
    // The page description files live in a temporary folder next to the PDF for as long as `work`
    // exists, which spans the mutool run.
    platform::TempDirGuard work(std::string("pdf-pages-"), fs::absolute(pdf).parent_path());
    std::vector<std::string> command{"mutool", "create", "-o", fs::absolute(pdf).string()};
    for (size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& p = pages[i];
        char box[96];
        // "%%%%" prints "%%", the comment form that mutool create reads as a directive.
        std::snprintf(box, sizeof box, "%%%%MediaBox 0 0 %g %g\n", p.width, p.height);
        std::string content = box;
        if (p.image) content += "%%Image Im0 " + fs::absolute(*p.image).string() + "\n";
        if (!p.text.empty()) content += "%%Font F1 Helvetica\n";
        if (p.image) {
            char draw[96];
            // Scales the image's unit square to the full page.
            std::snprintf(draw, sizeof draw, "q %g 0 0 %g 0 0 cm /Im0 Do Q\n", p.width, p.height);
            content += draw;
        }
        if (!p.text.empty()) content += "BT /F1 18 Tf 20 20 Td (" + pdfText(p.text) + ") Tj ET\n";
        const fs::path file = work.path() / ("page" + std::to_string(i) + ".txt");
        writeFile(file, content);
        command.push_back(file.string());
    }
    // Each page file is passed in order, and mutool makes one page per file.
    const auto result = run(command);
    if (result.status != 0) throw std::runtime_error("mutool create failed: " + result.out);
}

void writeRawPdf(const fs::path& path, const std::vector<RawPdfPage>& pages, const std::string& info) {
    // Objects 1 and 2 are reserved and filled in last, once the kids list is known; add returns
    // each new object's 1-based number.
    std::vector<std::string> objects(2);  // 1: catalog, 2: page tree
    auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        return static_cast<int>(objects.size());
    };
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    // One font object is shared by every page.
    const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (const auto& page : pages) {
        std::string xobjects, content;
        char size[64];
        std::snprintf(size, sizeof size, "%g 0 0 %g 0 0 cm", page.width, page.height);
        for (size_t i = 0; i < page.images.size(); ++i) {
            const int image =
                add(stream("/Type /XObject /Subtype /Image " + page.images[i].dict, page.images[i].data));
            xobjects += "/Im" + std::to_string(i) + " " + std::to_string(image) + " 0 R ";
            content += "q " + std::string(size) + " /Im" + std::to_string(i) + " Do Q\n";
        }
        // The text is written as given, with no escaping.
        if (!page.text.empty()) content += "BT /F1 12 Tf 10 10 Td (" + page.text + ") Tj ET\n";
        const int contents = add(stream("", content));
        char box[64];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", page.width, page.height);
        const int pageObject =
            add("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Resources << /XObject << " +
                xobjects + ">> /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " +
                std::to_string(contents) + " 0 R >>");
        kids += std::to_string(pageObject) + " 0 R ";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    // The info dictionary is added last, so it gets the highest object number; 0 means there is
    // none.
    const int infoObject = info.empty() ? 0 : add(info);

    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object's offset is recorded before it is written, for the xref table.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list, so the count and /Size are the object count plus 1;
    // each entry line is exactly 20 bytes.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           (infoObject ? " /Info " + std::to_string(infoObject) + " 0 R" : std::string()) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    writeFile(path, out);
}

void writeTar(const fs::path& tar, const std::vector<TarEntry>& entries) {
    std::string out;
    // Zero-padded octal filling the field but its last byte (a NUL).
    auto octal = [](char* field, std::size_t width, unsigned long long value) {
        // Fills the field from right to left with width-1 digits; 0644 in an 8-byte field gives
        // "0000644" and a NUL.
        for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
    };
    for (const TarEntry& e : entries) {
        char header[512] = {};
        // The 100-byte bound keeps at most 99 name characters and a NUL.
        std::snprintf(header, 100, "%s", e.name.c_str());
        octal(header + 100, 8, e.type == '5' ? 0755 : 0644);
        octal(header + 108, 8, 0);
        octal(header + 116, 8, 0);
        // Only regular files carry a size; links, folders and devices have no data.
        octal(header + 124, 12, e.type == '0' ? e.data.size() : 0);
        octal(header + 136, 12, 1700000000);
        header[156] = e.type;
        std::snprintf(header + 157, 100, "%s", e.linkname.c_str());
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        octal(header + 329, 8, e.devMajor);
        octal(header + 337, 8, e.devMinor);
        // The checksum is summed with its own field set to eight spaces, as ustar requires.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        // Six octal digits, then a NUL and a space end the field.
        octal(header + 148, 7, sum);
        header[154] = '\0';
        header[155] = ' ';
        out.append(header, sizeof header);
        if (e.type == '0') {
            out += e.data;
            // Pads the data to a multiple of 512; 700 bytes get 324 NULs.
            out.append((512 - e.data.size() % 512) % 512, '\0');
        }
    }
    // Two zero blocks end the archive.
    out.append(1024, '\0');
    writeFile(tar, out);
}

}  // namespace fftest
