/*
 * Tests the path that keeps an EPUB as it is and turns it into a MOBI. get_passthrough_destination
 * chooses where the MOBI goes. prepare_passthrough_epub checks the source, stages a copy and
 * records that destination in passthrough_destinations, keyed by the staged path.
 * finalize_passthrough_mobi then moves the MOBI found beside the staged copy to the recorded
 * place, so the calls must come in that order. Collisions get a _forgeN counter, and refusals are
 * raised as model::UserWarning.
 */
#include "jobs/passthrough.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "model/console.h"
#include "model/errors.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using jobs::finalize_passthrough_mobi;
using jobs::get_passthrough_destination;
using jobs::prepare_passthrough_epub;

// Compared verbatim, so a change to the message must be made here too.
const std::string kRefused = "EPUB → MOBI (preserve book) accepts a single .epub file as input.";

// The smallest zip treated as an EPUB here: a mimetype member and an empty package file. Parent
// folders are created first.
fs::path epubAt(const fs::path& p) {
    fs::create_directories(p.parent_path());
    fftest::writeZip(p, {{"mimetype", "application/epub+zip"}, {"OEBPS/content.opf", "<package/>"}});
    return p;
}

// Returns nothing for a missing folder, so staging checks pass when no temporary folder was ever
// made.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    if (fs::exists(folder))
        for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

// Worked sequence: Novel.mobi while free, then Novel_forge0.mobi, then _forge1. A folder named
// Novel_forge1.mobi is taken too, so the next is _forge2.
TEST(PassthroughDestination, BesideTheSourceWithForgeCounter) {
    fftest::TestDir dir;
    const fs::path source = epubAt(dir / "Novel.epub");
    EXPECT_EQ(get_passthrough_destination(source, std::nullopt), dir / "Novel.mobi");

    fftest::writeFile(dir / "Novel.mobi", "taken");
    EXPECT_EQ(get_passthrough_destination(source, std::nullopt), dir / "Novel_forge0.mobi");
    fftest::writeFile(dir / "Novel_forge0.mobi", "taken");
    EXPECT_EQ(get_passthrough_destination(source, std::nullopt), dir / "Novel_forge1.mobi");
    fs::create_directory(dir / "Novel_forge1.mobi");  // a folder of that name counts too
    EXPECT_EQ(get_passthrough_destination(source, std::nullopt), dir / "Novel_forge2.mobi");
}

TEST(PassthroughDestination, RequestedFileOrFolder) {
    fftest::TestDir dir;
    const fs::path source = epubAt(dir / "src" / "Novel.epub");
    struct Case {
        std::string output;
        fs::path want;
        fs::path createdFolder;
    };
    // An output with a file name (book.mobi, Book.MOBI) is used as given and only its parent is
    // created. An output without an extension, with or without a trailing slash, is a folder that
    // receives the source stem plus .mobi.
    const std::vector<Case> cases = {
        {(dir / "out" / "book.mobi").string(), dir / "out" / "book.mobi", dir / "out"},
        {(dir / "deep" / "er" / "Book.MOBI").string(), dir / "deep" / "er" / "Book.MOBI", dir / "deep" / "er"},
        {(dir / "folder").string(), dir / "folder" / "Novel.mobi", dir / "folder"},
        {(dir / "folder2" / "").string(), dir / "folder2" / "Novel.mobi", dir / "folder2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_passthrough_destination(source, c.output), c.want) << c.output;
        EXPECT_TRUE(fs::is_directory(c.createdFolder)) << c.output;
        EXPECT_FALSE(fs::exists(c.want)) << "only folders are created";
    }
    fftest::writeFile(dir / "folder" / "Novel.mobi", "taken");
    // The counter also applies inside a requested folder.
    EXPECT_EQ(get_passthrough_destination(source, (dir / "folder").string()), dir / "folder" / "Novel_forge0.mobi");
}

TEST(PassthroughDestination, RelativeOutputIsMadeAbsolute) {
    fftest::TestDir dir;
    std::error_code ec;
    const fs::path previous = fs::current_path(ec);
    fs::current_path(dir.path());
    const fs::path got = get_passthrough_destination(epubAt(dir / "Novel.epub"), std::string("sub/out.mobi"));
    // Falls back to the temp folder when the previous working directory could not be read or is
    // gone, so the process never stays inside dir.
    fs::current_path(!ec && fs::is_directory(previous) ? previous : fs::temp_directory_path());
    EXPECT_EQ(got, dir / "sub" / "out.mobi");
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(PassthroughDestination, UncreatableFolderIsAUserWarning) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "file", "x");
    try {
        // The parent is a regular file, so the folder cannot be created.
        get_passthrough_destination(epubAt(dir / "Novel.epub"), (dir / "file" / "sub").string());
        FAIL() << "no failure";
    } catch (const model::UserWarning& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create the output folder"), std::string::npos) << e.what();
    }
}

TEST(PreparePassthrough, RefusesAnythingButAnEpubFile) {
    fftest::TestDir dir;
    fftest::writeZip(dir / "Book.cbz", {{"001.jpg", "x"}});
    fs::create_directory(dir / "Folder.epub");
    // These are a non-EPUB archive, a folder with an .epub name, a missing file and a plain
    // directory. All get the same message, and nothing is recorded.
    for (const fs::path& source : {dir / "Book.cbz", dir / "Folder.epub", dir / "missing.epub", dir.path()}) {
        model::ConversionOptions opt;
        // With preflight off, the refusal must come from the input check rather than the
        // blank-page scan tested further down.
        opt.preflight = false;
        try {
            prepare_passthrough_epub(opt, source, "", nullptr);
            ADD_FAILURE() << source << " accepted";
        } catch (const model::UserWarning& e) {
            EXPECT_EQ(e.what(), kRefused);
        }
        EXPECT_TRUE(opt.passthrough_destinations.empty());
    }
    EXPECT_TRUE(entries(dir.tmp()).empty()) << "nothing is staged for a refused source";
}

