// The window's rules for a person's safety and orientation: the rows a finished run
// adds (and the name a book took), a failure sentence shown once, the close-during-run
// decision, the question before deleting originals, the default format without
// KindleGen, and the window fitted with its frame on the screen.
#include <gtest/gtest.h>

#include <set>

#include "gui/core/conversion_run.h"
#include "gui/core/device_table.h"
#include "gui/core/form_model.h"
#include "gui/core/outcome_rows.h"
#include "gui/core/window_geometry.h"
#include "gui/core/window_rules.h"

namespace {

namespace fs = std::filesystem;

// Each case gives the written book, the stem of its source, the other paths on a pretend disk, and
// what `takenName` and `wroteSentence` should make of them. A plain name is reported only when the
// written name is that plain name with a numeric `_ozm<n>` added before the whole extension
// (`.kepub.epub` counts as one) and the plain name exists. A source stem that already ends in
// `_ozm0`, or a suffix like `_ozmx`, gives no taken name.
TEST(FinishedRunRows, WroteSaysThePathAndTheNameTheBookCouldNotTake) {
    struct Case {
        const char* label;
        fs::path written;
        std::string sourceStem;
        // Compared as strings by the `exists` lambda below, so each entry must spell the path
        // exactly as `takenName` builds it.
        std::set<std::string> onDisk;  // besides the written book
        std::optional<std::string> taken;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"planned_name", "/b/scan10.azw3", "scan10", {}, std::nullopt, "Wrote /b/scan10.azw3"},
        {"repeat_run",
         "/b/scan10_ozm0.azw3",
         "scan10",
         {"/b/scan10.azw3"},
         "scan10.azw3",
         "Wrote /b/scan10_ozm0.azw3 (scan10.azw3 was already there, so the book took another name)"},
        {"third_run",
         "/b/scan10_ozm1.cbz",
         "scan10",
         {"/b/scan10.cbz", "/b/scan10_ozm0.cbz"},
         "scan10.cbz",
         "Wrote /b/scan10_ozm1.cbz (scan10.cbz was already there, so the book took another name)"},
        {"kobo_double_extension",
         "/b/Book_ozm0.kepub.epub",
         "Book",
         {"/b/Book.kepub.epub"},
         "Book.kepub.epub",
         "Wrote /b/Book_ozm0.kepub.epub (Book.kepub.epub was already there, so the book took another name)"},
        {"volume_of_a_split_book",
         "/b/Book_kcc1_ozm0.epub",
         "Book",
         {"/b/Book_kcc1.epub"},
         "Book_kcc1.epub",
         "Wrote /b/Book_kcc1_ozm0.epub (Book_kcc1.epub was already there, so the book took another name)"},
        // A source that is itself called so keeps its name, whatever else is there.
        {"source_named_like_a_rename",
         "/b/Book_ozm0.cbz",
         "Book_ozm0",
         {"/b/Book.cbz"},
         std::nullopt,
         "Wrote /b/Book_ozm0.cbz"},
        // The plain name is not there (anymore): nothing to say about it.
        {"plain_name_gone", "/b/Book_ozm0.cbz", "Book", {}, std::nullopt, "Wrote /b/Book_ozm0.cbz"},
        {"suffix_not_a_number",
         "/b/Book_ozmx.cbz",
         "Book",
         {"/b/Book.cbz"},
         std::nullopt,
         "Wrote /b/Book_ozmx.cbz"},
    };
    for (const Case& c : cases) {
        // `takenName` asks this predicate instead of the real filesystem, so the cases need no
        // files; a plain name absent from `onDisk` counts as gone.
        const auto exists = [&](const fs::path& p) { return c.onDisk.count(p.string()) > 0; };
        const auto taken = gui::takenName(c.written, c.sourceStem, exists);
        EXPECT_EQ(taken, c.taken) << c.label;
        // `wroteSentence` adds the parenthesis only when `taken` holds a name, so a wrong taken
        // name also breaks the expected sentence.
        EXPECT_EQ(gui::wroteSentence(c.written, taken), c.sentence) << c.label;
    }
}

