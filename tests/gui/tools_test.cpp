// The metadata editor and the spread-labelling tool, in the real window on the offscreen
// platform, over generated sources.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/metadata_editor.h"
#include "gui/spread_label.h"
#include "gui_fixture.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "jobs/spreads_file.h"
#include "sources/metadata.h"
#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using guitest::whenModal;

// Converts the path returned by guitest::scratch, via toStdString, into a std::filesystem path so
// the tests can join folders and file names with the / operator.
fs::path scratchPath(const char* name) {
    return guitest::scratch(name).toStdString();
}

// The elements string goes into the XML unescaped, so callers must write entities themselves, as
// the 25-file case does with "&amp;".
void writeComicInfo(const fs::path& folder, const std::string& elements) {
    fftest::writeFile(folder / "ComicInfo.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><ComicInfo>" + elements + "</ComicInfo>");
}

// Tests pass both a loose ComicInfo.xml path and a .cbz archive here. Either way, the parsed
// fields come back through the parser's data member.
sources::ComicInfoData readBack(const fs::path& file) {
    return sources::MetadataParser(file).data;
}

// A white 100x120 page; with artwork on an edge, a black block over the top half of the
// outer tenth on that side.
void writeEdgePage(const fs::path& path, bool leftArt, bool rightArt) {
    // Grayscale image with every pixel set to 255, so only the blocks painted below are dark.
    imaging::Image page(100, 120, imaging::Mode::L, 255);
    // Rows 0 to 59 are the top half of the 120 rows, and columns 0 to 9 are the outer tenth of the
    // 100 columns. The right block mirrors the left one through 99 - x, so x = 0 paints column 99
    // and x = 9 paints column 90.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 10; ++x) {
            if (leftArt) *page.at(x, y) = 0;
            if (rightArt) *page.at(99 - x, y) = 0;
        }
    fftest::writeFile(path, imaging::encodePng(page));
}

}  // namespace

