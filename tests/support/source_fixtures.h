#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Builders for source files: page images, ZIP members with Unix modes, stored RAR
// archives, and PDFs made with MuPDF's own tool.
namespace fftest {

namespace fs = std::filesystem;

// A deterministic JPEG page, different for every index: a grey ground with a dark
// block whose place depends on the index.
std::string sourcePageJpeg(int index, int width = 300, int height = 400);

// Writes `count` pages "page-1.jpg" ... into `folder` (created) and returns their
// names in reading order.
std::vector<std::string> writeSourcePages(const fs::path& folder, int count, int width = 300,
                                          int height = 400);

struct RawZipMember {
    std::string name;  // as stored, not normalised
    std::string data;
    std::uint32_t unixMode = 0100644;  // 0120777 makes a symbolic link whose target is `data`
};
// A ZIP whose members carry Unix modes in their external attributes.
void writeZipWithModes(const fs::path& zip, const std::vector<RawZipMember>& members);

// Flips one byte in the stored data of `member` (written uncompressed by writeZipEntries
// with compress=false), so that its CRC no longer matches.
void corruptStoredMember(const fs::path& zip, const std::string& member);

// A RAR archive (format 4, or 5 when `version` is 5) with every member stored (no
// compression), which 7-Zip and bsdtar read (unrar-free reads format 4). No program on a
// Debian system writes RAR, hence this builder.
void writeStoredRar(const fs::path& rar, const std::vector<std::pair<std::string, std::string>>& members,
                    int version = 4);

// One entry of a tar archive written by writeTar, with the kinds hostile archives use.
struct TarEntry {
    std::string name;
    char type = '0';            // '0' file, '1' hard link, '2' symbolic link, '3' character device,
                                // '5' folder, '6' pipe
    std::string data = {};      // a file's content
    std::string linkname = {};  // the target of a link
    unsigned devMajor = 0, devMinor = 0;
};
// A POSIX (ustar) tar archive of the entries in the given order, nothing checked or
// normalised: the names and link targets are stored exactly as given.
void writeTar(const fs::path& tar, const std::vector<TarEntry>& entries);

// One PDF page for writePdf: a page image drawn over the whole page, and text.
struct PdfPage {
    double width = 300;  // points
    double height = 400;
    std::optional<fs::path> image;  // a JPEG file
    std::string text;               // drawn in Helvetica when not empty
};
// Builds the PDF with `mutool create`; JPEG images are embedded unchanged.
void writePdf(const fs::path& pdf, const std::vector<PdfPage>& pages);

// Tiny hand-written PDFs in which every trait a PDF reader looks at is set explicitly.
struct RawPdfImage {
    std::string dict;  // entries besides /Type, /Subtype and /Length
    std::string data;  // the stream as stored
};
struct RawPdfPage {
    double width = 300, height = 400;  // points
    std::vector<RawPdfImage> images;   // each drawn over the whole page
    std::string text;                  // drawn in Helvetica when not empty
};
// `info`, when given, is the document information dictionary ("<< /Title (...) >>").
void writeRawPdf(const fs::path& pdf, const std::vector<RawPdfPage>& pages, const std::string& info = {});

}  // namespace fftest
