// KF8 building blocks: number encodings, PalmDOC compression of text records with their
// multibyte trailing entries, and the re-encoding of oversized images.
#include <gtest/gtest.h>

#include <random>

#include "imaging/codec.h"
#include "imaging/ops.h"
#include "support/kf8_reader.h"
#include "support/scan_page.h"
#include "writers/azw3.h"
#include "writers/azw3_format.h"

namespace {

using namespace writers::kindle;

TEST(Kf8Numbers, Base32AndVariableWidthIntegers) {
    EXPECT_EQ(kf8::base32(1, 4), "0001");
    EXPECT_EQ(kf8::base32(33, 4), "0011");
    EXPECT_EQ(kf8::base32(1026, 4), "0102");
    EXPECT_EQ(kf8::base32(0), "0");
    EXPECT_EQ(kf8::base32(31), "V");
    EXPECT_EQ(kf8::forwardVwi(0), "\x80");
    EXPECT_EQ(kf8::forwardVwi(200), "\x01\xC8");
    EXPECT_EQ(kf8::forwardVwi(0x11111), "\x04\x22\x91");
}

// Markup with characters of every UTF-8 length placed so that record cuts fall inside
// them; the records decode (by the test's own decoder) back to the text, each piece
// 4096 bytes, each trailing entry naming the continuation bytes it copied.
TEST(Kf8Text, RecordsDecodeBackToTheTextWhereverACutFalls) {
    for (const std::string character : {"\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"}) {
        for (std::size_t shift = 0; shift < character.size(); ++shift) {
            std::string text(4096 - 1 - shift, 'a');
            text += character;
            std::mt19937 rng(static_cast<unsigned>(shift));
            while (text.size() < 3 * 4096 + 100) {
                text += "<div aid=\"" + std::to_string(rng() % 1000) + "\">";
                text += character;
                if (rng() % 3 == 0) text += static_cast<char>(rng() % 8 + 1);  // bytes needing a run
                text += " page ";
            }
            for (bool compress : {true, false}) {
                const auto records = kf8::textRecords(text, compress);
                ASSERT_EQ(records.size(), 4u);
                std::string decoded;
                for (std::size_t r = 0; r < records.size(); ++r) {
                    std::string rec = records[r];
                    const std::size_t tail = static_cast<unsigned char>(rec.back()) & 3;
                    EXPECT_EQ(static_cast<unsigned char>(rec.back()) & ~3u, 0u);
                    if (r == 0) {
                        EXPECT_EQ(tail, character.size() - 1 - shift);
                    }
                    const std::string copied = rec.substr(rec.size() - 1 - tail, tail);
                    if (r + 1 == records.size())
                        EXPECT_EQ(tail, 0u);
                    else
                        EXPECT_EQ(copied, text.substr((r + 1) * 4096, tail));
                    rec.resize(rec.size() - 1 - tail);
                    const std::string piece = compress ? fftest::kf8::palmdocDecompress(rec) : rec;
                    EXPECT_LE(piece.size(), 4096u);
                    decoded += piece;
                }
                EXPECT_EQ(decoded, text) << "shift " << shift << (compress ? " compressed" : " stored");
            }
        }
    }
}

TEST(Kf8Text, MarkupCompresses) {
    std::string page;
    while (page.size() < 4096) page += "<div style=\"text-align:center;\"><img src=\"kindle:embed:0001\"/></div>\n";
    const auto records = kf8::textRecords(page.substr(0, 4096), true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_LT(records[0].size(), 1024u);
}

imaging::Image noise(int width, int height, std::uint32_t seed) {
    imaging::Image img(width, height, imaging::Mode::L);
    for (auto& px : img.data) px = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return img;
}

// Only as much quality as needed goes: the chosen quality fits, one step more does not;
// a page that does not fit at quality 10 is scaled down, its aspect ratio kept, to the
// largest size that fits. Grey pages stay grey, whatever file type they came in.
TEST(Azw3Images, ShrinkingKeepsTheHighestQualityThatFitsThenScales) {
    const imaging::Image grey = fftest::scanPage(900, 1300, 7, false);
    const imaging::Image colour = fftest::scanPage(900, 1300, 8, true);
    std::vector<std::uint8_t> greys;
    for (int i = 0; i < 16; ++i) greys.insert(greys.end(), 3, static_cast<std::uint8_t>(17 * i));
    const imaging::Image palette = imaging::quantize(grey, greys);
    struct Case {
        std::string name;
        std::string encoded;
        double limitShare;  // of the encoded size; 0: `limit` bytes
        std::uintmax_t limit;
        int highest;
        imaging::Mode mode;
        bool scaled;
    };
    const std::vector<Case> cases = {
        {"grey JPEG", imaging::encodeJpeg(grey, {90, true}), 0.5, 0, 89, imaging::Mode::L, false},
        {"colour JPEG", imaging::encodeJpeg(colour, {90, true}), 0.5, 0, 89, imaging::Mode::RGB, false},
        {"grey palette PNG", imaging::encodePng(palette), 0.3, 0, 85, imaging::Mode::L, false},
        {"grey GIF", imaging::encodeGif(palette), 0.3, 0, 85, imaging::Mode::L, false},
        {"noise at 40 KiB", imaging::encodeJpeg(noise(900, 1300, 3), {90, true}), 0, 40 * 1024, 89, imaging::Mode::L, true},
        {"a limit of 2000 bytes", imaging::encodeJpeg(grey, {90, true}), 0, 2000, 89, imaging::Mode::L, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uintmax_t limit =
            c.limitShare > 0 ? static_cast<std::uintmax_t>(static_cast<double>(c.encoded.size()) * c.limitShare) : c.limit;
        ASSERT_GT(c.encoded.size(), limit);
        const Shrunk shrunk = shrinkImage(c.encoded, limit, c.highest);
        EXPECT_LE(shrunk.data.size(), limit);
        const imaging::Image decoded = imaging::decode(shrunk.data).image;
        EXPECT_EQ(decoded.mode, c.mode);
        EXPECT_EQ(decoded.width, shrunk.width);
        EXPECT_EQ(decoded.height, shrunk.height);
        const imaging::Image original = imaging::decode(c.encoded).image;
        const imaging::Image source = c.mode == imaging::Mode::L ? imaging::convert(original, imaging::Mode::L)
                                                                   : imaging::toRgb(original);
        if (!c.scaled) {
            EXPECT_EQ(shrunk.scale, 1.0);
            EXPECT_EQ(decoded.width, 900);
            EXPECT_GT(shrunk.quality, 10);
            EXPECT_LE(shrunk.quality, c.highest);
            if (shrunk.quality < c.highest) {
                const std::string oneUp = imaging::encodeJpeg(source, {shrunk.quality + 1, true});
                EXPECT_GT(oneUp.size(), limit) << "quality " << shrunk.quality + 1 << " fits as well";
            }
            // A search, not a walk down the qualities.
            EXPECT_LE(shrunk.encodes, 8);
        } else {
            EXPECT_EQ(shrunk.quality, 10);
            EXPECT_LT(shrunk.scale, 1.0);
            EXPECT_NEAR(static_cast<double>(decoded.height) / decoded.width, 1300.0 / 900.0, 2.0 / decoded.width);
            // A page noticeably wider (beyond the search's tolerance and one block) no
            // longer fits: nothing was given away for nothing.
            const int wider = decoded.width + std::max(decoded.width / 50, 900 * 5 / 1000 + 9);
            const imaging::Image larger = imaging::resize(source, wider, wider * 1300 / 900, imaging::Filter::Lanczos);
            EXPECT_GT(imaging::encodeJpeg(larger, {10, true}).size(), limit);
            EXPECT_LE(shrunk.encodes, 20);
        }
    }
}

}  // namespace