TEST(PreparePassthrough, StagesACopyAndRecordsTheDestination) {
    // Covers both staging locations: with tempdir set the staging folder sits beside the source,
    // otherwise under dir.tmp(), as checked below.
    for (bool tempdir : {false, true}) {
        fftest::TestDir dir;
        std::vector<std::string> lines;
        model::setConsole([&](const std::string& l) { lines.push_back(l); });
        const fs::path source = epubAt(dir / "Novel.EPUB");
        // Read-only permissions and a timestamp moved back two days show that the copy keeps both
        // and that the source stays in place.
        fs::permissions(source, fs::perms::owner_read | fs::perms::group_read);
        const auto mtime = fs::last_write_time(source) - std::chrono::hours(48);
        fs::last_write_time(source, mtime);

        model::ConversionOptions opt;
        opt.preflight = false;
        opt.tempdir = tempdir;
        // An unrelated stale entry stays in the map; only the new entry is checked.
        opt.passthrough_destinations["stale"] = "entry";
        const auto staged = prepare_passthrough_epub(opt, source, "[1/2] ", nullptr);
        model::setConsole(nullptr);

        ASSERT_EQ(staged.size(), 1u);
        const fs::path stagingFolder = staged[0].parent_path();
        EXPECT_EQ(stagingFolder.parent_path(), tempdir ? dir.path() : dir.tmp());
        EXPECT_EQ(stagingFolder.filename().string().rfind("OZM-book-", 0), 0u);
        EXPECT_EQ(staged[0].filename(), "Novel.EPUB");
        EXPECT_EQ(fftest::readFile(staged[0]), fftest::readFile(source));
        EXPECT_EQ(fs::last_write_time(staged[0]), mtime);
        EXPECT_EQ(fs::status(staged[0]).permissions(), fs::status(source).permissions());
        EXPECT_TRUE(fs::exists(source));

        EXPECT_EQ(opt.passthrough_destinations.at(staged[0].string()), (dir / "Novel.mobi").string());
        // A 36-character UUID with the version digit 4 at index 14. The same value is the second
        // field of the single cover entry, whose first field is null.
        EXPECT_EQ(opt.uuid.size(), 36u);
        EXPECT_EQ(opt.uuid[14], '4');
        ASSERT_EQ(opt.covers.size(), 1u);
        EXPECT_EQ(opt.covers[0].first, nullptr);
        EXPECT_EQ(opt.covers[0].second, opt.uuid);
        EXPECT_EQ(lines, std::vector<std::string>{"[1/2] Preserving EPUB text, layout, navigation, and resources..."});
    }
}

TEST(PreparePassthrough, BlockingSourceScanStopsBeforeStaging) {
    fftest::TestDir dir;
    // This file is not a zip at all. The blank-page scan runs for this KPW5 MOBI job and must fail
    // before anything is staged.
    fftest::writeFile(dir / "Broken.epub", "this is not a zip file");
    model::ConversionOptions opt;
    opt.profile = "KPW5";
    opt.format = "MOBI";
    try {
        prepare_passthrough_epub(opt, dir / "Broken.epub", "", nullptr);
        ADD_FAILURE() << "a broken EPUB was staged";
    } catch (const model::UserWarning& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Source EPUB failed the blank-page safety scan:", 0), 0u) << e.what();
    }
    EXPECT_TRUE(entries(dir.tmp()).empty());
}

TEST(FinalizePassthrough, MovesTheMobiAndRemovesTheEmptiedStagingFolder) {
    fftest::TestDir dir;
    model::ConversionOptions opt;
    opt.preflight = false;
    const fs::path staged = prepare_passthrough_epub(opt, epubAt(dir / "Novel.epub"), "", nullptr)[0];
    const fs::path staging = staged.parent_path();

    // An EPUB that is not a passthrough one keeps its MOBI beside it.
    EXPECT_EQ(finalize_passthrough_mobi(opt, dir / "Other.epub"), dir / "Other.mobi");

    // The MOBI is expected beside the staged EPUB with the extension swapped. Removing the EPUB
    // empties the staging folder, so finalize deletes it.
    fftest::writeFile(fs::path(staged).replace_extension(".mobi"), "mobi bytes");
    fs::remove(staged);  // as makeMOBIFix does
    EXPECT_EQ(finalize_passthrough_mobi(opt, staged), dir / "Novel.mobi");
    EXPECT_EQ(fftest::readFile(dir / "Novel.mobi"), "mobi bytes");
    EXPECT_FALSE(fs::exists(staging));
}

TEST(FinalizePassthrough, KeepsAStagingFolderThatStillHoldsFilesAndFailsWithoutAMobi) {
    fftest::TestDir dir;
    model::ConversionOptions opt;
    opt.preflight = false;
    const fs::path staged = prepare_passthrough_epub(opt, epubAt(dir / "Novel.epub"), "", nullptr)[0];
    // No MOBI beside the staged copy, so finalize throws and writes nothing at the destination.
    EXPECT_THROW(finalize_passthrough_mobi(opt, staged), std::exception);
    EXPECT_FALSE(fs::exists(dir / "Novel.mobi"));

    fftest::writeFile(fs::path(staged).replace_extension(".mobi"), "mobi");
    // The MOBI is moved, but the staged EPUB still in the folder keeps the folder from being
    // removed.
    EXPECT_EQ(finalize_passthrough_mobi(opt, staged), dir / "Novel.mobi");
    EXPECT_TRUE(fs::exists(staged));  // the EPUB was kept, so the folder stays
}

}  // namespace
