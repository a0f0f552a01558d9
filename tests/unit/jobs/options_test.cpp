/*
 * Tests the command-line parser and checkOptions, which turns parsed options into the job's final
 * options. parse builds options from an argument list with a fresh Parser, and checked then passes
 * them through checkOptions. Tests look either at raw parsing (defaults, flag-to-field mapping,
 * number validation, help text) or at what checkOptions derives. That covers the resolved format
 * and profile, the profile row's size and palette, JPEG quality, split and target-size rules,
 * panel view and border colour. Refusals are UserWarning exceptions whose text starts with a fixed
 * sentence.
 */
#include <gtest/gtest.h>

#include "jobs/options.h"
#include "model/errors.h"
#include "platform/text.h"

using jobs::checkOptions;
using jobs::Parser;
using model::ConversionOptions;

namespace {

// A fresh Parser per call keeps one parse from seeing another's state; a UsageError thrown by
// parse reaches the calling test.
ConversionOptions parse(const std::vector<std::string>& args) {
    Parser p;
    p.parse(args);
    return p.options();
}

// Any UserWarning thrown by checkOptions reaches the test, which is how the refusal cases catch
// it.
ConversionOptions checked(const std::vector<std::string>& args) { return checkOptions(parse(args)); }

}  // namespace

// With no arguments the options hold the table defaults; jpegquality stays unset here and
// checkOptions fills it later (85 or 90 in the cases below).
TEST(Parser, DefaultsFollowTheOptionTable) {
    auto o = parse({});
    EXPECT_EQ(o.profile, "KV");
    EXPECT_EQ(o.format, "Auto");
    EXPECT_EQ(o.title, "defaulttitle");
    EXPECT_EQ(o.author, "defaultauthor");
    EXPECT_EQ(o.language, "en-US");
    EXPECT_EQ(o.splitter, 1);
    EXPECT_DOUBLE_EQ(o.croppingp, 1.0);
    EXPECT_FALSE(o.targetsize.has_value());
    EXPECT_FALSE(o.jpegquality.has_value());
    EXPECT_TRUE(o.preflight);
    EXPECT_TRUE(o.input.empty());
}

// -pKoL shows a short flag with its value attached. Positional inputs before and after other flags
// are gathered in order into input.
TEST(Parser, MapsFlagsToTheirDestinationFields) {
    auto o = parse({"-m", "in1", "-q", "-2", "--ts", "150", "-r", "2", "--cp", "1.5", "--no-preflight", "-d",
                    "--nokepub", "--jpeg-quality", "70", "-o", "out", "in2", "--customwidth", "900", "-pKoL",
                    "--force-png-rgb", "--ipc", "2"});
    EXPECT_TRUE(o.righttoleft);
    EXPECT_TRUE(o.hq);
    EXPECT_TRUE(o.autoscale);
    EXPECT_EQ(o.targetsize, 150);
    EXPECT_EQ(o.splitter, 2);
    EXPECT_DOUBLE_EQ(o.croppingp, 1.5);
    EXPECT_FALSE(o.preflight);
    EXPECT_TRUE(o.delete_);
    EXPECT_TRUE(o.noKepub);
    EXPECT_EQ(o.jpegquality, 70);
    EXPECT_EQ(o.output, "out");
    EXPECT_EQ(o.customwidth, 900);
    EXPECT_EQ(o.profile, "KoL");
    EXPECT_TRUE(o.force_png_rgb);
    EXPECT_EQ(o.interpanelcrop, 2);
    EXPECT_EQ(o.input, (std::vector<std::string>{"in1", "in2"}));
}

// Text where a number is due, a fraction for the whole-number --ts, and an unknown flag all throw
// UsageError from parse itself.
TEST(Parser, ANumberOptionWithTextIsAUsageError) {
    for (auto args : std::vector<std::vector<std::string>>{{"-r", "x"}, {"--gamma", "bright"}, {"--ts", "1.5"}, {"--bogus"}}) {
        Parser p;
        EXPECT_THROW(p.parse(args), jobs::UsageError) << args[0];
    }
}

