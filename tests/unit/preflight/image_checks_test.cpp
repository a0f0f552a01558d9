/*
 * Unit tests for the image checks: raw bytes through _check_image_bytes, files through
 * _check_image_file, the blank test through _blank_reason, and the device warnings through
 * _add_png_device_warning and _add_device_format_warning. Test images come from pftest encoders,
 * some with their headers rewritten, and a memory cap is set through FF_MEMORY_LIMIT_MB with
 * ScopedEnv to show when decoding is refused. Each test compares issue codes in order, messages,
 * severities, locations and images_checked.
 */
#include "preflight/image_checks.h"

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "test_images.h"

namespace preflight {
namespace {

namespace fs = std::filesystem;

using pftest::jpeg;
using pftest::page;
using pftest::png;
using pftest::solid;

// Gathers issue codes in report order so whole sequences can be compared.
std::vector<std::string> codes(const PreflightReport& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues) out.push_back(i.code);
    return out;
}

// Returns the first issue with the code, or nullptr, so tests can read one issue's message without
// relying on order.
const PreflightIssue* find(const PreflightReport& r, const std::string& code) {
    for (const auto& i : r.issues)
        if (i.code == code) return &i;
    return nullptr;
}

// Standard CRC-32, to rewrite a PNG header without tripping its checksum.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims width x height over a 1 x 1 image's data.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    // A real 1 x 1 grey PNG, whose header is then rewritten.
    std::string b = png(solid(1, 1, imaging::Mode::L, 0));
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // After the 8-byte PNG signature, the IHDR chunk's length takes bytes 8-11 and its type bytes
    // 12-15, so width is at 16 and height at 20.
    put(16, width);
    put(20, height);
    // The chunk CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and sits right
    // after them at 29, so decoders accept the header and only the claimed size is wrong.
    put(29, crc32(b.substr(12, 17)));
    return b;
}

imaging::Image withSpecks(int w, int h, std::uint8_t ground, std::uint8_t speck, int count) {
    imaging::Image img = solid(w, h, imaging::Mode::L, ground);
    // Steps of 37 and 53 spread the specks; on a 100 x 100 image both steps are coprime with 100,
    // so up to 100 specks land on distinct pixels.
    for (int i = 0; i < count; ++i) *img.at((i * 37) % w, (i * 53) % h) = speck;
    return img;
}

