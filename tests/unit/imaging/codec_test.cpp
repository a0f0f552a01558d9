#include <gtest/gtest.h>

#include <cstdlib>

#include <zlib.h>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "platform/subprocess.h"
#include "support/scan_page.h"
#include "support/image_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using imaging::Image;
using imaging::Mode;

// A page-like test image: gradients and hard edges, deterministic.
Image pattern(int w, int h, Mode mode) {
    Image img(w, h, mode);
    const int ch = img.channels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                img.at(x, y)[c] = static_cast<std::uint8_t>((x * 150) / std::max(1, w - 1) + c * 20 + ((y / 8) % 2) * 40);
    return img;
}

int maxDiff(const Image& a, const Image& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.data.size(), b.data.size());
    int m = 0;
    for (std::size_t i = 0; i < std::min(a.data.size(), b.data.size()); ++i) m = std::max(m, std::abs(int(a.data[i]) - int(b.data[i])));
    return m;
}

double meanDiff(const Image& a, const Image& b) {
    EXPECT_EQ(a.data.size(), b.data.size());
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.data.size(), b.data.size()); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    return a.data.empty() ? 0 : sum / a.data.size();
}

int pngBitDepth(const std::string& png) { return static_cast<unsigned char>(png[24]); }
int pngColorType(const std::string& png) { return static_cast<unsigned char>(png[25]); }

TEST(JpegCodec, GreyStaysOneChannelAndColourStaysColour) {
    for (Mode m : {Mode::L, Mode::RGB}) {
        Image src = pattern(64, 48, m);
        std::string jpg = imaging::encodeJpeg(src, {90, true});
        auto info = imaging::probe(jpg);
        EXPECT_EQ(info.mode, m);
        auto d = imaging::decode(jpg);
        EXPECT_EQ(d.format, "JPEG");
        EXPECT_EQ(d.image.mode, m);
        EXPECT_LE(meanDiff(src, d.image), 4);  // lossy, but the same picture
    }
}

TEST(JpegCodec, OptimisedHuffmanTablesAreSmallerForTheSamePixels) {
    Image src = pattern(256, 256, Mode::L);
    std::string plain = imaging::encodeJpeg(src, {85, false});
    std::string opt = imaging::encodeJpeg(src, {85, true});
    EXPECT_LT(opt.size(), plain.size());
    EXPECT_EQ(imaging::decode(plain).image.data, imaging::decode(opt).image.data);
}

TEST(JpegCodec, ReducedScaleDecodeGivesCeilingSizes) {
    std::string jpg = imaging::encodeJpeg(pattern(101, 67, Mode::L));
    struct Case { int denom, w, h; };
    for (Case c : {Case{1, 101, 67}, Case{2, 51, 34}, Case{4, 26, 17}, Case{8, 13, 9}}) {
        auto d = imaging::decode(jpg, {c.denom});
        EXPECT_EQ(d.image.width, c.w) << c.denom;
        EXPECT_EQ(d.image.height, c.h) << c.denom;
        EXPECT_EQ(d.fullWidth, 101);
        EXPECT_EQ(d.fullHeight, 67);
        EXPECT_EQ(imaging::jpegScaledSize(101, 67, c.denom), std::make_pair(c.w, c.h));
    }
}

TEST(JpegCodec, TruncatedFileDecodesAsFarAsItGoes) {
    Image src = pattern(128, 256, Mode::L);
    std::string jpg = imaging::encodeJpeg(src, {95, true});
    auto d = imaging::decode(std::string_view(jpg).substr(0, jpg.size() / 2));
    ASSERT_EQ(d.image.width, 128);
    ASSERT_EQ(d.image.height, 256);
    // The first rows are the picture.
    Image top = imaging::crop(d.image, {0, 0, 128, 32});
    EXPECT_LE(maxDiff(imaging::crop(src, {0, 0, 128, 32}), top), 20);
}