// The AZW3 image limit is read as plain decimal KiB: the number parser of the other
// options would take "0x200" as 512 and "0200" as 128.
TEST(Parser, Azw3ImageLimitIsAWholeNumberOfKiBWithinItsRange) {
    // "0200" is read as decimal 200, and both the separate-value and "=" forms give the same
    // result.
    const std::vector<std::pair<std::string, int>> accepted = {{"127", 127}, {"800", 800}, {"0200", 200}, {"10240", 10240}};
    for (const auto& [value, kib] : accepted) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parse({"--azw3-image-limit", value}).azw3imagelimit, kib);
        EXPECT_EQ(parse({"--azw3-image-limit=" + value}).azw3imagelimit, kib);
    }
    // When the flag is absent the limit stays unset.
    EXPECT_FALSE(parse({}).azw3imagelimit.has_value());
    // Every rejection throws the same sentence with the given text quoted back. This includes the
    // empty string, values just outside 127 to 10240, and 99999999999, which is beyond int range.
    for (const std::string value : {"126", "10241", "0", "-5", "", "0x200", "abc", "12.5", "1e3", " 800", "99999999999"}) {
        SCOPED_TRACE("\"" + value + "\"");
        Parser p;
        try {
            p.parse({"--azw3-image-limit", value});
            ADD_FAILURE() << "accepted";
        } catch (const jobs::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), "The AZW3 image limit (--azw3-image-limit) is a whole number of KiB from 127 "
                                             "to 10240, and \"" + value + "\" is not.");
        }
    }
    // A record that no parser saw (the window's) is held to the same range.
    ConversionOptions o = parse({"-p", "KPW5", "-f", "AZW3"});
    // 64 is below 127, so checkOptions refuses it; 127, the lower bound, passes unchanged.
    o.azw3imagelimit = 64;
    EXPECT_THROW(checkOptions(o), model::UserWarning);
    o.azw3imagelimit = 127;
    EXPECT_EQ(checkOptions(o).azw3imagelimit, 127);
}

TEST(Parser, HelpListsGroupsInOrderAndEveryProfileCode) {
    // Help must begin with the usage line and show the option groups in the listed order.
    std::string help = Parser::help();
    EXPECT_EQ(help.rfind("usage: ozm-c2e [options] input [input ...]\n", 0), 0u);
    size_t last = 0;
    for (auto group : {"MANDATORY:", "MAIN:", "PROCESSING:", "OUTPUT SETTINGS:", "CUSTOM PROFILE:", "OTHER:"}) {
        size_t at = help.find(group);
        ASSERT_NE(at, std::string::npos) << group;
        EXPECT_GT(at, last) << group;
        last = at;
    }
    auto codes = model::ProfileData::builtinCodes();
    // The list is pinned at 41 codes ending with OTHER, and the help sentence must show them all
    // joined by ", " with KV as the default.
    ASSERT_EQ(codes.size(), 41u);
    EXPECT_EQ(codes.back(), "OTHER");
    EXPECT_NE(help.find("(Available options: " + platform::join(codes, ", ") + ") [Default=KV]"), std::string::npos);
    EXPECT_NE(help.find("-h, --help"), std::string::npos);
}

// One expected outcome of checkOptions: the arguments, then the resolved format, profile code, row
// width and height, JPEG quality and the two AZW3 flags.
struct Derived {
    std::vector<std::string> args;
    std::string format;
    std::string profile;
    int width, height;
    int jpegquality;
    bool kindle_azw3;
    bool kindle_scribe_azw3;
};

