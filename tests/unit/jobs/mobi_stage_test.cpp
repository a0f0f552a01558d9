#include "jobs/mobi_stage.h"

#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "jobs/passthrough.h"
#include "model/console.h"
#include "model/errors.h"
#include "model/profiles.h"
#include "platform/misc.h"
#include "support/console_capture.h"
#include "support/test_env.h"
#include "tools/kindlegen/palmdb.h"
#include "tools/kindlegen/standin.h"

namespace {

using fftest::failure;

namespace fs = std::filesystem;
using jobs::commandLineMobiStage;

using Console = fftest::ConsoleCapture;

// Writes the smallest EPUB these tests hand to the stage, a zip with a mimetype entry and an OPF
// holding only a title, and returns the same path so callers can use it inline.
fs::path epubAt(const fs::path& p) {
    fftest::writeZip(p, {{"mimetype", "application/epub+zip"},
                         {"OEBPS/content.opf", "<package><dc:title>Vol</dc:title></package>"}});
    return p;
}

// A MOBI job with `n` EPUB volumes already written, as the driver leaves it at the MOBI stage.
struct Job {
    fftest::TestDir dir;
    // Holds the job's options; tests flip single fields such as ebok, keep_epub or format before
    // calling the stage.
    model::ConversionOptions opt;
    // Paths of the volume EPUBs, in volume order; index i here matches opt.covers[i] and mobi(i).
    std::vector<fs::path> epubs;

    // The profile row is always taken from KPW5, whatever code is passed, so a "Custom" job still
    // has a complete row. Each volume gets a cover entry pairing a null image with a fresh uuid4,
    // the value the stage later writes into that volume's MOBI.
    explicit Job(int n, const std::string& profile = "KPW5") {
        opt.format = "MOBI";
        opt.profile = profile;
        opt.profileData = *model::ProfileData::lookup("KPW5");
        for (int i = 1; i <= n; ++i) {
            epubs.push_back(epubAt(dir / ("Book " + std::to_string(i) + ".epub")));
            opt.covers.emplace_back(nullptr, platform::uuid4());
        }
    }
    // The MOBI is expected beside its EPUB with only the extension changed; the path is copied
    // first so replace_extension leaves epubs untouched.
    fs::path mobi(size_t i) const { return fs::path(epubs[i]).replace_extension(".mobi"); }
    palmdb::Rec0 record(size_t i, size_t rec = 0) const {
        return palmdb::Rec0{palmdb::Pdb{fftest::readFile(mobi(i))}.record(rec)};
    }
};

// Partition lister that reports nothing mounted, so no Kindle is found and the upload message must
// stay absent.
writers::kindle::PartitionLister noDrives() {
    return [] { return std::vector<platform::MountedPartition>{}; };
}

// Runs once with ebok off and once on; the 501 value in both header parts follows it, PDOC then
// EBOK.
TEST(CommandLineMobiStage, ConvertsFixesAndDeletesTheEpubs) {
    for (bool ebok : {false, true}) {
        standin::KindleGenOnPath kg;
        Job job(3);
        job.opt.ebok = ebok;
        Console console;
        // After the EPUB list come a null cover, an empty console prefix, a null fifth argument
        // and the lister.
        commandLineMobiStage(job.opt, job.epubs, nullptr, "", nullptr, noDrives());
        EXPECT_EQ(console.lines().front(), "Creating MOBI files...");
        std::set<std::string> asins;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_FALSE(fs::exists(job.epubs[i]));
            for (size_t rec : {0u, 3u}) {  // the stand-in's KF8 part starts at record 3
                palmdb::Rec0 r = job.record(i, rec);
                EXPECT_EQ(r.values(113), std::vector<std::string>{job.opt.covers[i].second});
                EXPECT_EQ(r.values(501), std::vector<std::string>{ebok ? "EBOK" : "PDOC"});
            }
            // Collects each volume's 113 value; three distinct entries show every volume got its
            // own uuid rather than one shared value.
            asins.insert(job.record(i).values(113).at(0));
        }
        EXPECT_EQ(asins.size(), 3u);
        EXPECT_FALSE(console.has("Kindle detected. Uploading covers..."));
    }
}