// A decode says whether the data ran out before the last row, so that the page can be
// named; a file that lacks only its end marker shows every row and is whole.
TEST(JpegCodec, TellsWhetherTheDataEndedBeforeTheLastRow) {
    for (Mode mode : {Mode::L, Mode::RGB}) {
        const std::string jpg = imaging::encodeJpeg(pattern(128, 256, mode), {95, true});
        const struct {
            const char* label;
            std::size_t length;
            bool truncated;
        } cases[] = {{"whole", jpg.size(), false},
                     {"without its end marker", jpg.size() - 2, false},
                     {"cut at 40 %", jpg.size() * 4 / 10, true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (mode == Mode::L ? ", grey" : ", colour"));
            EXPECT_EQ(imaging::decode(std::string_view(jpg).substr(0, c.length)).truncated, c.truncated);
        }
    }
}

TEST(Codec, UndecodableDataFails) {
    std::string jpg = imaging::encodeJpeg(pattern(16, 16, Mode::L));
    const std::string cases[] = {"", "hello, world", jpg.substr(0, 20), std::string("\x89PNG\r\n\x1A\n", 8) + "garbage"};
    for (const auto& c : cases) EXPECT_THROW(imaging::decode(c), std::runtime_error) << c.size();
}

TEST(PngCodec, EveryModeRoundTripsAtItsBitDepth) {
    struct Case {
        Mode mode;
        int paletteSize;  // for P
        int depth, colorType;
    };
    const Case cases[] = {
        {Mode::L, 0, 8, 0},   {Mode::One, 0, 1, 0}, {Mode::LA, 0, 8, 4}, {Mode::RGB, 0, 8, 2}, {Mode::RGBA, 0, 8, 6},
        {Mode::P, 2, 1, 3},   {Mode::P, 4, 2, 3},   {Mode::P, 15, 4, 3}, {Mode::P, 16, 4, 3}, {Mode::P, 200, 8, 3},
    };
    for (const Case& c : cases) {
        Image src = pattern(37, 23, c.mode == Mode::P || c.mode == Mode::One ? Mode::L : c.mode);
        if (c.mode == Mode::One) {
            for (auto& v : src.data) v = v >= 128 ? 255 : 0;
            src.mode = Mode::One;
        }
        if (c.mode == Mode::P) {
            src.mode = Mode::P;
            for (auto& v : src.data) v = static_cast<std::uint8_t>(v % c.paletteSize);
            for (int i = 0; i < c.paletteSize; ++i) src.palette.insert(src.palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), 7});
        }
        std::string png = imaging::encodePng(src);
        EXPECT_EQ(pngBitDepth(png), c.depth) << imaging::modeName(c.mode) << c.paletteSize;
        EXPECT_EQ(pngColorType(png), c.colorType);
        auto d = imaging::decode(png);
        EXPECT_EQ(d.format, "PNG");
        EXPECT_EQ(d.image.mode, c.mode);
        EXPECT_EQ(d.image.data, src.data) << imaging::modeName(c.mode) << c.paletteSize;
        EXPECT_EQ(d.image.palette, src.palette);
    }
}

// The IDAT payload of one of our PNG files (one IDAT chunk after IHDR and PLTE).
std::string idatOf(const std::string& png) {
    const std::size_t at = png.find("IDAT");
    EXPECT_NE(at, std::string::npos);
    const auto len = (std::uint32_t(std::uint8_t(png[at - 4])) << 24) | (std::uint32_t(std::uint8_t(png[at - 3])) << 16) |
                     (std::uint32_t(std::uint8_t(png[at - 2])) << 8) | std::uint8_t(png[at - 1]);
    return png.substr(at + 4, len);
}

std::size_t zlibNineSize(const std::vector<unsigned char>& raw) {
    std::vector<unsigned char> z(compressBound(raw.size()));
    uLongf zSize = z.size();
    EXPECT_EQ(compress2(z.data(), &zSize, raw.data(), raw.size(), 9), Z_OK);
    return zSize;
}

