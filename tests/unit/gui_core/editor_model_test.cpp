// The metadata editor without its dialog: the volume texts, what the fields show, what a
// save writes (escaped once, through links, into the linked file), and the record that
// lets the next start remove what a save cut short by a crash left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "gui/core/editor_input.h"
#include "gui/core/editor_model.h"
#include "gui/core/save_journal.h"
#include "platform/temp_dir.h"
#include "sources/metadata.h"
#include "support/source_fixtures.h"
#include "support/temp_folders.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Wraps the given elements in an XML declaration and a ComicInfo root, so an empty string gives a
// file with an empty ComicInfo element that the editor can still load.
void writeComicInfo(const fs::path& folder, const std::string& elements) {
    fftest::writeFile(folder / "ComicInfo.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><ComicInfo>" + elements + "</ComicInfo>");
}

// Sorted because directory iteration order is unspecified; the tests compare the whole listing to
// prove a save left no extra entry, such as a working copy or a replaced link, beside the book.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes every field's current text keyed by field name, the same shape save() accepts, so a test
// can change one entry and pass the rest back unchanged.
std::map<std::string, std::string> textsOf(const gui::EditorModel& editor) {
    std::map<std::string, std::string> texts;
    for (const auto& [name, field] : editor.view().fields) texts[name] = field.text;
    return texts;
}

// A single number starts a run of consecutive volumes, one per file (5 with 3 files gives 5, 6,
// 7), a range is inclusive, empty list items are skipped, and empty text gives no volumes and no
// error.
TEST(EditorInput, VolumeTextsAndCleaning) {
    struct Case {
        const char* text;
        std::size_t files;
        std::vector<long long> volumes;
        const char* error;
    } cases[] = {
        {"5", 3, {5, 6, 7}, ""},
        {" 0 ", 2, {0, 1}, ""},
        {"1-3", 3, {1, 2, 3}, ""},
        {" 1 - 3 ", 3, {1, 2, 3}, ""},
        {"1, 3, 5", 3, {1, 3, 5}, ""},
        {"1,,3,", 2, {1, 3}, ""},
        {"", 3, {}, ""},
        {"3-1", 3, {}, "Invalid range: start > end"},
        {"1-2-3", 3, {}, "Invalid range format (use start-end)"},
        {"-5", 3, {}, "Invalid range format (use start-end)"},
        {"a-3", 3, {}, "Invalid range format"},
        {"1,-2", 2, {}, "Volume numbers must be positive"},
        {"1,x", 2, {}, "Invalid list format"},
        {",", 3, {}, "No valid volume numbers parsed"},
        {"1-5", 3, {}, "Volume count (5) != file count (3)"},
        {"1-1000000000000", 3, {}, "Volume count (1000000000000) != file count (3)"},
        {"1, 2", 3, {}, "Volume count (2) != file count (3)"},
        {"five", 3, {}, "Invalid number"},
        {"9223372036854775807", 3, {}, "Invalid number"},
    };
    // The streamed text is printed only on failure and names the case that failed.
    for (const auto& c : cases) {
        const auto got = gui::parseVolumeInput(c.text, c.files);
        EXPECT_EQ(got.volumes, c.volumes) << '"' << c.text << '"';
        EXPECT_EQ(got.error, c.error) << '"' << c.text << '"';
    }
    // Stored as typed: the writer escapes it once, as every reader of the file expects.
    EXPECT_EQ(gui::cleanData("  Tom & Jerry <3> \t"), "Tom & Jerry <3>");
    // Text that is only whitespace is trimmed to an empty string.
    EXPECT_EQ(gui::cleanData("   "), "");
}

// What a person types is what every reader of the file reads back: escaped once by the
// writer, never twice.
TEST(EditorModel, TypedTextIsWrittenEscapedOnce) {
    // typed is what goes into the series field; inFile is the exact element expected somewhere in
    // the raw XML.
    struct Case {
        std::string typed, inFile;
    };
    // The last case shows trimming happens before escaping: " R&D " is written as R&amp;D with no
    // spaces.
    for (const Case& c : std::vector<Case>{{"Test & Co <1>", "<Series>Test &amp; Co &lt;1&gt;</Series>"},
                                           {"Plain", "<Series>Plain</Series>"},
                                           {" R&D ", "<Series>R&amp;D</Series>"}}) {
        // Each case gets its own folder, so every save starts from the same empty ComicInfo.
        fftest::TestDir dir;
        writeComicInfo(dir / "Book", "");
        gui::EditorModel editor;
        editor.load({(dir / "Book" / "ComicInfo.xml").string()});
        auto texts = textsOf(editor);
        texts["seriesLine"] = c.typed;
        // The second argument is false as in every single-file save here; the bulk save further
        // down passes true.
        const auto result = editor.save(texts, false);
        EXPECT_TRUE(result.wrote);
        EXPECT_TRUE(result.close);
        EXPECT_EQ(result.errorDialog, "");
        // The raw file is read as bytes, so the check sees the escaping the writer chose rather
        // than what a parser would undo.
        const std::string xml = fftest::readFile(dir / "Book" / "ComicInfo.xml");
        EXPECT_NE(xml.find(c.inFile), std::string::npos) << xml;
        // A second round of escaping would read back as &amp; instead of &, so matching the
        // cleaned typed text shows the writer escaped exactly once.
        EXPECT_EQ(sources::MetadataParser(dir / "Book" / "ComicInfo.xml").data.Series,
                  gui::cleanData(c.typed));
    }
}

