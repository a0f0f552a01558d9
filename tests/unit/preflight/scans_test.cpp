/*
 * Checks the preflight scans of folders, single files, zip archives and the deferred
 * ImageTreeScan. Each test compares issue codes, locations, messages and the pages and images
 * counters of the PreflightReport it gets. Test data comes from the pftest image makers and the
 * fftest file and archive helpers. The last tests build pages with known verdicts. They require
 * ImageTreeScan, fed claims and decode results the way a pipeline would, to give the same
 * formatted text and counts as one scan_image_tree call.
 */
#include "preflight/scans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "imaging/blank_test.h"
#include "support/epub_builder.h"
#include "support/test_env.h"
#include "test_images.h"

namespace preflight {
namespace {

namespace fs = std::filesystem;

using fftest::TestDir;
using fftest::writeFile;

// Returns the issue codes in report order, so one EXPECT_EQ checks both which issues were raised
// and their sequence.
std::vector<std::string> codes(const PreflightReport& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues) out.push_back(i.code);
    return out;
}

std::vector<std::string> locations(const PreflightReport& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues) out.push_back(i.location);
    return out;
}

// The function-local static builds the data once and reuses it in every test. The 120 x 160 page
// has content, and every scan here is expected to pass it.
std::string goodJpeg() {
    static const std::string data = pftest::jpeg(pftest::page(120, 160));
    return data;
}
std::string goodPng() {
    static const std::string data = pftest::png(pftest::page(120, 160));
    return data;
}

// Flips one byte of `needle`'s first occurrence in the file (a stored member's data).
void damage(const std::filesystem::path& file, const std::string& needle) {
    std::string bytes = fftest::readFile(file);
    const auto at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos);
    // Flipping bits in the middle of the needle lands inside the member's bytes. If the needle is
    // absent, the ASSERT returns from this void helper before anything is written.
    bytes[at + needle.size() / 2] ^= 0x5A;
    writeFile(file, bytes);
}

// Expected issues: empty 001.jpg gives only EMPTY_IMAGE, and the uniform 1 x 2000 002.png gives
// both INVALID_DIMENSIONS and BLANK_IMAGE. White 003.jpg is blank, and the .txt and .bmp files are
// ignored. Locations are relative to the scanned folder. Four images are checked (002, 003, 004
// and 000.JPG), so an upper-case extension counts.
TEST(ScanImageTree, BadPagesAreFoundInPathOrder) {
    TestDir dir;
    const auto pages = dir / "Book";
    writeFile(pages / "001.jpg", "");
    writeFile(pages / "002.png", pftest::png(pftest::solid(1, 2000, imaging::Mode::L, 40)));
    writeFile(pages / "003.jpg", pftest::jpeg(pftest::solid(600, 800, imaging::Mode::L, 255)));
    writeFile(pages / "ch2/004.jpg", goodJpeg());
    writeFile(pages / "ch2/notes.txt", "not a page");
    writeFile(pages / "ch2/scan.bmp", pftest::bmp(10, 10));  // not a page-image extension
    writeFile(pages / "ch-1/000.JPG", goodJpeg());
    const PreflightReport r = scan_image_tree(pages, "KV", "EPUB");
    EXPECT_EQ(r.source, pages.string());
    EXPECT_EQ(codes(r),
              (std::vector<std::string>{"EMPTY_IMAGE", "INVALID_DIMENSIONS", "BLANK_IMAGE", "BLANK_IMAGE"}));
    EXPECT_EQ(locations(r), (std::vector<std::string>{"001.jpg", "002.png", "002.png", "003.jpg"}));
    EXPECT_EQ(r.issues[3].message, "A page image appears blank (nearly uniform).");
    EXPECT_EQ(r.images_checked, 4);  // the 1 x 2000 page counts; the empty one does not
    // A folder scan counts images only; pages_checked stays 0.
    EXPECT_EQ(r.pages_checked, 0);
    EXPECT_FALSE(r.ok());
}