TEST(MetadataEditor, BulkVolumesCountTableAndCreatorFields) {
    guitest::Window w;
    const fs::path root = scratchPath("bulk");
    QStringList files;
    // The names are listed out of order on purpose: the volume check after the save shows
    // numbering follows sorted folder order, not selection order.
    for (const char* name : {"C", "A", "B"}) {
        writeComicInfo(root / name, std::string("<Series>S</Series><Writer>W ") + name + "</Writer>");
        files << QString::fromStdString((root / name / "ComicInfo.xml").string());
    }
    auto* editor = w.gui->metaEditor();
    editor->loadData(files);
    EXPECT_TRUE(editor->bulkMode());
    EXPECT_EQ(editor->statusLabel->text(), "Editing 3 files.");
    // In bulk mode each file keeps its own title, so the title field is disabled instead of
    // showing a shared value.
    EXPECT_FALSE(editor->titleLine->isEnabled());
    EXPECT_EQ(editor->titleLine->placeholderText(), "(multiple files)");
    EXPECT_EQ(editor->seriesLine->text(), "S");
    // The writers differ (W C, W A, W B), so the field stays empty and the per-file values move
    // into the tool tip. Each row is labelled ComicInfo.xml because every selected file has that
    // name.
    EXPECT_EQ(editor->writerLine->text(), "");
    EXPECT_EQ(editor->writerLine->placeholderText(), "(multiple values)");
    EXPECT_TRUE(editor->writerLine->toolTip().contains("<th>File</th><th>Value</th>"));
    EXPECT_TRUE(editor->writerLine->toolTip().contains("<td>ComicInfo.xml</td><td>W A</td>"));

    editor->bulkVolumeCheck->setChecked(true);
    EXPECT_TRUE(editor->volumeLine->isEnabled());
    EXPECT_EQ(editor->volumeLine->placeholderText(), "e.g., 5 or 1-10 or 1,3,5");
    // The range 1-5 yields five volumes for three files, so the save is refused with the count
    // sentence and nothing is written, which is why A still reads back with no Volume.
    editor->volumeLine->setText("1-5");
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(editor->statusLabel->text(), "Volume count (5) != file count (3)");
    EXPECT_EQ(readBack(root / "A" / "ComicInfo.xml").Volume, "");

    // An empty Writer keeps every file's writers in bulk mode.
    editor->volumeLine->setText("5");
    // A single number is a starting volume. Traced over the sorted files, A gets 5, B gets 6 and C
    // gets 7, which is what the loop below expects as 5 + i.
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(editor->statusLabel->text(), "Successfully updated 3 files.");
    const char* order[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        const auto data = readBack(root / order[i] / "ComicInfo.xml");
        EXPECT_EQ(data.Volume, std::to_string(5 + i)) << order[i];
        EXPECT_EQ(data.Writers, std::vector<std::string>{std::string("W ") + order[i]});
        EXPECT_EQ(data.Series, "S");
    }

    // The agreed series is shown and would be written again; with every field empty
    // there is nothing to do.
    editor->loadData(files);
    // With the series cleared, the test expects the save to find no field to write and report that
    // instead of touching the files.
    editor->seriesLine->clear();
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(editor->statusLabel->text().toStdString(), "No changes to apply.");

    // 25 files with two series: the tool tip counts values instead of listing files.
    QStringList many;
    // Indices 0 to 9 give 10 files with "Rare & Odd" and 10 to 24 give 15 with "Common". Above 20
    // files, the expected tool tip puts the larger count first and escapes the ampersand again for
    // display.
    for (int i = 0; i < 25; ++i) {
        const fs::path folder = root / ("many" + std::to_string(i));
        writeComicInfo(folder, i < 10 ? "<Series>Rare &amp; Odd</Series>" : "<Series>Common</Series>");
        many << QString::fromStdString((folder / "ComicInfo.xml").string());
    }
    editor->loadData(many);
    const QString tip = editor->seriesLine->toolTip();
    EXPECT_TRUE(tip.startsWith("<b>Series</b>")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("<th>File</th>"));
    EXPECT_TRUE(
        tip.contains("<tr><th>Value</th><th>Count</th></tr><tr><td>Common</td><td>15</td></tr>"
                     "<tr><td>Rare &amp; Odd</td><td>10</td></tr>"))
        << tip.toStdString();
}

TEST(MetadataEditor, SingleModeNumbersCreatorsAndPrefill) {
    guitest::Window w;
    const fs::path folder = scratchPath("Single Volume");
    writeComicInfo(folder, "<Series>S</Series><Volume>2</Volume><Writer>Ann, Bob</Writer>");
    const fs::path file = folder / "ComicInfo.xml";
    auto* editor = w.gui->metaEditor();
    editor->loadData({QString::fromStdString(file.string())});
    EXPECT_FALSE(editor->bulkMode());
    EXPECT_FALSE(editor->bulkVolumeCheck->isVisible());
    EXPECT_EQ(editor->statusLabel->text(), "Separate authors with a comma.");
    EXPECT_EQ(editor->writerLine->text(), "Ann, Bob");
    // The XML has no Title element, so the title is taken from the folder name "Single Volume".
    EXPECT_EQ(editor->titleLine->text(), "Single Volume") << "the folder's name fills an empty title";

    const std::string before = fftest::readFile(file);
    // The leading space is enough to fail the number check: volume input is not trimmed before
    // validation, whereas the series text below is trimmed on save.
    editor->volumeLine->setText(" 5");
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(editor->statusLabel->text(), "Volume field must be a number.");
    editor->volumeLine->setText("5");
    editor->numberLine->setText("x");
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(editor->statusLabel->text(), "Number field must be a number.");
    // Both refused saves must leave the file byte-for-byte as it was before the first attempt.
    EXPECT_EQ(fftest::readFile(file), before);

    // An empty Writer removes the writers in single mode; "&" reads back as typed.
    editor->numberLine->setText("");
    editor->writerLine->setText("");
    // The raw "&" must be escaped when written, and the surrounding spaces dropped, for the value
    // to read back as exactly "Tom & Jerry".
    editor->seriesLine->setText(" Tom & Jerry ");
    editor->saveData();
    editor->waitForWork();
    const auto data = readBack(file);
    EXPECT_EQ(data.Volume, "5");
    EXPECT_TRUE(data.Writers.empty());
    EXPECT_EQ(data.Series, "Tom & Jerry");

    // A folder without ComicInfo.xml: fields prefilled from its name, saving creates the file.
    const fs::path bare = scratchPath("Bare Book");
    // No ComicInfo.xml was written into this folder, so series and title can only come from the
    // folder name. Saving then has to create the file.
    editor->loadData({QString::fromStdString((bare / "ComicInfo.xml").string())});
    EXPECT_EQ(editor->seriesLine->text(), "Bare Book");
    EXPECT_EQ(editor->titleLine->text(), "Bare Book");
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(readBack(bare / "ComicInfo.xml").Series, "Bare Book");
}