// Auto resolves to CBZ for KDX, MOBI for KCS, PDF for Rmk2 and EPUB for KoL, and "epub" is
// normalised to EPUB. A custom width or height renames the profile Custom; for KS that drops
// quality from 90 to 85 and clears the Scribe flag. A quality of 0 becomes 85.
TEST(CheckOptions, ResolvesFormatProfileRowAndQuality) {
    std::vector<Derived> cases = {
        {{"-f", "Auto", "-p", "KDX"}, "CBZ", "KDX", 824, 1200, 85, false, false},
        {{"-f", "CBZ", "-p", "KDX"}, "CBZ", "KDX", 824, 1200, 85, false, false},
        {{"-f", "EPUB", "-p", "KDX"}, "EPUB", "KDX", 824, 1000, 85, true, false},
        {{"-f", "MOBI", "-p", "KS"}, "MOBI", "KS", 1860, 2480, 90, true, true},
        {{"-f", "EPUB", "-p", "KS"}, "EPUB", "KS", 1860, 2480, 90, true, true},
        {{"-f", "MOBI", "-p", "KS3"}, "MOBI", "KS3", 1920, 2648, 90, true, true},
        {{"-f", "CBZ", "-p", "KS3"}, "CBZ", "KS3", 1986, 2648, 90, false, false},
        {{"-p", "KCS"}, "MOBI", "KCS", 1272, 1696, 90, true, false},
        {{"-p", "Rmk2"}, "PDF", "Rmk2", 1404, 1872, 85, false, false},
        {{"-p", "KoL"}, "EPUB", "KoL", 1264, 1680, 85, false, false},
        {{"-p", "KoL", "--customwidth", "1000"}, "EPUB", "Custom", 1000, 1680, 85, false, false},
        {{"-p", "KS", "-f", "MOBI", "--customheight", "3000"}, "MOBI", "Custom", 1860, 3000, 85, true, false},
        {{"-p", "KV", "--jpeg-quality", "0"}, "MOBI", "KV", 1072, 1448, 85, true, false},
        {{"-p", "KV", "-f", "epub"}, "EPUB", "KV", 1072, 1448, 85, true, false},
        {{"-p", "KPW5", "-f", "AZW3"}, "AZW3", "KPW5", 1236, 1648, 85, true, false},
        {{"-p", "KS3", "-f", "AZW3"}, "AZW3", "KS3", 1920, 2648, 90, true, true},
        {{"-p", "OTHER", "--customwidth", "700", "--customheight", "900"}, "EPUB", "Custom", 700, 900, 85, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::join(c.args, " "));
        auto o = checked(c.args);
        EXPECT_EQ(o.format, c.format);
        EXPECT_EQ(o.profile, c.profile);
        EXPECT_EQ(o.profileData.width(), c.width);
        EXPECT_EQ(o.profileData.height(), c.height);
        EXPECT_EQ(o.jpegquality, c.jpegquality);
        EXPECT_EQ(o.kindle_azw3, c.kindle_azw3);
        EXPECT_EQ(o.kindle_scribe_azw3, c.kindle_scribe_azw3);
    }
    // The table row itself is never changed by the per-job adjustments.
    EXPECT_EQ(model::ProfileData::lookup("KDX")->height(), 1000);
    EXPECT_EQ(model::ProfileData::lookup("KS")->width(), 1860);
    EXPECT_EQ(model::ProfileData::lookup("KS3")->width(), 1986);
}

TEST(CheckOptions, CustomRowUsesSixteenGreysWhateverTheBaseRow) {
    // K1 with only a custom width still yields a registered Custom row, found again by lookup and
    // equal to the job's row, with the Palette16 palette.
    auto o = checked({"-p", "K1", "--customwidth", "640", "-f", "CBZ"});
    auto row = model::ProfileData::lookup("Custom");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, "Custom");
    EXPECT_EQ(row->resolution, (std::pair<int, int>{640, 670}));
    EXPECT_EQ(row->palette, model::Palette16);
    EXPECT_EQ(o.profileData, *row);
    EXPECT_TRUE(o.iskindle);  // decided from the code given, before it became "Custom"
}