// The scanlines of an 8-bit grey image with one PNG filter on every row (0 to 4), or,
// for 5, per row the filter with the smallest sum of absolute residuals.
std::vector<unsigned char> greyScanlines(const Image& g, int strategy) {
    const std::size_t w = static_cast<std::size_t>(g.width);
    std::vector<unsigned char> raw;
    std::vector<unsigned char> f[5];
    for (int y = 0; y < g.height; ++y) {
        const std::uint8_t* cur = g.row(y);
        const std::uint8_t* prev = y ? g.row(y - 1) : nullptr;
        for (auto& v : f) v.assign(w, 0);
        for (std::size_t x = 0; x < w; ++x) {
            const int a = x ? cur[x - 1] : 0, b = prev ? prev[x] : 0, c = (prev && x) ? prev[x - 1] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            f[0][x] = cur[x], f[1][x] = cur[x] - a, f[2][x] = cur[x] - b;
            f[3][x] = cur[x] - (a + b) / 2, f[4][x] = cur[x] - pred;
        }
        int best = strategy;
        if (strategy == 5) {
            long bestSum = -1;
            for (int k = 0; k < 5; ++k) {
                long sum = 0;
                for (unsigned char v : f[k]) sum += std::abs(static_cast<signed char>(v));
                if (bestSum < 0 || sum < bestSum) bestSum = sum, best = k;
            }
        }
        raw.push_back(static_cast<unsigned char>(best));
        raw.insert(raw.end(), f[best].begin(), f[best].end());
    }
    return raw;
}

TEST(PngCodec, MaximumCompressionMatchesZlibNineWithItsBestFilters) {
    // 8-bit grey pages, the kind PDF output and legacy PNG pages get: quantised to 16
    // greys and kept as 8-bit samples, or plain grey scans. The reference is zlib at
    // level 9 with the best of the five filters on every row and the per-row choice.
    const std::vector<std::uint8_t> pal16 = [] {
        std::vector<std::uint8_t> p;
        for (int i = 0; i < 16; ++i) p.insert(p.end(), {std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17)});
        return p;
    }();
    // The large page is a scan shrunk to a screen, like the benchmark's pages: there the
    // quantised page came out 3 to 5 % larger than the reference at a faster compression.
    struct Case {
        int scanWidth, scanHeight, width, height;
        std::uint32_t seed;
    };
    for (const Case& c : {Case{1200, 1800, 824, 1236, 3}, Case{1200, 1800, 824, 1236, 8}, Case{2400, 3600, 1099, 1648, 12}}) {
        const std::uint32_t seed = c.seed;
        const Image page = imaging::resize(fftest::scanPage(c.scanWidth, c.scanHeight, seed, false), c.width, c.height,
                                           imaging::Filter::Lanczos);
        const Image quantisedGrey = imaging::toGrey(imaging::quantize(page, pal16));
        // zlib's level 9 takes seconds a reference on the large page. There the scan is
        // left to the smaller pages, and the quantised page is held to its unfiltered
        // reference, which beats every other filter choice on it by a third or more.
        const bool large = c.width > 1000;
        for (const Image* shown : {&quantisedGrey, &page}) {
            if (large && shown == &page) continue;
            const Image& img = *shown;
            ASSERT_EQ(img.mode, Mode::L);
            std::size_t reference = ~std::size_t(0);
            for (int strategy = 0; strategy <= (large ? 0 : 5); ++strategy)
                reference = std::min(reference, zlibNineSize(greyScanlines(img, strategy)));
            const std::string png = imaging::encodePng(img);
            EXPECT_LE(double(idatOf(png).size()), 1.01 * double(reference))
                << "seed " << seed << (shown == &page ? " scan" : " quantised");
            EXPECT_EQ(imaging::decode(png).image.data, img.data);
        }
    }
}

TEST(PngCodec, PalettePagesCompressAsWellAsZlibLevelNine) {
    // Palette pages are written unfiltered: our IDAT against zlib at level 9 on the very
    // same scanlines, within 1 %. The large page (a scan shrunk to a screen, like the
    // benchmark's pages) is one where a faster compression falls 2.5 % short.
    const std::vector<std::uint8_t> pal16 = [] {
        std::vector<std::uint8_t> p;
        for (int i = 0; i < 16; ++i) p.insert(p.end(), {std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17)});
        return p;
    }();
    struct Case {
        int scanWidth, scanHeight, width, height;
        std::uint32_t seed;
    };
    for (const Case& c : {Case{1200, 1800, 824, 1236, 3}, Case{1200, 1800, 824, 1236, 8}, Case{2400, 3600, 1099, 1648, 12}}) {
        const Image page = imaging::resize(fftest::scanPage(c.scanWidth, c.scanHeight, c.seed, false), c.width, c.height,
                                           imaging::Filter::Lanczos);
        const std::string idat = idatOf(imaging::encodePng(imaging::quantize(page, pal16)));
        std::vector<unsigned char> raw(16 << 20);
        uLongf rawSize = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
        raw.resize(rawSize);
        EXPECT_LE(double(idat.size()), 1.01 * double(zlibNineSize(raw))) << "seed " << c.seed;
    }
}