// Only images that get past decoding count as checked: empty data, data that cannot be decoded,
// refused sizes and invalid SVG leave images_checked at 0. The format comes from the bytes, so a
// JPEG named .png passes, and a truncated JPEG still decodes as far as it goes. A 1 x 2000
// single-colour strip gets both the dimension error and the blank test. A header that claims
// 100000 x 100000 is refused. SVG counts as drawn when a drawing element appears at any depth, and
// a desc alone is not drawing.
TEST(CheckImageBytes, FindsEachProblemWithItsCodeAndCountsCheckedImages) {
    const std::string svgNs = "xmlns=\"http://www.w3.org/2000/svg\"";
    const std::string goodJpeg = jpeg(page(300, 400));
    struct Case {
        std::string name;
        std::string data;
        std::string location;
        std::vector<std::string> codes;
        int checked;
        std::string firstMessage;  // prefix of the first issue's message, when given
    };
    const Case cases[] = {
        {"empty", "", "p.jpg", {"EMPTY_IMAGE"}, 0, "A page image is empty."},
        {"not an image", "hello, world", "p.jpg", {"CORRUPT_IMAGE"}, 0, "A page image cannot be decoded: "},
        {"sound page", goodJpeg, "p.jpg", {}, 1, ""},
        {"extension does not matter", goodJpeg, "p.png", {}, 1, ""},
        {"truncated page decodes as far as it goes",
         goodJpeg.substr(0, goodJpeg.size() * 2 / 3),
         "p.jpg",
         {},
         1,
         ""},
        {"sound png", png(page(64, 80, imaging::Mode::RGB)), "p.png", {}, 1, ""},
        {"1 x 2000",
         png(solid(1, 2000, imaging::Mode::L, 90)),
         "p.png",
         {"INVALID_DIMENSIONS", "BLANK_IMAGE"},
         1,
         "A page image has unusable dimensions."},
        {"2000 x 1", png(page(2000, 1)), "p.png", {"INVALID_DIMENSIONS"}, 1, ""},
        {"all white",
         jpeg(solid(300, 400, imaging::Mode::L, 255)),
         "p.jpg",
         {"BLANK_IMAGE"},
         1,
         "A page image appears blank (nearly uniform)."},
        {"claims 100000 x 100000",
         pngClaiming(100000, 100000),
         "p.png",
         {"CORRUPT_IMAGE"},
         0,
         "A page image cannot be decoded: "},
        {"svg drawing", "<svg " + svgNs + "><g><g><path d=\"M0 0L1 1\"/></g></g></svg>", "p.svg", {}, 1, ""},
        {"svg with prefix",
         "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:rect/></s:svg>",
         "a/P.SVG",
         {},
         1,
         ""},
        {"svg without drawing",
         "<svg " + svgNs + "><g><desc>x</desc></g></svg>",
         "p.svg",
         {"BLANK_SVG"},
         1,
         "An SVG page image has no visible drawing elements."},
        {"svg not xml",
         "<svg " + svgNs + "><rect></svg>",
         "p.svg",
         {"CORRUPT_IMAGE"},
         0,
         "An SVG image is invalid: "},
        {"svg of another root",
         "<html><body><svg " + svgNs + "><rect/></svg></body></html>",
         "p.svg",
         {"CORRUPT_IMAGE"},
         0,
         "An SVG image is invalid: root element is not SVG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreflightReport r;
        _check_image_bytes(c.data, c.location, r);
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.images_checked, c.checked);
        // Every issue, not just the first, must carry the location passed in.
        for (const auto& issue : r.issues) EXPECT_EQ(issue.location, c.location);
        if (!c.firstMessage.empty() && !r.issues.empty()) {
            EXPECT_EQ(r.issues[0].message.substr(0, c.firstMessage.size()), c.firstMessage);
        }
    }
}

// A large but valid page is only a warning and is still counted as checked.
TEST(CheckImageBytes, HugeDimensionsAndHugeFilesAreWarnings) {
    PreflightReport r;
    _check_image_bytes(jpeg(page(8000, 6000)), "big.jpg", r);
    EXPECT_EQ(codes(r), std::vector<std::string>{"HUGE_DIMENSIONS"});
    ASSERT_TRUE(find(r, "HUGE_DIMENSIONS"));
    EXPECT_EQ(find(r, "HUGE_DIMENSIONS")->message,
              "A 8000\u00d76000 page may exceed an e-reader's decoder limits.");
    EXPECT_EQ(r.images_checked, 1);

    // Bytes after the end of the JPEG data make a 20,000,000-byte file of a small page.
    std::string padded = jpeg(page(200, 300));
    // 20,000,000 bytes is 19.07 MiB, shown as "19 MB" in the message.
    padded.resize(20'000'000, '\0');
    PreflightReport heavy;
    _check_image_bytes(padded, "heavy.jpg", heavy);
    EXPECT_EQ(codes(heavy), std::vector<std::string>{"HUGE_IMAGE"});
    ASSERT_TRUE(find(heavy, "HUGE_IMAGE"));
    EXPECT_EQ(find(heavy, "HUGE_IMAGE")->message, "A 19 MB page may exceed an e-reader's decoder limits.");
}