TEST(MetadataEditor, CbzSaveRoundTripsAndRarOpensReadOnly) {
    guitest::Window w;
    const fs::path root = scratchPath("archives");
    const fs::path cbz = root / "Book.cbz";
    // The archive holds only two pages and no ComicInfo.xml, so the series "Book" below comes from
    // the archive's file stem.
    fftest::writeZip(cbz, {{"001.jpg", fftest::sourcePageJpeg(1)}, {"002.jpg", fftest::sourcePageJpeg(2)}});
    auto* editor = w.gui->metaEditor();
    editor->loadData({QString::fromStdString(cbz.string())});
    EXPECT_TRUE(editor->editorWidget->isEnabled());
    EXPECT_EQ(editor->seriesLine->text(), "Book");
    editor->seriesLine->setText("Kings & Queens");
    editor->writerLine->setText("Ann, Bob");
    editor->saveData();
    editor->waitForWork();
    // A successful save finishes the dialog as accepted.
    EXPECT_EQ(editor->result(), QDialog::Accepted);

    auto members = fftest::zipMembers(cbz);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"001.jpg", "002.jpg", "ComicInfo.xml"}));
    // The page is compared byte-for-byte, so the save must add ComicInfo.xml without re-encoding
    // or altering existing members.
    EXPECT_EQ(fftest::zipRead(cbz, "001.jpg"), fftest::sourcePageJpeg(1));
    // 7z checks the archive's integrity and extracts the XML to stdout, confirming the written
    // file without relying on the program's own parser.
    EXPECT_EQ(fftest::run({"7z", "t", cbz.string()}).status, 0);
    EXPECT_NE(
        fftest::run({"7z", "e", "-so", cbz.string(), "ComicInfo.xml"}).out.find("<Writer>Ann, Bob</Writer>"),
        std::string::npos);
    const auto data = readBack(cbz);
    EXPECT_EQ(data.Series, "Kings & Queens");
    EXPECT_EQ(data.Writers, (std::vector<std::string>{"Ann", "Bob"}));
    // Nothing is left beside the archive.
    std::vector<std::string> beside;
    // Any temporary or backup file left in the folder would show up in this listing.
    for (auto& e : fs::directory_iterator(root)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Book.cbz"});

    // An archive the archive program lists but cannot update (a gzip-compressed tar
    // named .cbz): the save fails with a sentence and the file stays exactly as it was.
    const fs::path packed = root / "Packed.cbz";
    fftest::writeFile(root / "page.jpg", fftest::sourcePageJpeg(3));
    // Run with root as its working folder, tar stores page.jpg under its bare name. The loose copy
    // is removed afterwards so the later listing holds only the two archives.
    ASSERT_EQ(fftest::run({"tar", "czf", packed.string(), "page.jpg"}, root).status, 0);
    fs::remove(root / "page.jpg");
    const std::string packedBytes = fftest::readFile(packed);
    QString error;
    // Replacing the error dialog with a capture keeps a modal box from blocking the test and lets
    // the message be checked.
    editor->errorDialog = [&](const QString& text) { error = text; };
    editor->loadData({QString::fromStdString(packed.string())});
    editor->seriesLine->setText("Changed");
    editor->saveData();
    editor->waitForWork();
    EXPECT_TRUE(error.startsWith("Failed to save metadata!\n\n")) << error.toStdString();
    EXPECT_EQ(fftest::readFile(packed), packedBytes);
    beside.clear();
    for (auto& e : fs::directory_iterator(root)) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"Book.cbz", "Packed.cbz"}));

    // A stored RAR opens with its values shown, read-only; also inside a selection.
    const fs::path rar = root / "Old.cbr";
    fftest::writeStoredRar(rar, {{"001.jpg", fftest::sourcePageJpeg(1)},
                                 {"ComicInfo.xml", "<ComicInfo><Series>Old</Series></ComicInfo>"}});
    editor->loadData({QString::fromStdString(rar.string())});
    EXPECT_FALSE(editor->editorWidget->isEnabled());
    EXPECT_FALSE(editor->okButton->isEnabled());
    EXPECT_EQ(editor->statusLabel->text(), "CBR files in selection are read-only.");
    EXPECT_EQ(editor->seriesLine->text(), "Old");
    // Its ComicInfo.xml fails its check on extraction (as a compressed RAR's members do
    // where no RAR extractor is installed): still read-only, with a sentence.
    std::string bytes = fftest::readFile(rar);
    // The RAR is stored, so the XML text appears literally in the file and can be found. Changing
    // one byte of it makes the member fail its check when extracted.
    bytes[bytes.find("<Series>Old")] = '[';
    fftest::writeFile(rar, bytes);
    editor->loadData({QString::fromStdString(rar.string())});
    EXPECT_FALSE(editor->editorWidget->isEnabled());
    EXPECT_EQ(editor->statusLabel->text().toStdString(),
              "CBR files in selection are read-only. Its details could not be read from it.");
    // A writable .cbz in the same selection does not lift the read-only state; one CBR is enough
    // to lock the editor.
    editor->loadData({QString::fromStdString(rar.string()), QString::fromStdString(cbz.string())});
    EXPECT_FALSE(editor->editorWidget->isEnabled());
    EXPECT_EQ(editor->statusLabel->text(), "CBR files in selection are read-only.");
}