// Rmk2 always forces target size 95 and batchsplit 0, even over --ts 0; elsewhere --ts 0 clears
// the target. KFX and the -200MB formats force target 195 (even over --ts 300) and batchsplit 1
// unless -b is given. KFX then becomes EPUB with kfx set and panel view off, and MOBI+EPUB becomes
// MOBI with keep_epub.
TEST(CheckOptions, SplitAndSizeRules) {
    auto rmk = checked({"-p", "Rmk2"});
    EXPECT_EQ(rmk.targetsize, 95);
    EXPECT_EQ(rmk.batchsplit, 0);
    // A target size of 0 is no target size: no volumes, every page in one book.
    EXPECT_EQ(checked({"--ts", "0"}).targetsize, std::nullopt);
    EXPECT_EQ(checked({"--ts", "0", "-p", "Rmk2"}).targetsize, 95);
    EXPECT_EQ(checked({"--ts", "50"}).targetsize, 50);

    auto kfx = checked({"-f", "KFX", "--ts", "300"});
    EXPECT_EQ(kfx.format, "EPUB");
    EXPECT_TRUE(kfx.kfx);
    EXPECT_EQ(kfx.targetsize, 195);
    EXPECT_EQ(kfx.batchsplit, 1);
    EXPECT_FALSE(kfx.panelview);
    EXPECT_EQ(checked({"-f", "KFX", "-b", "2"}).batchsplit, 2);

    for (auto f : {"PDF-200MB", "EPUB-200MB", "MOBI+EPUB-200MB"}) {
        auto o = checked({"-f", f});
        EXPECT_EQ(o.targetsize, 195) << f;
        EXPECT_EQ(o.batchsplit, 1) << f;
    }
    EXPECT_TRUE(checked({"-f", "MOBI+EPUB-200MB"}).keep_epub);
    auto both = checked({"-f", "MOBI+EPUB"});
    EXPECT_EQ(both.format, "MOBI");
    EXPECT_TRUE(both.keep_epub);
    EXPECT_EQ(both.batchsplit, 1);

    // AZW3 books are cut into volumes like MOBI books; the image limit is kept as given.
    auto azw3 = checked({"-p", "KPW5", "-f", "AZW3"});
    EXPECT_EQ(azw3.batchsplit, 1);
    EXPECT_EQ(azw3.azw3imagelimit, std::nullopt);
    EXPECT_EQ(checked({"-p", "KPW5", "-f", "AZW3", "-b", "2"}).batchsplit, 2);
    EXPECT_EQ(checked({"-p", "KPW5", "-f", "AZW3", "--azw3-image-limit", "512"}).azw3imagelimit, 512);
    EXPECT_EQ(checked({"-p", "KPW5", "-f", "AZW3", "--azw3-image-limit", "127"}).azw3imagelimit, 127);

    // Both MOBI-PASSTHROUGH and --epub-passthrough end as format MOBI, the flag even over -f CBZ.
    auto pass = checked({"-f", "MOBI-PASSTHROUGH"});
    EXPECT_TRUE(pass.epub_passthrough);
    EXPECT_EQ(pass.format, "MOBI");
    EXPECT_EQ(checked({"--epub-passthrough", "-f", "CBZ"}).format, "MOBI");
}

TEST(CheckOptions, PanelViewBordersAndWebtoon) {
    // On K1, K2, K34 and KDX, -q is dropped and panel view stays off. On KPW5 either -2 or -q
    // turns panel view on, but -q on KoL does not.
    for (auto p : {"K1", "K2", "K34", "KDX"}) {
        auto o = checked({"-q", "-p", p});
        EXPECT_FALSE(o.hq) << p;
        EXPECT_FALSE(o.panelview) << p;
    }
    EXPECT_TRUE(checked({"-2", "-p", "KPW5"}).panelview);
    EXPECT_TRUE(checked({"-q", "-p", "KPW5"}).panelview);
    EXPECT_FALSE(checked({"-p", "KPW5"}).panelview);
    EXPECT_FALSE(checked({"-q", "-p", "KoL"}).panelview);
    // Both border flags together give black. Webtoon mode (-w) forces white borders and clears
    // righttoleft, upscale, hq and panel view.
    EXPECT_EQ(checked({"--whiteborders", "--blackborders"}).bordersColor, "black");
    EXPECT_EQ(checked({"--whiteborders"}).bordersColor, "white");
    EXPECT_FALSE(checked({}).bordersColor.has_value());
    auto w = checked({"-w", "--blackborders", "-m", "-u", "-q"});
    EXPECT_EQ(w.bordersColor, "white");
    EXPECT_FALSE(w.righttoleft);
    EXPECT_FALSE(w.upscale);
    EXPECT_FALSE(w.hq);
    EXPECT_FALSE(w.panelview);
    EXPECT_TRUE(checked({"--lightnovel"}).noKepub);
    // --webp holds for KoL with its default format, but not with PDF and not on KV.
    auto webp = checked({"--webp", "-p", "KoL"});
    EXPECT_TRUE(webp.webp_output);
    EXPECT_FALSE(checked({"--webp", "-p", "KoL", "-f", "PDF"}).webp_output);
    EXPECT_FALSE(checked({"--webp", "-p", "KV"}).webp_output);
}

