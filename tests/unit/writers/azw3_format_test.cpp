// KF8 building blocks: number encodings, PalmDOC compression of text records with their
// multibyte trailing entries, and the re-encoding of oversized images.
#include <gtest/gtest.h>

#include <random>

#include "imaging/codec.h"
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

// Only as much quality as needed goes: the chosen quality fits, one step more does not.
TEST(Azw3Images, ShrinkingKeepsTheHighestQualityThatFits) {
    const imaging::Image page = fftest::scanPage(900, 1300, 7, false);
    const std::string original = imaging::encodeJpeg(page, {90, true});
    const std::uintmax_t limit = original.size() / 2;
    Shrunk shrunk;
    ASSERT_TRUE(shrinkImage(original, limit, 90, shrunk));
    EXPECT_LE(shrunk.data.size(), limit);
    EXPECT_LT(shrunk.quality, 90);
    const imaging::Image decoded = imaging::decode(shrunk.data).image;
    EXPECT_EQ(decoded.width, 900);
    EXPECT_EQ(decoded.mode, imaging::Mode::L);
    const std::string oneUp = imaging::encodeJpeg(imaging::decode(original).image, {shrunk.quality + 1, true});
    EXPECT_GT(oneUp.size(), limit);

    Shrunk impossible;
    EXPECT_FALSE(shrinkImage(original, 2000, 90, impossible));
}

}  // namespace