TEST(CheckImageBytes, APageTooLargeForTheMemoryLeftIsAnErrorWithASentence) {
    // Caps the memory the check may use at 64 MB for this test's scope.
    fftest::ScopedEnv limit("FF_MEMORY_LIMIT_MB", "64");
    // The scan decodes a large JPEG at a reduced scale, which fits; a PNG has no reduced
    // scale, and 6000 x 8000 RGB pixels are 137 MB.
    PreflightReport fits;
    _check_image_bytes(jpeg(page(6000, 8000, imaging::Mode::RGB)), "big.jpg", fits);
    EXPECT_EQ(codes(fits), std::vector<std::string>{"HUGE_DIMENSIONS"});
    PreflightReport refused;
    // 6000 x 8000 x 3 bytes is 144,000,000 bytes; the message reports about 138 MB along with the
    // 64 MB cap, and the page is not counted as checked.
    _check_image_bytes(png(solid(6000, 8000, imaging::Mode::RGB, 90)), "big.png", refused);
    ASSERT_TRUE(find(refused, "CORRUPT_IMAGE"));
    EXPECT_EQ(find(refused, "CORRUPT_IMAGE")->message,
              "A page image cannot be decoded: it needs about 138 MB of memory to check, more than this machine "
              "can give now (64 MB).");
    EXPECT_EQ(find(refused, "CORRUPT_IMAGE")->location, "big.png");
    EXPECT_EQ(refused.images_checked, 0);
}