// With keep_epub set, the EPUB and its MOBI both remain.
TEST(CommandLineMobiStage, KeepEpubAndOtherFormats) {
    standin::KindleGenOnPath kg;
    {
        Job job(2);
        job.opt.keep_epub = true;
        commandLineMobiStage(job.opt, job.epubs, nullptr, "", nullptr, noDrives());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(fs::exists(job.epubs[i]));
            EXPECT_TRUE(fs::exists(job.mobi(i)));
        }
    }
    // The stage does nothing for a non-MOBI format or for a MOBI light novel: it prints nothing,
    // writes no MOBI and deletes nothing.
    for (auto [format, lightnovel] : std::vector<std::pair<std::string, bool>>{{"EPUB", false}, {"MOBI", true}}) {
        Job job(1);
        job.opt.format = format;
        job.opt.lightnovel = lightnovel;
        Console console;
        commandLineMobiStage(job.opt, job.epubs, nullptr, "", nullptr, noDrives());
        EXPECT_TRUE(console.lines().empty());
        EXPECT_FALSE(fs::exists(job.mobi(0)));
        EXPECT_TRUE(fs::exists(job.epubs[0]));
    }
}

// A KindleGen failure fails the job (so nothing after the stage runs), and deletes nothing.
TEST(CommandLineMobiStage, KindleGenFailureFailsWithoutDeletingAnything) {
    standin::KindleGenOnPath kg;
    // Only the volume matching "Book 2" is made to fail, with this warning and error output and
    // exit status 2.
    kg.set("FF_KINDLEGEN_MATCH", "Book 2");
    kg.set("FF_KINDLEGEN_SCRIPT", "Warning(w):W1: careful\nError(prcgen):E1: broken");
    kg.set("FF_KINDLEGEN_STATUS", "2");
    Job job(3);
    Console console;
    // The thrown sentence names the failing EPUB, and the console lines carry the "[x] " prefix
    // that was passed. No EPUB is deleted, including the first, whose KindleGen run may already
    // have succeeded.
    EXPECT_EQ(failure([&] { commandLineMobiStage(job.opt, job.epubs, nullptr, "[x] ", nullptr, noDrives()); }),
              "KindleGen could not build the MOBI file from " + job.epubs[1].string() + ".");
    EXPECT_TRUE(console.has("[x] Error: KindleGen failed to create MOBI!"));
    EXPECT_TRUE(console.has("Error code: 1"));
    EXPECT_TRUE(console.has("File: " + job.epubs[1].string()));
    for (auto& e : job.epubs) EXPECT_TRUE(fs::exists(e));
    // No volume was fixed: the first MOBI, when its KindleGen run ended before the failure
    // stopped the others, still has KindleGen's own metadata (a run that was stopped
    // leaves no half-written MOBI).
    if (fs::exists(job.mobi(0))) {
        EXPECT_TRUE(job.record(0).values(113).empty());
    }
}

// With no KindleGen on the path, the stage throws model::UserWarning after printing the error
// line, and the EPUB stays.
TEST(CommandLineMobiStage, MissingKindleGenIsReported) {
    Job job(1);
    standin::NoKindleGenOnPath none;
    Console console;
    EXPECT_THROW(commandLineMobiStage(job.opt, job.epubs, nullptr, "", nullptr, noDrives()), model::UserWarning);
    EXPECT_TRUE(console.has("Error: KindleGen failed to create MOBI!"));
    EXPECT_TRUE(fs::exists(job.epubs[0]));
}

TEST(CommandLineMobiStage, FixFailureStopsAtThatVolume) {
    standin::KindleGenOnPath kg;
    kg.set("FF_KINDLEGEN_LAYOUT", "unpadded");
    Job job(2);
    Console console;
    EXPECT_EQ(failure([&] { commandLineMobiStage(job.opt, job.epubs, nullptr, "", nullptr, noDrives()); }),
              "The MOBI file " + job.mobi(0).string() +
                  " could not be finished: add_exth: trimmed non-null bytes at end of section");
    EXPECT_TRUE(console.has("Error: Failed to tweak KindleGen output!"));
    EXPECT_TRUE(console.has("add_exth: trimmed non-null bytes at end of section"));
    EXPECT_FALSE(fs::exists(job.epubs[0]));  // deleted before its fix, as for every volume
    EXPECT_TRUE(fs::exists(job.epubs[1]));   // never reached
}