TEST(PngCodec, ForeignLayoutsDecode) {
    // 16-bit, 2-bit grey and interlaced files written by another encoder.
    if (!platform::programAvailable("convert")) GTEST_SKIP() << "ImageMagick not installed";
    fftest::TestDir dir;
    Image g = pattern(33, 21, Mode::L);
    for (auto& v : g.data) v = static_cast<std::uint8_t>(v / 85 * 85);
    fftest::writeFile(dir / "g.png", imaging::encodePng(g));
    Image rgb = pattern(33, 21, Mode::RGB);
    fftest::writeFile(dir / "rgb.png", imaging::encodePng(rgb));
    struct Case { std::vector<std::string> args; const Image* expect; };
    const Case cases[] = {
        {{"g.png", "-depth", "16", "PNG48:g16.png"}, nullptr},
        {{"g.png", "-depth", "2", "-define", "png:color-type=0", "g2.png"}, &g},
        {{"g.png", "-interlace", "PNG", "-define", "png:color-type=0", "gi.png"}, &g},
        {{"rgb.png", "-interlace", "PNG", "rgbi.png"}, &rgb},
        {{"rgb.png", "-depth", "16", "rgb16.png"}, &rgb},
    };
    for (const Case& c : cases) {
        std::vector<std::string> cmd{"convert"};
        for (auto& a : c.args) cmd.push_back(a.find('.') != std::string::npos ? (dir / a).string() : a);
        cmd.back() = c.args.back().rfind("PNG48:", 0) == 0 ? "PNG48:" + (dir / "g16.png").string() : (dir / c.args.back()).string();
        auto r = fftest::run(cmd);
        ASSERT_EQ(r.status, 0) << r.out;
        auto d =
            imaging::decodeFile(cmd.back().rfind("PNG48:", 0) == 0 ? dir / "g16.png" : fs::path(cmd.back()));
        Image got =
            c.expect && c.expect->mode == Mode::L ? imaging::toGrey(d.image) : imaging::toRgb(d.image);
        Image want = c.expect ? *c.expect : imaging::toRgb(g);
        EXPECT_EQ(maxDiff(got, want), 0) << c.args.back();
    }
}

TEST(PngCodec, TruncatedFileKeepsTheRowsItHolds) {
    Image src = pattern(200, 300, Mode::RGB);
    std::string png = imaging::encodePng(src, {false});
    auto d = imaging::decode(std::string_view(png).substr(0, png.size() * 2 / 3));
    ASSERT_EQ(d.image.width, 200);
    ASSERT_EQ(d.image.height, 300);
    EXPECT_EQ(imaging::crop(d.image, {0, 0, 200, 50}).data, imaging::crop(src, {0, 0, 200, 50}).data);
}

TEST(Codec, PixelLimitRefusesBeforeAllocating) {
    // A 40000 x 40000 PNG header with no data at all: refused on its size alone.
    std::string png = fftest::pngClaimingSize(40000, 40000);
    EXPECT_EQ(imaging::probe(png).width, 40000);
    EXPECT_THROW(imaging::decode(png), imaging::DecompressionBombError);

    // The limit is process-wide and adjustable; every decoder honours it.
    auto old = imaging::maxImagePixels();
    imaging::setMaxImagePixels(100);  // refuses more than 200 pixels
    Image small = pattern(15, 15, Mode::RGB);
    for (const std::string& data : {imaging::encodePng(small), imaging::encodeJpeg(small),
                                    imaging::encodeGif(small), imaging::encodeWebp(small, {true, 50})})
        EXPECT_THROW(imaging::decode(data), imaging::DecompressionBombError);
    imaging::setMaxImagePixels(old);
    EXPECT_NO_THROW(imaging::decode(imaging::encodePng(small)));
}