// Non-image files, even nested, leave the folder with one NO_IMAGES error. That error is located
// at the folder's own name, not its full path.
TEST(ScanImageTree, EmptyFolderHasExactlyOneIssue) {
    TestDir dir;
    std::filesystem::create_directories(dir / "Empty/sub");
    writeFile(dir / "Empty/sub/readme.txt", "x");
    const PreflightReport r = scan_image_tree(dir / "Empty", "KS", "MOBI");
    ASSERT_EQ(codes(r), std::vector<std::string>{"NO_IMAGES"});
    EXPECT_EQ(r.issues[0].message, "No supported page images were found.");
    EXPECT_EQ(r.issues[0].location, "Empty");
    EXPECT_EQ(r.summary(),
              "Safety scan found 1 blocking and 0 possible issue(s); 0 page(s), 0 image(s) checked.");
}

// Three PNG pages and one JPEG. With MOBI+EPUB output, KS adds KINDLE_PNG_RISK and KCS adds
// COLORSOFT_FIRMWARE_RISK as well. CBZ output raises neither. The message starts with the PNG
// count.
TEST(ScanImageTree, PngPagesDrawDeviceWarnings) {
    TestDir dir;
    for (int i = 1; i <= 3; ++i) writeFile(dir / ("Book/p" + std::to_string(i) + ".png"), goodPng());
    writeFile(dir / "Book/p4.jpg", goodJpeg());
    struct Case {
        std::string profile, format;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"KS", "MOBI+EPUB", {"KINDLE_PNG_RISK"}},
        {"KCS", "MOBI+EPUB", {"KINDLE_PNG_RISK", "COLORSOFT_FIRMWARE_RISK"}},
        {"KS", "CBZ", {}},
        {"KCS", "CBZ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + " " + c.format);
        const PreflightReport r = scan_image_tree(dir / "Book", c.profile, c.format);
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.images_checked, 4);
        if (!r.issues.empty()) {
            EXPECT_EQ(r.issues[0].message.substr(0, 12), "3 PNG page(s");
        }
    }
}