TEST(CommandLineMobiStage, UploadsCoversToADetectedKindle) {
    standin::KindleGenOnPath kg;
    // A Custom profile makes the volumes books (EBOK), and only then does the stage look for a
    // drive.
    Job job(2, "Custom");
    const fs::path drive = job.dir / "drive";
    fs::create_directories(drive / "documents");
    fs::create_directories(drive / "system" / "thumbnails");
    // A 600x900 mid-grey single-channel PNG is the source image the Cover is built from, using the
    // job's options.
    fftest::writeFile(job.dir / "cover.png",
                      imaging::encodePng(imaging::Image(600, 900, imaging::Mode::L, 128)));
    auto cover = std::make_shared<const imaging::Cover>(job.dir / "cover.png", job.opt);
    Console console;
    commandLineMobiStage(job.opt, job.epubs, cover, "", nullptr,
                         [&] { return std::vector<platform::MountedPartition>{{"/dev/sdz1", drive.string(), "vfat", "rw"}}; });
    EXPECT_TRUE(console.has("Kindle detected. Uploading covers..."));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(fs::exists(drive / "system" / "thumbnails" /
                               ("thumbnail_" + job.opt.covers[i].second + "_EBOK_portrait.jpg")));
        EXPECT_EQ(job.record(i).values(501), std::vector<std::string>{"EBOK"});  // a custom profile is a book
    }
}

// AZW3 books are written by the job itself; their covers reach the Kindle the same way,
// under each volume's identifier, and only when a Kindle that keeps thumbnails is found.
TEST(UploadCoversToKindle, PlacesEveryVolumeThumbnailOnADetectedKindle) {
    Job job(2, "Custom");
    job.opt.format = "AZW3";
    const fs::path drive = job.dir / "drive";
    fs::create_directories(drive / "documents");
    fs::create_directories(drive / "system");
    fftest::writeFile(job.dir / "cover.png", imaging::encodePng(imaging::Image(600, 900, imaging::Mode::L, 128)));
    auto cover = std::make_shared<const imaging::Cover>(job.dir / "cover.png", job.opt);
    const auto partitions = [&] {
        return std::vector<platform::MountedPartition>{{"/dev/sdz1", drive.string(), "vfat", "rw"}};
    };
    {
        Console console;
        jobs::uploadCoversToKindle(job.opt, cover, "", partitions);
        EXPECT_FALSE(console.has("Kindle detected. Uploading covers...")) << "no thumbnails folder";
    }
    // Once system/thumbnails exists, one thumbnail per volume appears, named from that volume's
    // cover uuid.
    fs::create_directories(drive / "system" / "thumbnails");
    Console console;
    jobs::uploadCoversToKindle(job.opt, cover, "", partitions);
    EXPECT_TRUE(console.has("Kindle detected. Uploading covers..."));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(fs::exists(drive / "system" / "thumbnails" /
                               ("thumbnail_" + job.opt.covers[i].second + "_EBOK_portrait.jpg")));
    // A personal-document profile never looks for a drive.
    Job pdoc(1, "KPW5");
    // The folder is emptied first, so is_empty afterwards proves the KPW5 job wrote nothing.
    fs::remove_all(drive / "system" / "thumbnails");
    fs::create_directories(drive / "system" / "thumbnails");
    jobs::uploadCoversToKindle(pdoc.opt, cover, "", partitions);
    EXPECT_TRUE(fs::is_empty(drive / "system" / "thumbnails"));
}

// Passthrough stages a copy of the source EPUB and converts it. The MOBI must land beside the
// source: the first pass writes Novel.mobi, and the second finds that name taken and expects
// Novel_forge0.mobi.
TEST(CommandLineMobiStage, PassthroughEndsBesideTheSource) {
    standin::KindleGenOnPath kg;
    fftest::TestDir dir;
    const fs::path source = epubAt(dir / "Novel.epub");
    const std::string original = fftest::readFile(source);
    for (std::string name : {"Novel.mobi", "Novel_forge0.mobi"}) {
        model::ConversionOptions opt;
        opt.format = "MOBI";
        opt.profile = "KPW5";
        opt.epub_passthrough = true;
        opt.preflight = false;
        const auto staged = jobs::prepare_passthrough_epub(opt, source, "", nullptr);
        commandLineMobiStage(opt, staged, nullptr, "", nullptr, noDrives());
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        palmdb::Rec0 r{palmdb::Pdb{fftest::readFile(dir / name)}.record(0)};
        // In passthrough the 113 value is opt.uuid, which the preparation step fills, not a cover
        // entry.
        EXPECT_EQ(r.values(113), std::vector<std::string>{opt.uuid});
        // The staging folder holding the copied EPUB must be removed once the stage finishes.
        EXPECT_FALSE(fs::exists(staged[0].parent_path())) << "staging folder left behind";
    }
    // The source EPUB's bytes are unchanged after both runs.
    EXPECT_EQ(fftest::readFile(source), original);
}

}  // namespace