TEST(Codec, WorkThatWouldNotFitInMemoryIsRefusedBeforeDecoding) {
    fftest::ScopedEnv limit("FF_MEMORY_LIMIT_MB", "64");
    // A flat grey 6000 x 8000 page: 48 MB decoded, a few kilobytes encoded.
    const std::string page = imaging::encodeJpeg(Image(6000, 8000, Mode::L, 200), {90, true});
    imaging::DecodeOptions pipeline;
    pipeline.workingCopies = 3;
    const std::string text = fftest::failure([&] { imaging::decode(page, pipeline); });
    EXPECT_TRUE(text.starts_with("needs about ")) << text;
    EXPECT_TRUE(text.ends_with(" MB of memory to convert, more than this machine can give now (64 MB)")) << text;
    EXPECT_THROW(imaging::decode(page, pipeline), imaging::NotEnoughMemoryError);
    // The decode alone fits; so does a reduced scale with copies, which decodes only
    // what that scale needs.
    EXPECT_EQ(imaging::decode(page).image.width, 6000);
    imaging::DecodeOptions reduced = pipeline;
    reduced.jpegScaleDenom = 8;
    EXPECT_EQ(imaging::decode(page, reduced).image.width, 750);

    struct Case {
        const char* name;
        std::string data;
    };
    const Case refused[] = {
        // Under the pixel limit, but 8000 x 8000 x 4 bytes is past 64 MB.
        {"RGBA PNG header", [] {
             std::string png = fftest::pngClaimingSize(8000, 8000);
             png[25] = 6;  // colour type RGBA; the CRC is rewritten below
             const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
             for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
             return png;
         }()},
        {"lossless WebP claiming 16383 x 16383",
         fftest::readFile(fs::path(FF_SOURCE_DIR) / "tests/fuzz/corpus/image/bomb-16383.webp")},
    };
    for (const Case& c : refused) {
        imaging::DecodeOptions scan;
        scan.purpose = "check";
        const std::string why = fftest::failure([&] { imaging::decode(c.data, scan); });
        EXPECT_NE(why.find(" MB of memory to check, more than this machine can give now (64 MB)"), std::string::npos)
            << c.name << ": " << why;
        EXPECT_NO_THROW(imaging::probe(c.data)) << c.name;  // a header is read without the pixels
    }
}

TEST(Codec, Jpeg2000TilePartLongerThanItsDataCostsNoMoreThanTheData) {
    // Files of 20 x 30 pixels whose tile part claims gigabytes, which OpenJPEG would
    // allocate before reading: Psot 0x800000bd in the second segment, and Psot 0xdb0000bd
    // behind a damaged segment that OpenJPEG skips over. (The fuzz replay runs them under
    // a 2 GiB allocation limit.)
    for (const char* name : {"jp2-tile-part-past-end.jp2", "jp2-tile-part-behind-unknown-marker.jp2"}) {
        SCOPED_TRACE(name);
        const std::string jp2 = fftest::readFile(fs::path(FF_SOURCE_DIR) / "tests/fuzz/corpus/image" / name);
        const std::string why = fftest::failure([&] {
            EXPECT_EQ(imaging::probe(jp2).width, 20);
            const imaging::Decoded d = imaging::decode(jp2);
            EXPECT_EQ(d.image.width, 20);
        });
        if (!why.empty()) {
            EXPECT_NE(why.find("JPEG 2000"), std::string::npos) << why;
        }
    }

    // A file cut short inside its tile part still decodes as far as it goes.
    if (!platform::programAvailable("convert")) GTEST_SKIP() << "ImageMagick not installed";
    fftest::TestDir dir;
    fftest::writeFile(dir / "a.png", imaging::encodePng(pattern(64, 48, Mode::RGB)));
    auto r = fftest::run({"convert", (dir / "a.png").string(), (dir / "a.jp2").string()});
    if (r.status != 0 || !fs::exists(dir / "a.jp2")) GTEST_SKIP() << "no JPEG 2000 writer available";
    const std::string whole = fftest::readFile(dir / "a.jp2");
    const imaging::Decoded cut = imaging::decode(whole.substr(0, whole.size() * 3 / 4));
    EXPECT_EQ(cut.image.width, 64);
    EXPECT_EQ(cut.image.height, 48);
}