TEST(EditorModel, FieldsOfOneFileAndOfMany) {
    fftest::TestDir dir;
    // The folder name is what the editor later shows as the title, since this file has no Title
    // element.
    writeComicInfo(dir / "One Volume", "<Series>S</Series><Volume>2</Volume><Writer>Ann, Bob</Writer>");
    writeComicInfo(dir / "Other", "<Series>S</Series><Writer>Cid</Writer>");
    gui::EditorModel editor;
    editor.load({(dir / "One Volume" / "ComicInfo.xml").string()});
    EXPECT_FALSE(editor.bulkMode());
    EXPECT_EQ(editor.view().status, "Separate authors with a comma.");
    EXPECT_EQ(editor.view().fields.at("writerLine").text, "Ann, Bob");
    EXPECT_EQ(editor.view().fields.at("titleLine").text, "One Volume")
        << "the folder's name fills an empty title";
    // The numbers are checked before anything is written.
    auto texts = textsOf(editor);
    // The leading space makes the field fail the number check, even though cleanData would trim it
    // elsewhere.
    texts["volumeLine"] = " 5";
    const auto refused = editor.save(texts, false);
    EXPECT_EQ(refused.status, "Volume field must be a number.");
    EXPECT_FALSE(refused.wrote);
    // Nothing is written and the dialog stays open, so the person can correct the field.
    EXPECT_FALSE(refused.close);
    texts["volumeLine"] = "٣";  // a digit of another script is a number too
    // This save also writes the volume into One Volume's file.
    EXPECT_TRUE(editor.save(texts, false).wrote);

    // Loading again replaces the earlier file list; the paths are given out of order on purpose.
    editor.load(
        {(dir / "Other" / "ComicInfo.xml").string(), (dir / "One Volume" / "ComicInfo.xml").string()});
    EXPECT_TRUE(editor.bulkMode());
    // The list is sorted by path: "One Volume" comes before "Other" because 'n' sorts before 't'.
    EXPECT_EQ(editor.files().front(), (dir / "One Volume" / "ComicInfo.xml").string()) << "sorted";
    EXPECT_EQ(editor.view().status, "Editing 2 files.");
    EXPECT_TRUE(editor.view().bulkVolumeVisible);
    // A field shows its text only when every file agrees, as Series does here; fields that differ,
    // like Writer, show the placeholder instead.
    EXPECT_EQ(editor.view().fields.at("seriesLine").text, "S");
    EXPECT_EQ(editor.view().fields.at("writerLine").placeholder, "(multiple values)");
    EXPECT_FALSE(editor.view().fields.at("titleLine").enabled);
    EXPECT_EQ(editor.view().fields.at("titleLine").placeholder, "(multiple files)");
    std::vector<std::string> progress;
    auto bulk = textsOf(editor);
    bulk["volumeLine"] = "7";
    // The callback is called once per file with a 1-based index, the file count and the file name.
    const auto result = editor.save(bulk, true, [&](const std::string& s) { progress.push_back(s); });
    EXPECT_EQ(result.status, "Successfully updated 2 files.");
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Processing 1/2: ComicInfo.xml", "Processing 2/2: ComicInfo.xml"}));
    // With 7 typed for two sorted files, One Volume gets 7 and Other, second in the order, gets 8.
    EXPECT_EQ(sources::MetadataParser(dir / "Other" / "ComicInfo.xml").data.Volume, "8");
    // The Writer field was left as shown, so each file keeps its own authors instead of being
    // overwritten.
    EXPECT_EQ(sources::MetadataParser(dir / "Other" / "ComicInfo.xml").data.Writers,
              std::vector<std::string>{"Cid"});
}