TEST(MetadataEditor, ClosingDuringABulkSaveWaitsForItsEnd) {
    guitest::Window w;
    const fs::path root = scratchPath("closing");
    QStringList files;
    for (const char* name : {"A", "B"}) {
        writeComicInfo(root / name, "<Series>Old</Series>");
        files << QString::fromStdString((root / name / "ComicInfo.xml").string());
    }
    auto* editor = w.gui->metaEditor();
    editor->loadData(files);
    editor->show();
    editor->seriesLine->setText("New");
    // Delivered while the save runs on its worker.
    QMetaObject::invokeMethod(editor, "reject", Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        editor, [editor] { editor->close(); }, Qt::QueuedConnection);
    editor->saveData();
    editor->waitForWork();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(editor->statusLabel->text(), "Successfully updated 2 files.");
    for (const char* name : {"A", "B"}) EXPECT_EQ(readBack(root / name / "ComicInfo.xml").Series, "New");
}

TEST(SpreadLabelling, KeysMoveMarkAndAccept) {
    const fs::path folder = scratchPath("keys");
    QStringList images;
    for (int i : {0, 2, 4}) {
        const fs::path p = folder / ("label-000" + std::to_string(i) + ".png");
        writeEdgePage(p, true, true);
        images << QString::fromStdString(p.string());
    }
    QStringList spreads;
    // The spreads list is filled by the dialog as pages are marked. The checks below show it holds
    // bare file names, not full paths.
    gui::LabelSpreadsDialog dialog(600, images, spreads);
    EXPECT_EQ(dialog.stateLabel->text(), "not a spread");
    EXPECT_EQ(dialog.imageLabel->pixmap().height(), 540);
    QTest::keyClick(&dialog, Qt::Key_Left);
    EXPECT_EQ(dialog.index, 0) << "Left stays on the first preview";
    QTest::keyClick(&dialog, Qt::Key_Space);
    EXPECT_EQ(dialog.stateLabel->text(), "spread");
    QTest::keyClick(&dialog, Qt::Key_Space);
    EXPECT_EQ(dialog.stateLabel->text(), "not a spread");
    EXPECT_TRUE(spreads.isEmpty()) << "Space twice unmarks";
    // Four presses from index 0 would pass the end, but the index is clamped at 2, the last of the
    // three previews.
    for (int i = 0; i < 4; ++i) QTest::keyClick(&dialog, Qt::Key_Right);
    EXPECT_EQ(dialog.index, 2) << "Right stays on the last preview";
    // Traced: Space marks label-0004 at index 2, Left shows index 1 still unmarked, Space marks
    // label-0002, and Right returns to index 2, which shows as marked. The list keeps marking
    // order, so 0004 comes before 0002.
    QTest::keyClick(&dialog, Qt::Key_Space);
    QTest::keyClick(&dialog, Qt::Key_Left);
    EXPECT_EQ(dialog.stateLabel->text(), "not a spread");
    QTest::keyClick(&dialog, Qt::Key_Space);
    QTest::keyClick(&dialog, Qt::Key_Right);
    EXPECT_EQ(dialog.stateLabel->text(), "spread");
    EXPECT_EQ(spreads, (QStringList{"label-0004.png", "label-0002.png"}));
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(SpreadLabelling, FromTheWindowEscapeKeepsTheFileEnterWritesItAndTheJobJoins) {
    guitest::Window w;
    const fs::path root = scratchPath("labelled");
    const fs::path book = root / "Book";
    // Ten pages; only pages 4 and 5 carry artwork on their facing edges.
    for (int i = 0; i < 10; ++i) writeEdgePage(book / ("p" + std::to_string(i + 1) + ".png"), i == 4, i == 5);
    const fs::path json = root / "Book.json";
    // Unusual spacing and a value that will not be offered again make it visible whether the file
    // is rewritten or merely left alone.
    const std::string earlier = "{ \"spreads\" :[ 8 ] }\n";
    fftest::writeFile(json, earlier);
    w.gui->addSource(QString::fromStdString(book.string()));

    QString title, pair;
    int previews = 0;
    // The callback runs on the modal dialog once it opens. It records the title, the preview count
    // and the pair caption before marking the pair and cancelling.
    whenModal([&](QWidget* modal) {
        title = modal->windowTitle();
        previews = static_cast<int>(qobject_cast<gui::LabelSpreadsDialog*>(modal)->images.size());
        pair = qobject_cast<gui::LabelSpreadsDialog*>(modal)->pairLabel->text();
        QTest::keyClick(modal, Qt::Key_Space);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    w.ui().labelSpreadsButton->click();
    w.gui->waitForRun();
    EXPECT_EQ(title.toStdString(), book.string());
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(pair, QString::fromUtf8("Pages 5 and 6 · pair 1 of 1")) << "the dialog says which pages";
    EXPECT_EQ(fftest::readFile(json), earlier) << "Escape leaves the file byte-identical";

    // Escape saved nothing, so the pair opens unmarked again. Space marks it and Return accepts.
    whenModal([](QWidget* modal) {
        QTest::keyClick(modal, Qt::Key_Space);
        QTest::keyClick(modal, Qt::Key_Return);
    });
    w.ui().labelSpreadsButton->click();
    w.gui->waitForRun();
    // The earlier 8 is replaced rather than merged, and the written 4 matches the loop index i of
    // p5, the first page of the marked pair.
    EXPECT_EQ(fftest::readFile(json), "{\"spreads\": [4]}");
    // The work and preview folders are gone.
    EXPECT_TRUE(QDir(qEnvironmentVariable("TMPDIR")).entryList({"OZM-*"}, QDir::Dirs).isEmpty());

    // Converting the book afterwards must honour the JSON: with p5 and p6 joined into one page, 10
    // pages give 9 archive members.
    const auto r = fftest::run({FF_C2E, "-n", "-f", "CBZ", book.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    auto members = fftest::zipMembers(root / "Book.cbz");
    std::sort(members.begin(), members.end());
    ASSERT_EQ(members.size(), 9u);
    EXPECT_EQ(members[4], "ozm-0005-merged.png");
    const auto merged = imaging::decode(fftest::zipRead(root / "Book.cbz", members[4])).image;
    // Two 100-pixel-wide pages placed side by side give the merged width of 200.
    EXPECT_EQ(merged.width, 200);
}

TEST(SpreadLabelling, StagingFailureBecomesAnErrorLine) {
    guitest::Window w;
    const fs::path root = scratchPath("broken");
    fftest::writeFile(root / "Broken.cbz", "this is not an archive");
    writeEdgePage(root / "Fine" / "p1.png", false, false);
    w.gui->addSource(QString::fromStdString((root / "Broken.cbz").string()));
    w.gui->addSource(QString::fromStdString((root / "Fine").string()));
    // Counting rows before the press shows that exactly one line is added for the two sources, and
    // the check below requires it to be the error for the broken archive.
    const int before = w.ui().jobList->count();
    w.ui().labelSpreadsButton->click();
    w.gui->waitForRun();
    ASSERT_EQ(w.ui().jobList->count(), before + 1);
    const QString line = w.rows().last();
    EXPECT_TRUE(line.startsWith("ERROR: Could not prepare Broken.cbz for marking two-page artwork: "))
        << line.toStdString();
    // The failed archive must not get a JSON file, and the folder with no edge artwork gets none
    // either.
    EXPECT_FALSE(fs::exists(root / "Broken.cbz.json"));
    EXPECT_FALSE(fs::exists(root / "Fine.json"));
}

// A book is staged for marking two-page artwork on a worker: the press returns at once,
// the window keeps answering and waits busy, and the dialog appears when staging ends.
TEST(SpreadLabelling, TheWindowAnswersWhileABookIsPrepared) {
    guitest::Window w;
    const fs::path book = scratchPath("large") / "Book";
    // Sixty pages make staging take long enough to observe. The only pair is pages 31 and 32 (i ==
    // 30 and i == 31).
    for (int i = 0; i < 60; ++i)
        writeEdgePage(book / ("p" + std::to_string(i + 1) + ".png"), i == 30, i == 31);
    w.gui->addSource(QString::fromStdString(book.string()));
    int dialogs = 0;
    bool answeredBeforeTheDialog = false;
    bool answered = false;
    whenModal([&](QWidget* modal) {
        ++dialogs;
        answeredBeforeTheDialog = answered;
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    w.ui().labelSpreadsButton->click();
    // Immediately after the click no modal dialog exists yet, and the button is disabled with its
    // busy text.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the press returns before the book is staged";
    EXPECT_FALSE(w.ui().labelSpreadsButton->isEnabled());
    EXPECT_EQ(w.ui().labelSpreadsButton->text(), QString::fromUtf8("Preparing pages…"));
    // An event the window handles while the book is staged.
    QTimer::singleShot(0, w.window.get(), [&] { answered = true; });
    QElapsedTimer clock;
    clock.start();
    while (dialogs == 0 && clock.elapsed() < 60000) QCoreApplication::processEvents();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(answeredBeforeTheDialog);
    EXPECT_TRUE(w.ui().labelSpreadsButton->isEnabled());
    EXPECT_EQ(w.ui().labelSpreadsButton->text(), "Mark two-page artwork");
}