TEST(Codec, HeadersWithoutImageDataFailBeforeTheirPixelsExist) {
    // Without a single IDAT chunk nothing can be decoded, whatever size the header claims.
    std::string png = fftest::pngClaimingSize(20000, 20000);
    const std::size_t idat = png.find("IDAT") - 4;
    const std::size_t len = (std::size_t(static_cast<unsigned char>(png[idat + 2])) << 8) | static_cast<unsigned char>(png[idat + 3]);
    png.erase(idat, 12 + len);
    EXPECT_EQ(imaging::probe(png).width, 20000);
    EXPECT_THROW(imaging::decode(png), std::runtime_error);

    // A GIF screen of 25000 x 28000 and no image in it.
    std::string gif = "GIF89a";
    gif += std::string("\xA8\x61\x60\x6D\x00\x00\x00", 7);
    gif += ";";
    EXPECT_EQ(imaging::probe(gif).width, 25000);
    EXPECT_THROW(imaging::decode(gif), std::runtime_error);
}

// A BMP file of `img` written by hand: P at 1, 4 or 8 bits, RGB at 16 (5-5-5) or 24
// bits, RGBA at 32 bits with bit-field masks in a version 4 header. Rows go bottom-up
// unless `topDown`.
std::string bmpOf(const Image& img, int bits, bool topDown) {
    const bool v4 = bits == 32;
    const std::uint32_t infoSize = v4 ? 108 : 40;
    const std::uint32_t colours = bits <= 8 ? static_cast<std::uint32_t>(img.palette.size() / 3) : 0;
    const std::uint32_t offset = 14 + infoSize + 4 * colours;
    const std::size_t rowBytes = (static_cast<std::size_t>(img.width) * bits + 31) / 32 * 4;
    std::string b(offset + rowBytes * img.height, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, offset);
    put32(14, infoSize);
    put32(18, static_cast<std::uint32_t>(img.width));
    put32(22, static_cast<std::uint32_t>(topDown ? -img.height : img.height));
    b[26] = 1, b[28] = static_cast<char>(bits);
    put32(30, v4 ? 3 : 0);
    put32(46, colours);
    if (v4) put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF), put32(66, 0xFF000000);
    for (std::uint32_t i = 0; i < colours; ++i) {
        b[14 + infoSize + 4 * i] = static_cast<char>(img.palette[3 * i + 2]);
        b[14 + infoSize + 4 * i + 1] = static_cast<char>(img.palette[3 * i + 1]);
        b[14 + infoSize + 4 * i + 2] = static_cast<char>(img.palette[3 * i]);
    }
    for (int y = 0; y < img.height; ++y) {
        char* row = &b[offset + rowBytes * (topDown ? y : img.height - 1 - y)];
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.at(x, y);
            if (bits <= 8) {
                const int perByte = 8 / bits;
                row[x / perByte] = static_cast<char>(row[x / perByte] | p[0] << (8 - bits * (x % perByte + 1)));
            } else if (bits == 16) {
                const int v = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
                row[2 * x] = static_cast<char>(v & 0xFF), row[2 * x + 1] = static_cast<char>(v >> 8);
            } else {
                const int n = bits / 8;
                row[n * x] = static_cast<char>(p[2]), row[n * x + 1] = static_cast<char>(p[1]);
                row[n * x + 2] = static_cast<char>(p[0]);
                if (n == 4) row[n * x + 3] = static_cast<char>(p[3]);
            }
        }
    }
    return b;
}