// With `true` the path is a folder: its whole last name is the stem, dots kept and a trailing
// slash ignored; with `false` the extension is cut.
TEST(FinishedRunRows, TheSourceStemAndTheBookRowWithItsFolderLink) {
    EXPECT_EQ(gui::sourceStem("/b/scan10.cbz", false), "scan10");
    EXPECT_EQ(gui::sourceStem("/b/Vol.2", true), "Vol.2") << "a folder's whole name";
    EXPECT_EQ(gui::sourceStem("/b/Pages/", true), "Pages");
    // The path is shown as text; the link opens the folder, its unsafe bytes encoded.
    EXPECT_EQ(gui::bookRow("/b/A & B/x<1>.cbz", std::nullopt),
              "Wrote /b/A &amp; B/x&lt;1&gt;.cbz <a href=\"file:///b/A%20%26%20B\">Open folder</a>");
    // `fileUrl` keeps the slashes and percent-encodes other unsafe bytes with upper-case hex: the
    // two UTF-8 bytes of é become `%C3%A9`, a space `%20`, a quote `%22`. `bookRow` links the
    // parent folder the same way, so `&` becomes `%26` in the href while the shown text escapes it
    // as `&amp;`.
    EXPECT_EQ(gui::fileUrl("/b/caf\xc3\xa9 \"q\""), "file:///b/caf%C3%A9%20%22q%22");
    EXPECT_EQ(gui::deletedSentence("/b/Book.cbz"), "Deleted the original /b/Book.cbz, as asked.");
}

// `failureRowText` drops every line already shown, comparing with any `ERROR:` or `WARNING:`
// prefix of the sentence's lines set aside, and strips that prefix from the lines it keeps. When
// nothing beyond the heading is left, the row is empty rather than a bare heading.
TEST(FinishedRunRows, AFailureSentenceIsShownOnceWithoutADoubledPrefix) {
    struct Case {
        const char* label;
        std::string sentence;
        std::vector<std::string> shown;
        std::string row;
    };
    const std::vector<Case> cases = {
        // The scan's rows already said the issue: its heading alone says nothing more.
        {"scan_issue_already_shown",
         "Source failed the blank-page safety scan:\nERROR: No supported page images were found. (Images)",
         {"Source: Safety scan found 1 blocking and 0 possible issue(s); 0 page(s), 0 image(s) checked.",
          "ERROR: No supported page images were found. (Images)"},
         ""},
        {"nothing_shown_before",
         "Source failed the blank-page safety scan:\nERROR: No supported page images were found. (Images)",
         {},
         "Source failed the blank-page safety scan:\nNo supported page images were found. (Images)"},
        {"one_sentence",
         "The Forge could not open this archive.",
         {"ERROR: Something else."},
         "The Forge could not open this archive."},
        {"sentence_already_a_row", "ERROR: A page is damaged.", {"A page is damaged."}, ""},
        {"a_new_issue_among_shown_ones",
         "Stage failed:\nERROR: Shown.\nWARNING: New.",
         {"ERROR: Shown."},
         "Stage failed:\nNew."},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::failureRowText(c.sentence, c.shown), c.row) << c.label;
}

// The digits in the page file name are a zero-based page index: `0000` gives pages 1 and 2, and
// `0012` gives 13 and 14. A name without digits yields only the pair counter.
TEST(SpreadTool, SaysWhenNothingWasFoundAndWhichPagesAPairIs) {
    EXPECT_EQ(gui::noSpreadsSentence("Book.cbz"), "No two-page artwork found in Book.cbz");
    EXPECT_EQ(gui::spreadPairCaption("label-0000.png", 1, 3), "Pages 1 and 2 \u00b7 pair 1 of 3");
    EXPECT_EQ(gui::spreadPairCaption("label-0012.png", 2, 5), "Pages 13 and 14 \u00b7 pair 2 of 5");
    EXPECT_EQ(gui::spreadPairCaption("odd.png", 1, 1), "pair 1 of 1");
}

// One file is named in full; two or more are only counted.
TEST(MetadataEditor, TitleAndSavedRowNameTheFiles) {
    EXPECT_EQ(gui::editorTitle({"/b/Book.cbz"}), "Metadata editor \u2014 /b/Book.cbz");
    EXPECT_EQ(gui::editorTitle({"/b/1.cbz", "/b/2.cbz"}), "Metadata editor \u2014 2 files");
    EXPECT_EQ(gui::editorSavedSentence({"/b/Book.cbz"}), "Saved the book details of /b/Book.cbz");
    EXPECT_EQ(gui::editorSavedSentence({"/b/1.cbz", "/b/2.cbz", "/b/3.cbz"}),
              "Saved the book details of 3 files");
}