// Each case must throw UserWarning, and only the start of the message is compared. Every
// MOBI-family format, including KFX, MOBI-PASSTHROUGH and EPUB-200MB, is refused for non-Kindle
// profiles, and OTHER needs both custom dimensions.
TEST(CheckOptions, RefusesImpossibleJobsWithAFinishedSentence) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"-p", "KoL", "-f", "MOBI"}, "MOBI/Send to Kindle not supported for non-Kindle profiles"},
        {{"-p", "Rmk2", "-f", "KFX"}, "MOBI/Send to Kindle not supported for non-Kindle profiles"},
        {{"-p", "KoL", "-f", "MOBI-PASSTHROUGH"}, "MOBI/Send to Kindle not supported for non-Kindle profiles"},
        {{"-p", "KoL", "-f", "EPUB-200MB"}, "MOBI/Send to Kindle not supported for non-Kindle profiles"},
        {{"-p", "KoL", "-f", "AZW3"}, "AZW3 books are made only for Kindle profiles: choose a Kindle profile or another format."},
        {{"-p", "Rmk2", "-f", "AZW3"}, "AZW3 books are made only for Kindle profiles"},
        {{"--epub-passthrough", "--filefusion"}, "EPUB book passthrough cannot be combined with File Fusion."},
        {{"-p", "Nope", "-f", "EPUB"}, "Unknown device profile \"Nope\"."},
        {{"-p", "OTHER"}, "The screen size is not set"},
        {{"-p", "OTHER", "--customwidth", "800"}, "The screen size is not set"},
    };
    for (const auto& c : cases) {
        try {
            checked(c.args);
            ADD_FAILURE() << platform::join(c.args, " ") << " was accepted";
        } catch (const model::UserWarning& e) {
            // rfind with position 0 matches only at the start, making this a starts-with test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// --panel-pages finds the panels too; found panels turn Kindle panel view on as -2 does,
// where the profile and format have panel view at all.
TEST(CheckOptions, PanelOptionsAndPanelView) {
    struct Case {
        std::vector<std::string> args;
        // Expected detect_panels, panel_pages, autoscale and panelview for each argument list.
        bool detect, pages, autoscale, panelview;
    };
    const std::vector<Case> cases = {
        {{"-p", "KPW5"}, false, false, false, false},
        {{"-p", "KPW5", "--detect-panels"}, true, false, true, true},
        {{"-p", "KPW5", "-f", "CBZ", "--panel-pages"}, true, true, true, true},
        {{"-p", "KPW5", "-q", "--detect-panels"}, true, false, false, true},
        {{"-p", "KPW5", "-f", "AZW3", "--detect-panels"}, true, false, true, true},
        {{"-p", "KoC", "--detect-panels"}, true, false, false, false},
        {{"-p", "KoC", "--panel-pages"}, true, true, false, false},
        {{"-p", "K1", "--detect-panels"}, true, false, true, false},
        {{"-p", "KPW5", "-f", "KFX", "--detect-panels"}, true, false, true, false},
        {{"-p", "KPW5", "-w", "--detect-panels"}, true, false, true, false},
    };
    // Both panel flags set detect_panels, and only --panel-pages sets panel_pages. Autoscale
    // follows except with -q or on KoC. Panel view comes on for KPW5 with its default format, CBZ
    // or AZW3, but not for K1, KFX, KoC or webtoon mode.
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::join(c.args, " "));
        const auto o = checked(c.args);
        EXPECT_EQ(o.detect_panels, c.detect);
        EXPECT_EQ(o.panel_pages, c.pages);
        EXPECT_EQ(o.autoscale, c.autoscale);
        EXPECT_EQ(o.panelview, c.panelview);
    }
}