TEST(BmpCodec, EveryUncompressedLayoutDecodes) {
    auto paletted = [](int entries) {
        Image p(13, 7, Mode::P);
        for (int i = 0; i < entries; ++i)
            p.palette.insert(p.palette.end(), {std::uint8_t(i * 255 / std::max(1, entries - 1)), std::uint8_t(40 + i), std::uint8_t(200 - i)});
        for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<std::uint8_t>((i * 7) % entries);
        return p;
    };
    // 5-bit samples survive 16-bit files exactly when they are multiples of 255 / 31.
    Image rgb555 = pattern(13, 7, Mode::RGB);
    for (auto& v : rgb555.data) v = static_cast<std::uint8_t>((v >> 3) * 255 / 31);
    struct Case {
        std::string name;
        Image img;
        int bits;
    };
    const Case cases[] = {
        {"1-bit palette", paletted(2), 1},
        {"4-bit palette", paletted(16), 4},
        {"8-bit palette", paletted(200), 8},
        {"16-bit", rgb555, 16},
        {"24-bit", pattern(13, 7, Mode::RGB), 24},
        {"32-bit with alpha", pattern(13, 7, Mode::RGBA), 32},
    };
    for (const Case& c : cases)
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(c.name + (topDown ? ", top-down" : ", bottom-up"));
            const std::string bmp = bmpOf(c.img, c.bits, topDown);
            const auto info = imaging::probe(bmp);
            EXPECT_EQ(info.format, "BMP");
            EXPECT_EQ(info.width, 13);
            EXPECT_EQ(info.height, 7);
            const auto d = imaging::decode(bmp);
            EXPECT_EQ(d.format, "BMP");
            ASSERT_EQ(d.image.mode, c.img.mode);
            EXPECT_EQ(d.image.data, c.img.data);
            EXPECT_EQ(d.image.palette, c.img.palette);
        }
}

TEST(BmpCodec, CutShortKeepsItsRowsAndRefusesWhatItCannotRead) {
    const Image img = pattern(20, 10, Mode::RGB);
    const std::string bmp = bmpOf(img, 24, true);
    // Half the rows present: those decode, the rest stay black.
    const auto half = imaging::decode(std::string_view(bmp).substr(0, 54 + 60 * 5));
    ASSERT_EQ(half.image.height, 10);
    EXPECT_TRUE(std::equal(half.image.data.begin(), half.image.data.begin() + 60 * 5, img.data.begin()));
    EXPECT_EQ(half.image.data.back(), 0);

    std::string rle = bmp;
    rle[30] = 1;  // run-length compressed
    EXPECT_THROW(imaging::decode(rle), std::runtime_error);
    // A header that claims a huge image over no pixel data fails before allocating.
    std::string huge = bmp.substr(0, 54);
    for (int at : {18, 22})
        for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>((60000 >> (8 * i)) & 0xFF);
    EXPECT_EQ(imaging::probe(huge).width, 60000);
    EXPECT_THROW(imaging::decode(huge), std::runtime_error);
}

TEST(Codec, AFileOfAnySizeDecodes) {
    // 300 MiB of padding in a sparse file: a valid page, read in place.
    fftest::TestDir dir;
    const Image img = pattern(40, 30, Mode::L);
    fftest::writeSparsePaddedPng(dir / "heavy.png", imaging::encodePng(img), 300u << 20);
    ASSERT_GT(fs::file_size(dir / "heavy.png"), 300ull << 20);
    const auto d = imaging::decodeFile(dir / "heavy.png");
    EXPECT_EQ(d.format, "PNG");
    EXPECT_EQ(d.image.data, img.data);
}

TEST(Codec, ProbingAFileReadsPastLargeMetadataWhenItMust) {
    fftest::TestDir dir;
    // A JPEG whose frame header sits behind 300 KB of application data.
    std::string jpeg = imaging::encodeJpeg(pattern(40, 30, Mode::L));
    std::string app;
    for (int i = 0; i < 5; ++i) {
        app += "\xFF\xE9";
        app += std::string("\xFF\xFF", 2);  // 65535-byte segment
        app += std::string(65533, 'm');
    }
    jpeg.insert(2, app);
    fftest::writeFile(dir / "big-meta.jpg", jpeg);
    auto info = imaging::probeFile(dir / "big-meta.jpg");
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
}