// Not running always closes, even with a quit pending. While running, the first close asks. A
// close while the question is open, or after Stop, stops and quits. Once a quit is pending,
// further closes wait for the run to end.
TEST(CloseDuringRun, AsksOnceThenStopsAndQuits) {
    using A = gui::CloseAction;
    struct Case {
        bool running, stopRequested, questionOpen, quitPending;
        A action;
    };
    // On failure the four flags print as a row of 0/1 digits, which identifies the case.
    for (const Case& c : std::vector<Case>{
             {false, false, false, false, A::Close},
             {false, false, false, true, A::Close},  // the stopped run ended: now it closes
             {true, false, false, false, A::Ask},
             {true, false, true, false, A::StopAndQuit},  // a second close while asked
             {true, true, false, false, A::StopAndQuit},  // Stop was pressed already
             {true, true, false, true, A::Wait},
             {true, false, true, true, A::Wait},
         })
        EXPECT_EQ(gui::closeDecision(c.running, c.stopRequested, c.questionOpen, c.quitPending), c.action)
            << c.running << c.stopRequested << c.questionOpen << c.quitPending;
}

// The question comes only when the option is on, not yet confirmed, and there is at least one
// source to delete; an empty source list never asks.
TEST(DeleteOriginals, AsksBeforeTheFirstRunThatDeletesAndNamesTheSources) {
    struct Case {
        bool on, confirmed;
        std::vector<std::string> sources;
        bool ask;
    };
    for (const Case& c : std::vector<Case>{{false, false, {"/b/a.cbz"}, false},
                                           {true, false, {"/b/a.cbz"}, true},
                                           {true, true, {"/b/a.cbz"}, false},
                                           {true, false, {}, false}})
        EXPECT_EQ(gui::deleteConfirmation(c.on, c.confirmed, c.sources).ask, c.ask) << c.on << c.confirmed;

    // Each source sits on a line of its own, hence the newlines around the single path.
    const auto one = gui::deleteConfirmation(true, false, {"/b/a.cbz"});
    EXPECT_NE(one.question.find("\n/b/a.cbz\n"), std::string::npos) << one.question;
    EXPECT_NE(one.question.find("cannot be recovered"), std::string::npos);
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("/b/" + std::to_string(i) + ".cbz");
    // Twelve sources: `/b/0.cbz` to `/b/9.cbz` are listed, and the remaining two collapse into
    // "…and 2 more".
    const auto twelve = gui::deleteConfirmation(true, false, many);
    EXPECT_NE(twelve.question.find("/b/9.cbz"), std::string::npos);
    EXPECT_EQ(twelve.question.find("/b/10.cbz"), std::string::npos) << "ten are named, the rest counted";
    EXPECT_NE(twelve.question.find("\u2026and 2 more"), std::string::npos);
}

// `deleteBox` is left out of the saved options, and `restore` ignores any stored entry for it, so
// every session starts with deletion off.
TEST(DeleteOriginals, TheChoiceIsNotCarriedIntoTheNextSession) {
    gui::FormModel form;
    form.restore(3, 0, std::nullopt);
    form.setChecked("deleteBox", true);
    const auto saved = form.savedOptions();
    EXPECT_EQ(saved.count("deleteBox"), 0u) << "never written";
    // A store written by an earlier version still holds it ticked: it starts unticked.
    gui::StoredOptions old = gui::FormModel::default_gui_options();
    // A ticked entry in the store; `restore` must still leave the box and the run option unticked.
    old["deleteBox"] = {2, 2.0, "2"};
    gui::FormModel next;
    next.restore(3, 0, old);
    EXPECT_FALSE(next.on("deleteBox"));
    // The run options built from the form carry the same unticked state, not only the checkbox.
    EXPECT_FALSE(next.get_options().first.delete_);
}

