/*
 * Checks the static ProfileData table: the order and count of built-in codes, the label,
 * resolution, gamma and device-group answers of sample rows, the grey levels of the three
 * palettes, and how a custom row is added. Each call is static, so setCustom changes a table that
 * later lookups and codes() see. The last test checks that builtinCodes keeps its 41 entries while
 * codes() grows by one.
 */
#include <gtest/gtest.h>

#include "model/profiles.h"

using namespace model;

TEST(Profiles, TableOrderGroupsAndRows) {
    // The indices checked pin the edges between groups: codes 20 and 21 are neighbours from
    // different groups, as are 35 and 36.
    auto codes = ProfileData::builtinCodes();
    ASSERT_EQ(codes.size(), 41u);
    EXPECT_EQ(codes.front(), "K1");
    EXPECT_EQ(codes[20], "KSCS");
    EXPECT_EQ(codes[21], "KoMT");
    EXPECT_EQ(codes[35], "KoE");
    EXPECT_EQ(codes[36], "Rmk1");
    EXPECT_EQ(codes.back(), "OTHER");

    struct Row {
        const char* code;
        const char* label;
        int w, h;
        bool kindle, kobo, remarkable;
    };
    // OTHER is a built-in row that belongs to no group and has a 0 x 0 resolution. All five rows
    // have gamma 1.0. The PDOC test answers as the Kindle test does, and the EBOK test is false
    // for all five.
    for (auto r : std::vector<Row>{{"KPW5", "Kindle Paperwhite 5/Signature Edition", 1236, 1648, true, false, false},
                                   {"KCS", "Kindle Colorsoft", 1272, 1696, true, false, false},
                                   {"KoCC", "Kobo Clara Colour", 1072, 1448, false, true, false},
                                   {"RmkPPMove", "reMarkable Paper Pro Move", 954, 1696, false, false, true},
                                   {"OTHER", "Other", 0, 0, false, false, false}}) {
        auto row = ProfileData::lookup(r.code);
        ASSERT_TRUE(row) << r.code;
        EXPECT_EQ(row->label, r.label);
        EXPECT_EQ(row->resolution, (std::pair<int, int>{r.w, r.h}));
        EXPECT_DOUBLE_EQ(row->gamma, 1.0);
        EXPECT_EQ(ProfileData::inProfilesKindle(r.code), r.kindle) << r.code;
        EXPECT_EQ(ProfileData::inProfilesKindlePDOC(r.code), r.kindle) << r.code;
        EXPECT_FALSE(ProfileData::inProfilesKindleEBOK(r.code));
        EXPECT_EQ(ProfileData::inProfilesKobo(r.code), r.kobo) << r.code;
        EXPECT_EQ(ProfileData::inProfilesRemarkable(r.code), r.remarkable) << r.code;
    }
    // Custom has no row until setCustom runs. kv is refused although KV has a row, so the match
    // depends on case.
    EXPECT_FALSE(ProfileData::lookup("Custom"));
    EXPECT_FALSE(ProfileData::contains("kv"));
}

TEST(Profiles, PalettesHoldTheirGreyLevels) {
    // A Palette is a flat run of RGB triples. Each triple must have three equal channels, and one
    // channel is kept per triple, so a palette of n colours gives n grey values.
    auto greys = [](const Palette& p) {
        std::vector<int> g;
        for (size_t i = 0; i < p.size(); i += 3) {
            EXPECT_TRUE(p[i] == p[i + 1] && p[i] == p[i + 2]);
            g.push_back(p[i]);
        }
        return g;
    };
    EXPECT_EQ(greys(Palette4), (std::vector<int>{0, 85, 170, 255}));
    auto p15 = greys(Palette15);
    ASSERT_EQ(p15.size(), 15u);
    // Palette15 is checked only at its top: 221 then 255, a step of 34, where Palette16 steps by
    // 17 from 0 to 255.
    EXPECT_EQ(p15[13], 221);
    EXPECT_EQ(p15[14], 255);
    auto p16 = greys(Palette16);
    ASSERT_EQ(p16.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p16[static_cast<size_t>(i)], 17 * i);
    EXPECT_EQ(ProfileData::lookup("K1")->palette, Palette4);
    EXPECT_EQ(ProfileData::lookup("K2")->palette, Palette15);
    EXPECT_EQ(ProfileData::lookup("KV")->palette, Palette16);
}

TEST(Profiles, CustomRowIsAddedOnceAndReplaced) {
    // The second setCustom replaces the first rather than adding a row. Custom is listed once, at
    // the end of codes(), with the 900 x 1200 size, and it joins no device group.
    ProfileData::setCustom({"Custom", {1000, 1448}, Palette16, 1.0});
    ProfileData::setCustom({"Custom", {900, 1200}, Palette16, 1.0});
    auto codes = ProfileData::codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "Custom"), 1);
    EXPECT_EQ(codes.back(), "Custom");
    EXPECT_EQ(ProfileData::lookup("Custom")->resolution, (std::pair<int, int>{900, 1200}));
    EXPECT_EQ(ProfileData::builtinCodes().size(), 41u);
    EXPECT_FALSE(ProfileData::inProfilesKindle("Custom"));
}
