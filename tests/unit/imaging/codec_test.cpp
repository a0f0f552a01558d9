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

TEST(PngCodec, CompressesAtLeastAsWellAsZlibLevelNine) {
    // Quantised scan-like pages, the kind forcepng writes: our IDAT against zlib at
    // level 9 on the very same scanlines.
    const std::vector<std::uint8_t> pal16 = [] {
        std::vector<std::uint8_t> p;
        for (int i = 0; i < 16; ++i) p.insert(p.end(), {std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17)});
        return p;
    }();
    for (std::uint32_t seed : {3u, 8u}) {
        Image page =
            imaging::resize(fftest::scanPage(1200, 1800, seed, false), 824, 1236, imaging::Filter::Lanczos);
        for (const Image& img : {imaging::quantize(page, pal16), page}) {
            std::string png = imaging::encodePng(img);
            // Our files hold one IDAT chunk right after IHDR (and PLTE).
            std::size_t at = png.find("IDAT");
            ASSERT_NE(at, std::string::npos);
            auto len = (std::uint32_t(std::uint8_t(png[at - 4])) << 24) | (std::uint32_t(std::uint8_t(png[at - 3])) << 16) |
                       (std::uint32_t(std::uint8_t(png[at - 2])) << 8) | std::uint8_t(png[at - 1]);
            std::string idat = png.substr(at + 4, len);
            std::vector<unsigned char> raw(16 << 20);
            uLongf rawSize = raw.size();
            ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
            std::vector<unsigned char> z(compressBound(rawSize));
            uLongf zSize = z.size();
            ASSERT_EQ(compress2(z.data(), &zSize, raw.data(), rawSize, 9), Z_OK);
            EXPECT_LE(idat.size(), zSize) << "seed " << seed << " mode " << imaging::modeName(img.mode);
        }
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

TEST(Codec, BmpIsRecognisedByItsHeaderButNotDecoded) {
    const std::string bmp = fftest::bmpFile(33, 21);
    auto info = imaging::probe(bmp);
    EXPECT_EQ(info.format, "BMP");
    EXPECT_EQ(info.width, 33);
    EXPECT_EQ(info.height, 21);
    EXPECT_THROW(imaging::decode(bmp), std::runtime_error);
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