// `defaultFormatIndex` swaps in AZW3 only when the device default is MOBI and KindleGen is
// missing; every other default is kept. `index` yields -1 for a value missing from `formats()`.
TEST(KindleGenMissing, KindleProfilesDefaultToAzw3AndOthersKeepTheirs) {
    const auto& list = gui::formats();
    auto index = [&](const std::string& value) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].value == value) return static_cast<int>(i);
        return -1;
    };
    struct Case {
        std::string deviceDefault;
        bool missing;
        std::string chosen;
    };
    for (const Case& c : std::vector<Case>{{"MOBI", false, "MOBI"},
                                           {"MOBI", true, "AZW3"},
                                           {"EPUB", true, "EPUB"},
                                           {"PDF", true, "PDF"},
                                           {"CBZ", true, "CBZ"}})
        EXPECT_EQ(gui::defaultFormatIndex(index(c.deviceDefault), c.missing), index(c.chosen))
            << c.deviceDefault << c.missing;

    // Picking a Kindle without KindleGen presets AZW3; a Kobo keeps EPUB.
    gui::FormModel form;
    // Set before `restore` and the device changes, so the preset below is chosen without
    // KindleGen.
    form.kindleGenMissing = true;
    form.restore(3, 1, std::nullopt);
    form.setValue("deviceBox", 5);  // Kindle Paperwhite 11
    form.changeDevice();
    EXPECT_EQ(form.currentFormatValue(), "AZW3");
    form.setValue("deviceBox", 9);  // Kobo Clara 2E
    form.changeDevice();
    EXPECT_EQ(form.currentFormatValue(), "EPUB");
}

// The frame extents read left, right, top and bottom: openbox adds 2 pixels across and 29 down.
// Fitting caps the content height at the free height minus 29, keeps y at least the area's top
// plus 24, and pulls the window back so its frame ends inside the area. Bottom case: 300 + 860 + 5
// > 1024, so y = 1024 − 5 − 860 = 159. Right case: 600 + 860 + 1 > 1280, so x = 1280 − 1 − 860 =
// 419.
TEST(WindowGeometry, TheFramedWindowFitsTheFreeArea) {
    using gui::FrameExtents;
    using gui::ScreenRect;
    struct Case {
        const char* label;
        ScreenRect available;
        FrameExtents frame;
        ScreenRect current;
        ScreenRect fitted;
    };
    const FrameExtents openbox{1, 1, 24, 5};
    const std::vector<Case> cases = {
        // 860 by 768 plus a 29-pixel frame on a 768-pixel screen: 739 high, moved up.
        {"768_screen", {0, 0, 1024, 768}, openbox, {1, 24, 860, 768}, {1, 24, 860, 739}},
        {"1366x768_with_a_panel", {0, 0, 1366, 740}, openbox, {253, 24, 860, 768}, {253, 24, 860, 711}},
        {"large_screen_untouched", {0, 0, 1280, 1024}, openbox, {210, 60, 860, 860}, {210, 60, 860, 860}},
        {"pushed_back_from_the_bottom",
         {0, 0, 1280, 1024},
         openbox,
         {210, 300, 860, 860},
         {210, 159, 860, 860}},
        {"pushed_back_from_the_right", {0, 0, 1280, 1024}, openbox, {600, 60, 860, 860}, {419, 60, 860, 860}},
        {"area_below_a_top_panel", {0, 30, 1024, 738}, openbox, {1, 0, 860, 768}, {1, 54, 860, 709}},
        {"no_frame", {0, 0, 1024, 768}, {}, {0, 0, 860, 768}, {0, 0, 860, 768}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::fittedWindow(std::nullopt, c.available, c.frame, c.current), c.fitted) << c.label;

    // `innerArea` is the screen less the frame: 1024 − 2 by 768 − 29. A saved size of 1200 by 1000
    // is cut to exactly that.
    EXPECT_EQ(gui::innerArea({1024, 768}, openbox), (gui::WindowSize{1022, 739}));
    // A saved size from a larger screen is cut to what the frame leaves.
    EXPECT_EQ(gui::fittedWindow(gui::WindowSize{1200, 1000}, {0, 0, 1024, 768}, openbox, {1, 24, 860, 860}),
              (ScreenRect{1, 24, 1022, 739}));
}

}  // namespace