TEST(CheckImageBytes, APalettePageIsMeasuredWithItsBlankTestCopyBeforeItIsDecoded) {
    // Caps memory at 4 MB for this test's scope.
    fftest::ScopedEnv limit("FF_MEMORY_LIMIT_MB", "4");
    // 1500 x 2000 pixels decode to 3 MB in either mode, within the cap; the blank test of
    // a palette page also needs a copy in plain colour (9 MB), which a grey page does not.
    // The refusal comes from the header, before anything is decoded.
    imaging::Image palette = solid(1500, 2000, imaging::Mode::P, 1);
    palette.palette = {0, 0, 0, 200, 200, 200, 255, 255, 255};
    struct Case {
        const char* label;
        std::string data;
        std::vector<std::string> codes;
        int checked;
    };
    // The grey page fits the cap and is blank-tested; the palette page is refused from its header
    // alone, so it is neither checked nor blank-tested.
    const Case cases[] = {
        {"palette", png(palette), {"CORRUPT_IMAGE"}, 0},
        {"grey", png(solid(1500, 2000, imaging::Mode::L, 200)), {"BLANK_IMAGE"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PreflightReport r;
        _check_image_bytes(c.data, "big.png", r);
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.images_checked, c.checked);
        if (const PreflightIssue* refused = find(r, "CORRUPT_IMAGE")) {
            EXPECT_EQ(refused->message.rfind("A page image cannot be decoded: it needs about ", 0), 0u) << refused->message;
            EXPECT_NE(refused->message.find(" MB of memory to check, more than this machine can give now (4 MB)."),
                      std::string::npos)
                << refused->message;
        }
    }
}

// _check_image_file is given the folder as its last argument, so locations are the bare file
// names.
TEST(CheckImageFile, ABmpNamedPngIsDecodedJudgedAndNamed) {
    // A page of another format under a page-image extension is decoded like any page:
    // counted as checked, blank-tested, and named as an unusual format.
    fftest::TestDir dir;
    fftest::writeFile(dir / "scan.png", pftest::bmp(40, 60));
    std::string white = pftest::bmp(40, 60);
    // The 54 bytes of BMP file and info headers are kept and every pixel byte after them becomes
    // white.
    std::fill(white.begin() + 54, white.end(), '\xFF');
    fftest::writeFile(dir / "white.png", white);
    struct Case {
        std::string file;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"scan.png", {"UNUSUAL_IMAGE"}},
        {"white.png", {"BLANK_IMAGE", "UNUSUAL_IMAGE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PreflightReport r;
        // BLANK_IMAGE comes before UNUSUAL_IMAGE, so the blank test runs on the decoded page
        // before the format is named.
        _check_image_file(dir / c.file, r, "", "", dir.path());
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.images_checked, 1);
        EXPECT_EQ(find(r, "UNUSUAL_IMAGE")->message,
                  "Image format BMP may not be supported by the target reader.");
        EXPECT_EQ(find(r, "UNUSUAL_IMAGE")->location, c.file);
    }
}

TEST(CheckImageFile, AValidPageOver256MiBIsAWarningNotAReadError) {
    // 257 MiB of padding in a sparse file: the page is read in place, and the job may go on.
    fftest::TestDir dir;
    // Writes a 64 x 80 PNG followed by 257 << 20 bytes of padding as a sparse file, so the test
    // does not need that much disk.
    pftest::writeSparsePaddedPng(dir / "heavy.png", page(64, 80), 257u << 20);
    ASSERT_GT(fs::file_size(dir / "heavy.png"), 257ull << 20);
    PreflightReport r;
    _check_image_file(dir / "heavy.png", r, "", "");
    EXPECT_EQ(codes(r), std::vector<std::string>{"HUGE_IMAGE"});
    EXPECT_EQ(r.issues[0].message, "A 257 MB page may exceed an e-reader's decoder limits.");
    EXPECT_EQ(r.issues[0].severity, "warning");
    EXPECT_EQ(r.images_checked, 1);
    // The warning leaves the report ok(), so a job may go on.
    EXPECT_TRUE(r.ok());
}

// The case names give ratios of the full image; the test name says the judgement is made on a
// reduced grey copy of at most 256 pixels.
TEST(BlankReason, JudgesAGreyCopyOfAtMost256Pixels) {
    imaging::Image transparent = pftest::page(300, 200, imaging::Mode::RGBA);
    // Sets every alpha byte (each fourth byte of RGBA) to 0, making the whole page transparent; it
    // is then judged nearly uniform.
    for (std::size_t i = 3; i < transparent.data.size(); i += 4) transparent.data[i] = 0;
    imaging::Image halfShown = pftest::page(120, 100, imaging::Mode::LA);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 60; ++x) halfShown.at(x, y)[1] = 0;
    imaging::Image bigWithBlock = solid(2000, 3000, imaging::Mode::L, 255);
    // A 400 x 400 black block on 2000 x 3000 white is 160,000 of 6,000,000 pixels, about 2.7%, and
    // must survive the reduction to be seen.
    for (int y = 1000; y < 1400; ++y)
        for (int x = 800; x < 1200; ++x) *bigWithBlock.at(x, y) = 0;
    imaging::Image palette = solid(50, 50, imaging::Mode::P, 0);
    palette.palette = {250, 250, 250};

    struct Case {
        std::string name;
        imaging::Image image;
        std::string reason;
    };
    // With 100 x 100 images, 19 specks are 0.19% and 30 specks are 0.30% of the pixels; a
    // difference of 2 grey levels still counts as uniform, 3 does not. A palette image with a
    // single near-white entry and a single pixel are both judged nearly uniform.
    const Case cases[] = {
        {"white", solid(100, 100, imaging::Mode::L, 255), "nearly uniform"},
        {"mid grey within 2 levels", withSpecks(100, 100, 128, 130, 40), "nearly uniform"},
        {"grey varying by 3 is not uniform", withSpecks(100, 100, 128, 131, 40), ""},
        {"white with specks under 0.2%", withSpecks(100, 100, 255, 0, 19), "almost entirely white"},
        {"white with specks over 0.2%", withSpecks(100, 100, 255, 0, 30), ""},
        {"black with specks under 0.2%", withSpecks(100, 100, 0, 255, 19), "almost entirely black"},
        {"a page", page(200, 300), ""},
        {"colour page", page(200, 300, imaging::Mode::RGB), ""},
        {"transparent over white", transparent, "nearly uniform"},
        {"half transparent", halfShown, ""},
        {"big white", solid(1000, 1500, imaging::Mode::RGB, 255), "nearly uniform"},
        {"big with a dark block", bigWithBlock, ""},
        {"palette", palette, "nearly uniform"},
        {"one pixel", solid(1, 1, imaging::Mode::L, 0), "nearly uniform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_blank_reason(c.image), c.reason);
    }
}

TEST(DeviceWarnings, PngRiskAndColorsoftRiskDependOnProfileAndFormat) {
    struct Case {
        std::string profile, format;
        std::vector<std::string> images;
        std::vector<std::string> codes;
    };
    const std::vector<std::string> threePng = {"a.png", "b.PNG", "c.png", "d.jpg"};
    // The PNG warning needs a Scribe profile (KS, KS1920) and a Kindle output, and counts PNG
    // names whatever the extension's letter case: three of the four. The Colorsoft warning needs
    // KCS or KSCS. CBZ, an empty format or an empty profile suppresses both, and KPW5 gets
    // neither.
    const Case cases[] = {
        {"KS", "MOBI+EPUB", threePng, {"KINDLE_PNG_RISK"}},
        {"KCS", "MOBI+EPUB", threePng, {"KINDLE_PNG_RISK", "COLORSOFT_FIRMWARE_RISK"}},
        {"KS", "CBZ", threePng, {}},
        {"KCS", "CBZ", threePng, {}},
        {"KPW5", "MOBI", threePng, {}},
        {"KS1920", "MOBI-PASSTHROUGH", threePng, {"KINDLE_PNG_RISK"}},
        {"KSCS", "KFX", {"a.jpg"}, {"COLORSOFT_FIRMWARE_RISK"}},
        {"KS3", "EPUB", {}, {}},
        {"KCS", "", threePng, {}},
        {"", "EPUB", threePng, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + " " + c.format);
        PreflightReport r;
        _add_png_device_warning(r, c.images, c.profile, c.format);
        _add_device_format_warning(r, c.profile, c.format);
        EXPECT_EQ(codes(r), c.codes);
        // Both warnings are located at the profile name.
        for (const auto& issue : r.issues) EXPECT_EQ(issue.location, c.profile);
    }
    PreflightReport r;
    _add_png_device_warning(r, threePng, "KS", "MOBI+EPUB");
    _add_device_format_warning(r, "KCS", "EPUB");
    EXPECT_EQ(r.issues[0].message,
              "3 PNG page(s) may render blank on Scribe or Colorsoft; JPEG output is safer.");
    EXPECT_EQ(
        r.issues[1].message,
        "Colorsoft firmware can intermittently show blank pages even when the book passes every structural "
        "check.");
    EXPECT_EQ(r.issues[0].severity, "warning");
    EXPECT_EQ(r.issues[1].severity, "warning");
}

// Files are named relative to the folder given as the last argument, or by bare file name when
// none is given.
TEST(CheckImageFile, ReadsTheFileAndNamesItRelativeToTheScannedFolder) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "ch1/p3.jpg", "");
    fftest::writeFile(dir / "ch1/p4.jpg", jpeg(page(100, 150)));
    fftest::writeFile(dir / "ch1/p5.jpg", "not a picture");

    PreflightReport r;
    _check_image_file(dir / "ch1/p3.jpg", r, "KS", "EPUB", dir.path());
    _check_image_file(dir / "ch1/p4.jpg", r, "KS", "EPUB", dir.path());
    // No folder is given here, so the location is just "p5.jpg".
    _check_image_file(dir / "ch1/p5.jpg", r, "KS", "EPUB");
    _check_image_file(dir / "ch1/missing.jpg", r, "KS", "EPUB", dir.path());
    // The valid page adds nothing, so the three codes come from the empty, undecodable and missing
    // files in call order.
    ASSERT_EQ(codes(r), (std::vector<std::string>{"EMPTY_IMAGE", "CORRUPT_IMAGE", "IMAGE_READ"}));
    EXPECT_EQ(r.issues[0].display(), "ERROR: A page image is empty. (ch1/p3.jpg)");
    EXPECT_EQ(r.issues[1].location, "p5.jpg");
    EXPECT_EQ(r.issues[2].location, "ch1/missing.jpg");
    EXPECT_EQ(r.issues[2].message.rfind("A page image cannot be read: ", 0), 0u);
    // Only the valid page counts as checked; empty, undecodable and unreadable files do not.
    EXPECT_EQ(r.images_checked, 1);
}

}  // namespace
}  // namespace preflight