TEST(GifCodec, DropsUnusedPaletteEntriesAndKeepsPixels) {
    Image p(40, 30, Mode::P);
    for (int i = 0; i < 16; ++i) p.palette.insert(p.palette.end(), {std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17)});
    for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = (i % 3) * 5;  // entries 0, 5, 10 only
    std::string gif = imaging::encodeGif(p);
    auto d = imaging::decode(gif);
    EXPECT_EQ(d.format, "GIF");
    EXPECT_EQ(d.image.mode, Mode::P);
    EXPECT_LE(d.image.palette.size(), 4u * 3);
    EXPECT_EQ(imaging::toGrey(d.image).data, imaging::toGrey(p).data);
    // A grey image is written through a grey palette.
    Image g = pattern(40, 30, Mode::L);
    EXPECT_EQ(imaging::toGrey(imaging::decode(imaging::encodeGif(g)).image).data, g.data);
}

TEST(GifCodec, ColourPagesGetAPaletteOfTheirOwnColours) {
    // A smooth colour gradient, a sky from deep blue to orange that darkens downwards: a
    // fixed colour cube leaves an average error of many levels here.
    Image sky(480, 320, Mode::RGB);
    for (int y = 0; y < sky.height; ++y)
        for (int x = 0; x < sky.width; ++x) {
            const double t = double(x) / (sky.width - 1), shade = 1.0 - 0.4 * y / (sky.height - 1);
            std::uint8_t* p = sky.at(x, y);
            p[0] = static_cast<std::uint8_t>((20 + 230 * t) * shade);
            p[1] = static_cast<std::uint8_t>((40 + 110 * t) * shade);
            p[2] = static_cast<std::uint8_t>((160 - 130 * t) * shade);
        }
    const auto d = imaging::decode(imaging::encodeGif(sky));
    EXPECT_EQ(d.image.mode, Mode::P);
    EXPECT_LE(d.image.palette.size(), 256u * 3);
    EXPECT_LE(meanDiff(imaging::toRgb(d.image), sky), 4.0);
    // With transparency dropped, an RGBA page is written the same way.
    Image withAlpha(sky.width, sky.height, Mode::RGBA);
    for (std::size_t i = 0; i < std::size_t(sky.width) * sky.height; ++i) {
        std::copy_n(&sky.data[3 * i], 3, &withAlpha.data[4 * i]);
        withAlpha.data[4 * i + 3] = 255;
    }
    EXPECT_LE(meanDiff(imaging::toRgb(imaging::decode(imaging::encodeGif(withAlpha)).image), sky), 4.0);
}

TEST(WebpCodec, LosslessIsExactAndLossyIsClose) {
    Image rgb = pattern(64, 40, Mode::RGB);
    auto lossless = imaging::decode(imaging::encodeWebp(rgb, {true, 80}));
    EXPECT_EQ(lossless.format, "WEBP");
    EXPECT_EQ(lossless.image.data, rgb.data);
    Image g = pattern(64, 40, Mode::L);
    EXPECT_EQ(imaging::toGrey(imaging::decode(imaging::encodeWebp(g, {true, 80})).image).data, g.data);
    auto lossy = imaging::decode(imaging::encodeWebp(rgb, {false, 90}));
    EXPECT_LE(meanDiff(lossy.image, rgb), 6);
}

TEST(Codec, Jpeg2000AndAvifDecode) {
    if (!platform::programAvailable("convert")) GTEST_SKIP() << "ImageMagick not installed";
    fftest::TestDir dir;
    Image rgb = pattern(48, 32, Mode::RGB);
    fftest::writeFile(dir / "a.png", imaging::encodePng(rgb));
    int tried = 0;
    for (std::string ext : {"jp2", "j2k", "avif"}) {
        auto r = fftest::run({"convert", (dir / "a.png").string(), "-quality", "100", (dir / ("a." + ext)).string()});
        if (r.status != 0 || !fs::exists(dir / ("a." + ext))) continue;  // this ImageMagick lacks the delegate
        ++tried;
        auto d = imaging::decodeFile(dir / ("a." + ext));
        EXPECT_EQ(d.format, ext == "avif" ? "AVIF" : "JPEG2000");
        EXPECT_LE(meanDiff(imaging::toRgb(d.image), rgb), 8) << ext;
    }
    if (!tried) GTEST_SKIP() << "no JPEG 2000 or AVIF writer available";
}

}  // namespace