// scan_source chooses by path: directory, EPUB, zip-style archive, single image or deferred
// format. Extensions match in any case (Book.EPUB, page.JPG). A missing path or a FIFO gives the
// read or open error of the scan its extension selects.
TEST(ScanSource, ChoosesTheScanByWhatThePathIs) {
    TestDir dir;
    writeFile(dir / "Folder/p1.jpg", goodJpeg());
    fftest::comicEpub({goodJpeg()}, 120, 160).write(dir / "Book.EPUB");
    fftest::writeZip(dir / "Book.cbz", {{"p1.jpg", goodJpeg()}});
    fftest::writeZip(dir / "Book.zip", {{"readme.txt", "x"}});
    writeFile(dir / "page.JPG", goodJpeg());
    writeFile(dir / "empty.png", "");
    writeFile(dir / "Book.cbr", "Rar!");
    writeFile(dir / "Book.pdf", "%PDF-1.4");
    // Pipes: reading one would wait for a writer that never comes.
    for (const char* pipe : {"pipe.epub", "pipe.cbz", "pipe.jpg"})
        ASSERT_EQ(::mkfifo((dir / pipe).c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::vector<std::string> codes;
        int pages, images;
        std::string location;
    };
    // Columns are the file name, expected codes, pages_checked, images_checked and the first
    // issue's location; only the EPUB counts a page.
    const Case cases[] = {
        {"Folder", {}, 0, 1, ""},
        {"Book.EPUB", {}, 1, 1, ""},
        {"Book.cbz", {}, 0, 1, ""},
        {"Book.zip", {"NO_IMAGES"}, 0, 0, "Book.zip"},
        {"page.JPG", {}, 0, 1, ""},
        {"empty.png", {"EMPTY_IMAGE"}, 0, 0, "empty.png"},
        {"missing.png", {"IMAGE_READ"}, 0, 0, "missing.png"},
        {"Book.cbr", {"DEFERRED_SCAN"}, 0, 0, "Book.cbr"},
        {"Book.pdf", {"DEFERRED_SCAN"}, 0, 0, "Book.pdf"},
        {"missing.cbz", {"BAD_ARCHIVE"}, 0, 0, "missing.cbz"},
        {"pipe.epub", {"BAD_EPUB"}, 0, 0, "pipe.epub"},
        {"pipe.cbz", {"BAD_ARCHIVE"}, 0, 0, "pipe.cbz"},
        {"pipe.jpg", {"IMAGE_READ"}, 0, 0, "pipe.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The KCS device warning must not reach a single image.
        const PreflightReport r = scan_source(dir / c.name, "KCS", c.name == "page.JPG" ? "EPUB" : "CBZ");
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.pages_checked, c.pages);
        EXPECT_EQ(r.images_checked, c.images);
        EXPECT_EQ(r.source, (dir / c.name).string());
        if (!r.issues.empty()) {
            EXPECT_EQ(r.issues[0].location, c.location);
        }
    }
    // With empty profile and format, a deferred format still yields one info issue, so ok stays
    // true.
    const PreflightReport deferred = scan_source(dir / "Book.cbr", "", "");
    EXPECT_EQ(deferred.issues[0].severity, "info");
    EXPECT_EQ(deferred.issues[0].message,
              "This format is scanned after its pages are extracted during conversion.");
    EXPECT_TRUE(deferred.ok());
}

// Issues follow archive order, not name order: b/02.png is met before a/01.jpg. The directory
// entry and ComicInfo.xml are skipped. The empty a/01.jpg is EMPTY_IMAGE, the white 03.JPEG is
// blank and the broken GIF is CORRUPT_IMAGE. The two PNGs give one KINDLE_PNG_RISK located at the
// profile name. Three images count: 02.png, 03.JPEG and 05.png.
TEST(ScanZipImages, ChecksImageMembersInArchiveOrder) {
    TestDir dir;
    const auto cbz = dir / "Book.cbz";
    fftest::writeZipEntries(cbz,
                            {{"b/", "", false},
                             {"b/02.png", goodPng(), true},
                             {"a/01.jpg", "", true},
                             {"ComicInfo.xml", "<ComicInfo/>", true},
                             {"03.JPEG", pftest::jpeg(pftest::solid(100, 100, imaging::Mode::L, 255)), true},
                             {"04.gif", std::string("GIF89a\x0a\x00\x0a\x00", 10) + "broken", false},
                             {"05.png", goodPng(), false}});
    const PreflightReport r = scan_zip_images(cbz, "KS", "MOBI");
    EXPECT_EQ(codes(r),
              (std::vector<std::string>{"EMPTY_IMAGE", "BLANK_IMAGE", "CORRUPT_IMAGE", "KINDLE_PNG_RISK"}));
    EXPECT_EQ(locations(r), (std::vector<std::string>{"a/01.jpg", "03.JPEG", "04.gif", "KS"}));
    EXPECT_EQ(r.issues[3].message.substr(0, 12), "2 PNG page(s");
    EXPECT_EQ(r.images_checked, 3);

    // Damage in a member: reported once for the archive, and the member itself cannot be read.
    damage(cbz, goodPng().substr(200, 64));
    const PreflightReport damaged = scan_zip_images(cbz, "", "");
    ASSERT_GE(damaged.issues.size(), 2u);
    EXPECT_EQ(damaged.issues[0].code, "ZIP_CRC");
    EXPECT_EQ(damaged.issues[0].message, "The archive contains damaged data.");
    EXPECT_EQ(damaged.issues[0].location, "05.png");
    EXPECT_EQ(damaged.issues.back().code, "IMAGE_READ");
    EXPECT_EQ(damaged.issues.back().location, "05.png");
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(damaged.issues.back().message.rfind("Page image cannot be read: ", 0), 0u);
}

// text.cbz and missing.cbz cannot be opened. empty.cbz and noimages.cbz open but hold no page
// images, since .txt and .bmp do not count. Each case yields exactly one issue, located at the
// bare file name.
TEST(ScanZipImages, ArchivesThatCannotBeOpened) {
    TestDir dir;
    writeFile(dir / "text.cbz", "just some text, not an archive");
    writeFile(dir / "empty.cbz", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    fftest::writeZip(dir / "noimages.cbz", {{"a.txt", "x"}, {"b.bmp", "BM"}});
    struct Case {
        std::string name, code, message;
    };
    const Case cases[] = {
        {"text.cbz", "BAD_ARCHIVE", "The archive cannot be opened: "},
        {"missing.cbz", "BAD_ARCHIVE", "The archive cannot be opened: "},
        {"empty.cbz", "NO_IMAGES", "No supported page images were found in the archive."},
        {"noimages.cbz", "NO_IMAGES", "No supported page images were found in the archive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PreflightReport r = scan_zip_images(dir / c.name, "", "");
        ASSERT_EQ(codes(r), std::vector<std::string>{c.code});
        EXPECT_EQ(r.issues[0].location, c.name);
        EXPECT_EQ(r.issues[0].message.substr(0, c.message.size()), c.message);
        // The failure's own text follows the colon as it is: no period is added to it.
        EXPECT_EQ(r.issues[0].message.back() == '.', c.code == "NO_IMAGES") << r.issues[0].message;
    }
}

// 257u << 20 bytes of padding plus the page are reported as "257 MB", so the size is shown in
// whole 2^20-byte units, not rounded up. The member is still decoded and counted, so
// images_checked is 2.
TEST(ScanZipImages, AValidMemberOver256MiBIsAWarningNotAReadError) {
    // Deflated, the 257 MiB of padding take a few hundred kilobytes; the scan reads the
    // member through a temporary file that is gone when the scan ends.
    TestDir dir;
    const auto cbz = dir / "Heavy.cbz";
    fftest::writeZipEntries(cbz, {{"01.png", pftest::paddedPng(pftest::page(64, 80), 257u << 20), true},
                                  {"02.jpg", goodJpeg(), true}});
    const PreflightReport r = scan_zip_images(cbz, "", "");
    EXPECT_EQ(codes(r), std::vector<std::string>{"HUGE_IMAGE"});
    EXPECT_EQ(locations(r), std::vector<std::string>{"01.png"});
    EXPECT_EQ(r.issues[0].message, "A 257 MB page may exceed an e-reader's decoder limits.");
    EXPECT_EQ(r.images_checked, 2);
    // An empty dir.tmp() after the scan shows the temporary file for the large member was removed.
    EXPECT_TRUE(fs::is_empty(dir.tmp()));
}

TEST(ScanZipImages, HostileArchivesEndWithIssues) {
    TestDir dir;
    // Sizes the archive records are not trusted: a member that claims 4 GiB over a few
    // bytes, one that claims 10 bytes over 16 MiB of zeros and one that claims 1 MiB over
    // a small page are damage, found by the checksum test and again where they are read.
    const auto lying = dir / "lying.cbz";
    fftest::writeZipEntries(lying, {{"01.jpg", goodJpeg(), true},
                                    {"02.png", std::string(16 << 20, '\0'), true},
                                    {"03.jpg", goodJpeg(), true},
                                    {"04.jpg", goodJpeg(), true}});
    fftest::patchRecordedSize(lying, "01.jpg", 0xFFFFFFF0u);
    fftest::patchRecordedSize(lying, "02.png", 10);
    fftest::patchRecordedSize(lying, "03.jpg", 1 << 20);
    // Only 04.jpg decodes, so images_checked is 1. The checksum test reports the damage once, at
    // the first bad member. Each lying member then gets IMAGE_READ: "less data" when its record
    // claims more than it holds, "more data" when it claims less.
    const PreflightReport r = scan_zip_images(lying, "", "");
    EXPECT_EQ(codes(r), (std::vector<std::string>{"ZIP_CRC", "IMAGE_READ", "IMAGE_READ", "IMAGE_READ"}));
    EXPECT_EQ(locations(r), (std::vector<std::string>{"01.jpg", "01.jpg", "02.png", "03.jpg"}));
    EXPECT_EQ(r.issues[1].message,
              "Page image cannot be read: the member holds less data than its recorded size");
    EXPECT_EQ(r.issues[2].message,
              "Page image cannot be read: the member holds more data than its recorded size");
    EXPECT_EQ(r.issues[3].message,
              "Page image cannot be read: the member holds less data than its recorded size");
    EXPECT_EQ(r.images_checked, 1);

    // Thousands of empty members: one issue each, without a quadratic report.
    std::vector<fftest::ZipEntry> empties;
    // 20000 empty PNG members give 20000 EMPTY_IMAGE errors plus one KINDLE_PNG_RISK. None of them
    // counts as a checked image.
    for (int i = 0; i < 20000; ++i) empties.push_back({"p" + std::to_string(i) + ".png", "", false});
    fftest::writeZipEntries(dir / "empties.cbz", empties);
    const PreflightReport many = scan_zip_images(dir / "empties.cbz", "KS", "EPUB");
    EXPECT_EQ(many.issues.size(), 20001u);
    EXPECT_EQ(many.issues.back().code, "KINDLE_PNG_RISK");
    EXPECT_EQ(many.summary(),
              "Safety scan found 20000 blocking and 1 possible issue(s); 0 page(s), 0 image(s) checked.");
}

}  // namespace
}  // namespace preflight

namespace preflight {
namespace {

// Pages whose verdicts the deferred scan must reproduce: blank in each way, near the
// thresholds, with content, large enough for the reduced JPEG decode, damaged after a
// valid header, and header faults that stop the job before any decode.
void writeVerdictPages(const fs::path& pages) {
    using imaging::Image;
    using imaging::Mode;
    // The white, black and mid-grey pages are uniform and expected blank; the first two are large.
    writeFile(pages / "01-white.jpg", pftest::jpeg(pftest::solid(2400, 3600, Mode::L, 255)));
    writeFile(pages / "02-black.jpg", pftest::jpeg(pftest::solid(1800, 2400, Mode::RGB, 0)));
    writeFile(pages / "03-grey.png", pftest::png(pftest::solid(600, 800, Mode::L, 128)));
    writeFile(pages / "04-page.jpg", goodJpeg());
    writeFile(pages / "05-page.png", pftest::png(pftest::page(1600, 2400, Mode::RGB)));
    // Thin dark lines on a light page: content, whatever the scale it is judged at.
    Image lines = pftest::solid(2000, 2800, Mode::L, 230);
    // A dark row every 40 pixels gives 70 lines on the 2800-row page.
    for (int y = 0; y < lines.height; y += 40)
        for (int x = 0; x < lines.width; ++x) *lines.at(x, y) = 60;
    writeFile(pages / "06-lines.jpg", pftest::jpeg(lines));
    // White with a few specks, under the share that keeps a page from being blank.
    Image specks = pftest::solid(1600, 2000, Mode::L, 255);
    // A 100 x 100 black square is 10,000 of 3,200,000 pixels, about 0.3%. The same image is
    // written as JPEG and as PNG, so both encoders must give the same verdict.
    for (int y = 600; y < 700; ++y)
        for (int x = 700; x < 800; ++x) *specks.at(x, y) = 0;
    writeFile(pages / "07-specks.jpg", pftest::jpeg(specks));
    writeFile(pages / "07-specks.png", pftest::png(specks));
    std::string damaged = pftest::png(pftest::page(400, 600));
    // The zlib stream's own header is broken: no lenient reading gets past it.
    const auto idat = damaged.find("IDAT");
    damaged[idat + 4] = char(0xFF);
    damaged[idat + 5] = char(0xFF);
    writeFile(pages / "08-damaged.png", damaged);
    // The 1-pixel-wide page is the header fault that blocks the job in the second ImageTreeScan
    // test.
    writeFile(pages / "09-line.png", pftest::png(pftest::solid(1, 2000, Mode::L, 40)));
}

// What the page pipeline gives the scan: each page it meets, decoded in full.
void decodeLikeThePipeline(ImageTreeScan& scan, const fs::path& pages) {
    for (const auto& entry : fs::recursive_directory_iterator(pages)) {
        // claim gives an empty optional for files the scan will not judge, such as non-images and
        // pages already judged, and those files are skipped.
        const auto ticket = scan.claim(entry.path());
        if (!ticket) continue;
        try {
            const imaging::Decoded d = imaging::decode(fftest::readFile(entry.path()));
            // The verdict of the full decode goes back under the ticket from claim. A decode that
            // throws goes to undecodable with the exception text.
            scan.decoded(*ticket, imaging::blankReasonOfFullDecode(d.image, d.format));
        } catch (const std::exception& e) {
            scan.undecodable(*ticket, e.what());
        }
    }
}

TEST(ImageTreeScan, DecodesLeftToThePipelineGiveTheScansReport) {
    TestDir dir;
    const fs::path pages = dir / "Book";
    writeVerdictPages(pages);
    // Without 09-line.png, no header fault blocks the job. The expected codes are three blank
    // pages, the damaged PNG and the PNG device risk; the lines and specks pages are not blank.
    fs::remove(pages / "09-line.png");
    const PreflightReport expected = scan_image_tree(pages, "KS", "EPUB");
    ASSERT_EQ(codes(expected), (std::vector<std::string>{"BLANK_IMAGE", "BLANK_IMAGE", "BLANK_IMAGE",
                                                         "CORRUPT_IMAGE", "KINDLE_PNG_RISK"}))
        << expected.formatted();

    ImageTreeScan scan(pages, "KS", "EPUB", true);
    EXPECT_FALSE(scan.blocked());
    // Organising the pages renames them; the scan still knows each one.
    fs::create_directories(pages / "renamed");
    // Three pages are renamed after the scan is built and before they are claimed, and the report
    // must still match.
    for (const auto& name : {"01-white.jpg", "06-lines.jpg", "08-damaged.png"})
        fs::rename(pages / name, pages / "renamed" / (std::string("x-") + name));
    decodeLikeThePipeline(scan, pages);
    const PreflightReport got = scan.finish();
    EXPECT_EQ(got.formatted(), expected.formatted());
    EXPECT_EQ(got.summary(), expected.summary());
    EXPECT_EQ(got.images_checked, expected.images_checked);
    EXPECT_EQ(scan.claim(pages / "04-page.jpg"), std::nullopt) << "a page is judged once";
}

// With 09-line.png kept, the constructor already reports blocked. decode_waiting then decodes the
// remaining pages itself, so finish matches scan_image_tree for KV and CBZ. Calling finish a
// second time still gives the same images_checked.
TEST(ImageTreeScan, HeaderFaultsBlockAndWaitingPagesAreDecodedAsBefore) {
    TestDir dir;
    const fs::path pages = dir / "Book";
    writeVerdictPages(pages);
    const PreflightReport expected = scan_image_tree(pages, "KV", "CBZ");
    ImageTreeScan scan(pages, "KV", "CBZ", true);
    EXPECT_TRUE(scan.blocked()) << "the 1-pixel-wide page is refused from its header";
    scan.decode_waiting();
    EXPECT_EQ(scan.finish().formatted(), expected.formatted());
    EXPECT_EQ(scan.finish().images_checked, expected.images_checked);
}

// Only a.jpg is claimed and decoded, with an empty blank reason that raises no issue. b.jpg never
// reaches the scan, so finish counts one image and reports nothing for b.jpg.
TEST(ImageTreeScan, PagesTheJobNeverReachedAreNotCounted) {
    TestDir dir;
    writeFile(dir / "Book/a.jpg", goodJpeg());
    writeFile(dir / "Book/b.jpg", goodJpeg());
    ImageTreeScan scan(dir / "Book", "KV", "CBZ", true);
    const auto ticket = scan.claim(dir / "Book/a.jpg");
    ASSERT_TRUE(ticket);
    scan.decoded(*ticket, "");
    const PreflightReport r = scan.finish();
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(r.images_checked, 1);
}

}  // namespace
}  // namespace preflight