// A save through a link updates the file the link points at; the link stays a link.
TEST(EditorModel, SavesThroughALinkIntoTheLinkedFile) {
    fftest::TestDir dir;
    const fs::path real = dir / "library" / "Book.cbz";
    fs::create_directories(real.parent_path());
    // One page is enough to check below that the archive's contents survive the metadata save.
    fftest::writeZip(real, {{"001.jpg", fftest::sourcePageJpeg(1)}});
    fs::create_directories(dir / "shelf");
    const fs::path link = dir / "shelf" / "Book.cbz";
    fs::create_symlink(real, link);
    writeComicInfo(dir / "real-folder", "<Series>Old</Series>");
    fs::create_directories(dir / "linked-folder");
    // A second case: a plain folder whose ComicInfo.xml is itself a link into another folder.
    fs::create_symlink(dir / "real-folder" / "ComicInfo.xml", dir / "linked-folder" / "ComicInfo.xml");

    // The same edit is tried through the archive link and through the linked ComicInfo.xml.
    for (const fs::path& file : {link, dir / "linked-folder" / "ComicInfo.xml"}) {
        gui::EditorModel editor;
        editor.load({file.string()});
        auto texts = textsOf(editor);
        texts["seriesLine"] = "Linked";
        const auto result = editor.save(texts, false);
        EXPECT_EQ(result.errorDialog, "") << file;
        EXPECT_TRUE(fs::is_symlink(file)) << file;
        // fs::canonical resolves the link, so the series is read from the target file.
        EXPECT_EQ(sources::MetadataParser(fs::canonical(file)).data.Series, "Linked") << file;
    }
    // The page bytes match what was zipped, so rewriting the archive kept its images intact.
    EXPECT_EQ(fftest::zipRead(real, "001.jpg"), fftest::sourcePageJpeg(1));
    // Both folders hold only the book, so no working copy remains and the link was not replaced by
    // a second file.
    EXPECT_EQ(namesIn(dir / "shelf"), std::vector<std::string>{"Book.cbz"});
    EXPECT_EQ(namesIn(dir / "library"), std::vector<std::string>{"Book.cbz"});
}

// An archive save is written down while it runs; a copy a crash left behind is removed by
// the next start, and only such copies.
TEST(SaveJournal, ASaveIsRecordedWhileItRunsAndItsLeftoverGoesAtTheNextStart) {
    fftest::TestDir dir;
    const fs::path folder = dir / "Books";
    fs::create_directories(folder);
    const fs::path book = folder / "Book.cbz";
    fftest::writeZip(book, {{"001.jpg", fftest::sourcePageJpeg(1)}});
    // The config folder does not exist yet; the journal file is created only while a save is
    // recorded.
    const fs::path journalFile = dir / "config" / "desktop-v2.saves";
    gui::SaveJournal journal(journalFile);

    // The archive program sees the folder written down while it updates the copy.
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    // A script named 7z, found first on PATH, copies the journal's contents to "seen" and then
    // runs /usr/bin/7z with the same arguments, so the real archive update still happens.
    fftest::writeFile(tools / "7z", "#!/bin/sh\ncat \"" + journalFile.string() + "\" > \"" +
                                        (dir / "seen").string() + "\"\nexec /usr/bin/7z \"$@\"\n");
    fs::permissions(tools / "7z", fs::perms::owner_all);
    {
        // The scope restores PATH when it ends, so only this save runs through the script.
        fftest::ScopedEnv path("PATH", (tools.string() + ":" + std::getenv("PATH")).c_str());
        sources::MetadataParser record(book);
        record.data.Series = "Saved";
        gui::saveRecord(record, &journal);
    }
    // During the save the journal held the book's folder followed by one NUL byte, which ends each
    // recorded folder.
    EXPECT_EQ(fftest::readFile(dir / "seen"), folder.string() + std::string(1, '\0'));
    EXPECT_TRUE(journal.folders().empty()) << "forgotten once the save is over";
    // Once the last folder is forgotten, the journal file itself is removed.
    EXPECT_FALSE(fs::exists(journalFile));

    // What a crash leaves: the folder still written down, the full copy beside the book,
    // made by a process that ended without removing it.
    fs::path leftover;
    {
        // TMPDIR points at the book's folder so the leftover directory is created beside the book,
        // where a crashed save would leave it.
        fftest::ScopedEnv tmp("TMPDIR", folder.c_str());
        leftover = fftest::leftoverOfAnEndedProcess(sources::kSaveCopyPrefix);
    }
    fs::copy_file(book, leftover / "Book.cbz");
    // This name does not start with the save-copy prefix, so the sweep must leave it even though
    // its folder is recorded.
    fs::create_directories(folder / "OZM-other");
    // This directory has the prefix but sits in a folder the journal never recorded.
    fs::create_directories(dir / "Elsewhere" / (std::string(sources::kSaveCopyPrefix) + "unrecorded"));
    // A copy owned by this process, which is still running, in the recorded folder.
    platform::TempDirGuard live(std::string(sources::kSaveCopyPrefix), folder);
    // The folder is recorded again, as it would be while a save is running.
    journal.begin(folder);

    // A second journal on the same file stands in for the next start and reads back what the first
    // one wrote.
    gui::SaveJournal nextStart(journalFile);
    nextStart.sweep();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(live.path())) << "a save still running keeps its copy";
    EXPECT_TRUE(fs::exists(folder / "OZM-other"));
    EXPECT_TRUE(fs::exists(dir / "Elsewhere" / (std::string(sources::kSaveCopyPrefix) + "unrecorded")));
    // The book still holds the series written by the completed save above, so the sweep did not
    // touch the archive.
    EXPECT_EQ(sources::MetadataParser(book).data.Series, "Saved");
    // After the sweep the record is cleared, so the following start has nothing to sweep.
    EXPECT_TRUE(nextStart.folders().empty());
}

}  // namespace
