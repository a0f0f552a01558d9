// The window's controls against the ozm-c2e command line: the same choices must give
// the same raw record, and the settings store must bring the controls back.
#include <sys/stat.h>

#include <QCloseEvent>
#include <QFileInfo>
#include <QScreen>
#include <functional>

#include "gui/core/device_table.h"
#include "gui/core/window_geometry.h"
#include "gui_fixture.h"
#include "jobs/options.h"
#include "tools/kindlegen/standin.h"

namespace {

using guitest::Window;

// Parses the arguments with the command-line parser and returns its unchecked record, the raw form
// that get_options is compared against.
model::ConversionOptions parsed(const std::vector<std::string>& args) {
    jobs::Parser parser;
    parser.parse(args);
    return parser.options();
}

// What a first start shows: Kindle Paperwhite 12 with MOBI, right-to-left on, its
// upscale default on.
const std::vector<std::string> kFirstStart = {"-p", "KPW6", "-f", "MOBI", "-m", "-u"};

// One table row: a label for SCOPED_TRACE, changes made on a fresh window, and the arguments those
// changes must match.
struct Case {
    const char* name;
    std::function<void(Window&)> set;
    std::vector<std::string> args;  // added to, or replacing, the first-start arguments
    // When true, the first-start arguments are dropped and args alone are parsed. This is needed
    // where a control alters that base, such as -u becoming -s, or -m going away for webtoon.
    bool replaceBase = false;
};

TEST(OptionsTable, ControlStatesGiveTheRecordOfTheSameCommandLine) {
    // Each case starts from the first start described by kFirstStart, so most rows list only the
    // flags their change adds.
    const std::vector<Case> cases = {
        {"first start", [](Window&) {}, {}},
        {"rotate partial",
         [](Window& w) { w.ui().rotateBox->setCheckState(Qt::PartiallyChecked); },
         {"-r", "2"}},
        {"rotate off", [](Window& w) { w.ui().rotateBox->setCheckState(Qt::Unchecked); }, {"-r", "0"}},
        {"quality partial",
         [](Window& w) { w.ui().qualityBox->setCheckState(Qt::PartiallyChecked); },
         {"-2"}},
        {"quality checked", [](Window& w) { w.ui().qualityBox->setCheckState(Qt::Checked); }, {"-q"}},
        {"upscale partial",
         [](Window& w) { w.ui().upscaleBox->setCheckState(Qt::PartiallyChecked); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-s"},
         true},
        {"border partial",
         [](Window& w) { w.ui().borderBox->setCheckState(Qt::PartiallyChecked); },
         {"--whiteborders"}},
        {"border checked",
         [](Window& w) { w.ui().borderBox->setCheckState(Qt::Checked); },
         {"--blackborders"}},
        {"crop strength 150 margin 10",
         [](Window& w) {
             // The slider counts in hundredths, so 150 becomes --cp 1.5; a checked cropping box
             // becomes -c 2.
             w.ui().croppingBox->setCheckState(Qt::Checked);
             w.ui().croppingPowerSlider->setValue(150);
             w.ui().preserveMarginBox->setValue(10);
         },
         {"-c", "2", "--cp", "1.5", "--preservemargin", "10"}},
        {"gamma slider 7 is auto",
         [](Window& w) {
             // Slider value 7 settles at 5, which the label calls Auto, so no -g is expected even
             // with gamma checked.
             w.ui().gammaBox->setChecked(true);
             w.ui().gammaSlider->setValue(7);
         },
         {}},
        {"gamma 150",
         [](Window& w) {
             // 150 hundredths is written as -g 1.5.
             w.ui().gammaBox->setChecked(true);
             w.ui().gammaSlider->setValue(150);
         },
         {"-g", "1.5"}},
        {"image type partial",
         [](Window& w) { w.ui().mozJpegBox->setCheckState(Qt::PartiallyChecked); },
         {"--forcepng"}},
        {"image type checked",
         [](Window& w) { w.ui().mozJpegBox->setCheckState(Qt::Checked); },
         {"--mozjpeg"}},
        {"safety scan off",
         [](Window& w) { w.find<QCheckBox>("blankPageScanBox")->setChecked(false); },
         {"--no-preflight"}},
        {"custom size",
         [](Window& w) {
             // modeChange(3) comes before the sizes are set. The base arguments are kept, so the
             // profile stays KPW6 next to --customwidth 1000 and --customheight 1500.
             w.gui->modeChange(3);
             w.ui().widthBox->setValue(1000);
             w.ui().heightBox->setValue(1500);
         },
         {"--customwidth", "1000", "--customheight", "1500"}},
        {"chunk size",
         [](Window& w) {
             w.ui().chunkSizeCheckBox->setChecked(true);
             w.ui().chunkSizeBox->setValue(300);
         },
         {"--ts", "300"}},
        {"jpeg quality",
         [](Window& w) {
             w.ui().jpegQualityBox->setChecked(true);
             w.ui().jpegQualitySpinBox->setValue(70);
         },
         {"--jpeg-quality", "70"}},
        {"autocontrast off",
         [](Window& w) { w.ui().autocontrastBox->setCheckState(Qt::PartiallyChecked); },
         {"--noautocontrast"}},
        {"autocontrast colour",
         [](Window& w) { w.ui().autocontrastBox->setCheckState(Qt::Checked); },
         {"--colorautocontrast"}},
        {"panel crop horizontal",
         [](Window& w) { w.ui().interPanelCropBox->setCheckState(Qt::PartiallyChecked); },
         {"--ipc", "1"}},
        {"metadata title combined",
         [](Window& w) { w.ui().metadataTitleBox->setCheckState(Qt::PartiallyChecked); },
         {"--metadatatitle", "1"}},
        {"volume split", [](Window& w) { w.ui().outputSplit->setChecked(true); }, {"-b", "2"}},
        {"two-state switches",
         [](Window& w) {
             // Each box maps to one flag. keepComicInfoBox is the only one whose flag takes a
             // value, hence the lone "1" after --keepcomicinfo.
             for (QCheckBox* b : {w.ui().lightnovelBox,
                                  w.ui().ebokBox,
                                  w.ui().invertDirectionBox,
                                  w.ui().vertical4PanelBox,
                                  w.ui().autoLevelBox,
                                  w.ui().colorBox,
                                  w.ui().eraseRainbowBox,
                                  w.ui().maximizeStrips,
                                  w.ui().disableProcessingBox,
                                  w.ui().legacyExtractBox,
                                  w.ui().pdfWidthBox,
                                  w.ui().smartCoverCropBox,
                                  w.ui().coverFillBox,
                                  w.ui().keepComicInfoBox,
                                  w.ui().deleteBox,
                                  w.ui().tempDirBox,
                                  w.ui().spreadShiftBox,
                                  w.ui().onePageLandscapeBox,
                                  w.ui().noRotateBox,
                                  w.ui().rotateRightBox,
                                  w.ui().rotateFirstBox,
                                  w.ui().webpBox})
                 b->setChecked(true);
         },
         {"--lightnovel",
          "--ebok",
          "--invertdirection",
          "--vertical4panel",
          "--autolevel",
          "--forcecolor",
          "--eraserainbow",
          "--maximizestrips",
          "-n",
          "--legacyextract",
          "--pdfwidth",
          "--smartcovercrop",
          "--coverfill",
          "--keepcomicinfo",
          "1",
          "-d",
          "--tempdir",
          "--spreadshift",
          "--onepagelandscape",
          "--norotate",
          "--rotateright",
          "--rotatefirst",
          "--webp"}},
        {"PNG switches",
         [](Window& w) {
             // A partially checked image type alone gives --forcepng, as the "image type partial"
             // row shows; the three boxes each add their own flag after it.
             w.ui().mozJpegBox->setCheckState(Qt::PartiallyChecked);
             w.ui().forcePngRgbBox->setChecked(true);
             w.ui().pngLegacyBox->setChecked(true);
             w.ui().noQuantizeBox->setChecked(true);
         },
         {"--forcepng", "--force-png-rgb", "--pnglegacy", "--noquantize"}},
        {"file fusion", [](Window& w) { w.ui().fileFusionBox->setChecked(true); }, {"--filefusion"}},
        {"webtoon",
         [](Window& w) { w.ui().webtoonBox->setChecked(true); },
         {"-p", "KPW6", "-f", "MOBI", "-u", "-w", "--whiteborders"},
         true},
        {"texts",
         [](Window& w) {
             // The text fields go out as -t, -a and --language, with their text as the value.
             w.ui().titleEdit->setText("Vol 1");
             w.ui().authorEdit->setText("Someone");
             w.ui().languageEdit->setText("ja");
         },
         {"-t", "Vol 1", "-a", "Someone", "--language", "ja"}},
        {"Kobo with EPUB",
         [](Window& w) {
             // Index 12 is Kobo Libra 2, and changeDevice is called after the index is set. The
             // expected record swaps KPW6 with MOBI for KoL with EPUB, so replaceBase is set.
             w.ui().deviceBox->setCurrentIndex(12);
             w.gui->changeDevice();
         },
         {"-p", "KoL", "-f", "EPUB", "-m", "-u"},
         true},
    };
    // The first start's MOBI is the Kindle default with KindleGen (without, it is AZW3).
    standin::KindleGenOnPath kg;
    // kg, declared just above, keeps a KindleGen on the search path for the whole loop, so every
    // first start picks MOBI rather than AZW3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case keeps one case's controls out of the next.
        Window w;
        c.set(w);
        // For example, "quality checked" parses -p KPW6 -f MOBI -m -u -q, while "upscale partial"
        // parses only its own six arguments.
        std::vector<std::string> args = c.replaceBase ? std::vector<std::string>{} : kFirstStart;
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The format comes back separately from the record, and the record's own format field must
        // agree with it.
        const auto [record, format] = w.gui->get_options();
        EXPECT_EQ(record.format, format.toStdString());
        // The raw records must match, and so must what checkOptions makes of each; a difference
        // that the checks would hide still fails the first comparison.
        EXPECT_TRUE(record == parsed(args));
        // Both are raw: the same checks then give the same job.
        EXPECT_TRUE(jobs::checkOptions(record) == jobs::checkOptions(parsed(args)));
    }
}

// Sliders settle on fixed values and their labels show the settled value divided by 100, with two
// decimals.
TEST(OptionsTable, SlidersSnapAndLabelTheirValue) {
    Window w;
    w.ui().gammaSlider->setValue(7);
    // 7 is pulled down to 5, the value the gamma label shows as Auto.
    EXPECT_EQ(w.ui().gammaSlider->value(), 5);
    EXPECT_EQ(w.ui().gammaLabel->text(), "Gamma: Auto");
    w.ui().gammaSlider->setValue(150);
    EXPECT_EQ(w.ui().gammaLabel->text(), "Gamma: 1.50");
    w.ui().croppingPowerSlider->setValue(148);
    // 148 settles at 150, which the label then shows as 1.50.
    EXPECT_EQ(w.ui().croppingPowerSlider->value(), 150);
    EXPECT_EQ(w.ui().croppingPowerLabel->text(), "Border trimming strength: 1.50");
    // Turning cropping off resets the strength.
    w.ui().croppingBox->setChecked(true);
    w.ui().croppingBox->setChecked(false);
    // The slider was at 150 before; unchecking cropping puts it back to 100.
    EXPECT_EQ(w.ui().croppingPowerSlider->value(), 100);
}

TEST(DevicePresets, FirstStartAndPickedDevices) {
    standin::KindleGenOnPath kg;  // without it a Kindle starts on AZW3
    Window w;
    auto& u = w.ui();
    // Device index 3 with format index 0 (MOBI, since KindleGen is present) is the same first
    // start that kFirstStart spells out.
    EXPECT_EQ(u.deviceBox->currentIndex(), 3);
    EXPECT_EQ(u.deviceBox->currentText(), "Kindle Paperwhite 12");
    EXPECT_EQ(u.formatBox->currentIndex(), 0);
    EXPECT_EQ(u.mangaBox->checkState(), Qt::Checked);
    EXPECT_EQ(u.rotateBox->checkState(), Qt::Checked);
    EXPECT_EQ(u.croppingBox->checkState(), Qt::Unchecked);
    EXPECT_EQ(u.upscaleBox->checkState(), Qt::Checked);
    EXPECT_TRUE(w.find<QCheckBox>("blankPageScanBox")->isChecked());
    EXPECT_EQ(w.gui->get_options().first.splitter, 1);

    // Kindle DX: CBZ, forced PNG, white borders, PNG legacy, no panel zoom.
    u.qualityBox->setChecked(true);
    u.deviceBox->setCurrentIndex(36);
    w.gui->changeDevice();
    // Index 36 is the Kindle DX. Its preset picks format 2 (CBZ), partially checks image type
    // (forced PNG) and border (white borders), and checks PNG legacy.
    EXPECT_EQ(u.formatBox->currentIndex(), 2);
    EXPECT_EQ(u.mozJpegBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(u.borderBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(u.pngLegacyBox->checkState(), Qt::Checked);
    EXPECT_EQ(u.qualityBox->checkState(), Qt::Unchecked);
    EXPECT_FALSE(u.qualityBox->isEnabled());

    // Other: expert mode with both rows and the hint.
    u.deviceBox->setCurrentIndex(22);
    // Index 22 is Other. It shows the gamma and custom rows and adds the hint row, and the width
    // and height typed next reach the record with profile OTHER.
    w.gui->changeDevice();
    EXPECT_FALSE(u.gammaWidget->isHidden());
    EXPECT_FALSE(u.customWidget->isHidden());
    EXPECT_TRUE(w.rows().contains(
        "INFO: For an unlisted reader, open More choices and enter its screen width and height."));
    u.widthBox->setValue(1200);
    u.heightBox->setValue(1600);
    const auto record = w.gui->get_options().first;
    EXPECT_EQ(record.profile, "OTHER");
    EXPECT_EQ(record.customwidth, 1200);
    EXPECT_EQ(record.customheight, 1600);

    // CBZ and PDF ask for untouched margins; EPUB afterwards resets them.
    w.gui->changeFormat(2);
    // Format 2 partially checks the border box and adds the margin hint row.
    EXPECT_EQ(u.borderBox->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(w.rows().contains(
        "INFO: Partially check W/B Margins if you don't want the Forge to extend the image margins."));
    w.gui->changeFormat(1);
    // Format 1 (EPUB) clears the border box again and leaves the volume split box disabled.
    EXPECT_EQ(u.borderBox->checkState(), Qt::Unchecked);
    EXPECT_FALSE(u.outputSplit->isEnabled());
}

TEST(DevicePresets, ListsCarryTheirEntriesAndIcons) {
    Window w;
    auto& u = w.ui();
    // The device list has exactly one entry per profile, so index i of the list and of profiles()
    // name the same device.
    ASSERT_EQ(u.deviceBox->count(), static_cast<int>(gui::profiles().size()));
    ASSERT_EQ(u.formatBox->count(), 7);
    for (int i = 0; i < u.deviceBox->count(); ++i) {
        const bool separator = gui::profiles()[i].isSeparator();
        // Only separator entries may lack an icon, and every real device must have one.
        EXPECT_EQ(u.deviceBox->itemIcon(i).isNull(), separator) << i;
    }
    for (int i = 0; i < u.formatBox->count(); ++i) EXPECT_FALSE(u.formatBox->itemIcon(i).isNull()) << i;
    EXPECT_EQ(u.formatBox->itemText(5), QString::fromUtf8("EPUB book → older Kindle (MOBI)"));
    EXPECT_EQ(u.formatBox->itemText(6), QString::fromUtf8("Kindle book, no extra tools — AZW3"));
    EXPECT_EQ(u.deviceBox->itemText(22), "Other");
}

// The first window's choices are written to the private store when it closes; a second window then
// reads them back.
TEST(Settings, RoundTripWithAPrivateFile) {
    {
        Window w;
        auto& u = w.ui();
        u.deviceBox->setCurrentIndex(12);
        w.gui->changeDevice();
        u.croppingBox->setChecked(true);
        u.croppingPowerSlider->setValue(150);
        u.preserveMarginBox->setValue(10);
        u.rotateBox->setCheckState(Qt::PartiallyChecked);
        u.languageEdit->setText("ja");
        u.titleEdit->setText("not kept");
        w.gui->session().lastPath = "/somewhere";
        // The window is closed while it still exists, and the store is inspected only after it has
        // gone out of scope.
        w.w().close();
    }
    auto s = guitest::store();
    const QString file = s->fileName();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
    // Only the owner may read and write the store file: its permission bits, masked with 0777,
    // must be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s->value("lastDevice").toInt(), 12);
    EXPECT_EQ(s->value("startNumber").toInt(), 1);
    // The saved version equals the 11.0.1 shown in the window title.
    EXPECT_EQ(s->value("settingsVersion").toString(), "11.0.1");

    Window again;
    auto& u = again.ui();
    EXPECT_EQ(u.deviceBox->currentText(), "Kobo Libra 2");
    // Kobo Libra 2 comes back with format 1, the EPUB its preset chose in the first window.
    EXPECT_EQ(u.formatBox->currentIndex(), 1);
    EXPECT_EQ(u.croppingBox->checkState(), Qt::Checked);
    EXPECT_EQ(u.croppingPowerSlider->value(), 150);
    EXPECT_EQ(u.preserveMarginBox->value(), 10);
    EXPECT_EQ(u.rotateBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(u.languageEdit->text(), "ja");
    // Of the texts, only the title is not kept: it returns empty while the language is restored.
    EXPECT_EQ(u.titleEdit->text(), "");
    EXPECT_EQ(again.gui->session().lastPath, "/somewhere");
    // A restored checked cropping box reads back as cropping 2 in the record, as in the options
    // table.
    EXPECT_EQ(again.gui->get_options().first.cropping, 2);
}

TEST(Settings, SavedIndicesOutsideTheListsStartOnTheFirstEntry) {
    // Only device 3 is expected to be kept; 8, 999 and -4 all open on entry 0. Formats 0, 2 and 1
    // are kept as saved, and 77, past the seven formats, gives 0.
    const std::vector<std::pair<int, int>> saved = {{8, 0}, {999, 2}, {-4, 1}, {3, 77}};
    for (const auto& [device, format] : saved) {
        SCOPED_TRACE(device);
        {
            // The values are written through the same store the window opens and synced before the
            // window is built, so it reads them at start-up.
            auto s = guitest::store();
            s->setValue("lastDevice", device);
            s->setValue("currentFormat", format);
            s->sync();
        }
        Window w;
        const int expected = device == 3 ? 3 : 0;
        EXPECT_EQ(w.ui().deviceBox->currentIndex(), expected);
        // A format index past the list starts on the first format too.
        EXPECT_EQ(w.ui().formatBox->currentIndex(), format == 77 ? 0 : format);
    }
}

TEST(Settings, WebtoonRestoredAfterMangaUndoesIt) {
    {
        auto s = guitest::store();
        // The value 2 is Qt::Checked for all three boxes. Webtoon wins when they are restored:
        // manga ends unchecked and disabled, cropping unchecked, and two webtoon hints are listed.
        s->setValue("options", QVariantMap{{"mangaBox", 2}, {"webtoonBox", 2}, {"croppingBox", 2}});
        s->sync();
    }
    Window w;
    EXPECT_EQ(w.ui().webtoonBox->checkState(), Qt::Checked);
    EXPECT_EQ(w.ui().mangaBox->checkState(), Qt::Unchecked);
    EXPECT_FALSE(w.ui().mangaBox->isEnabled());
    EXPECT_EQ(w.ui().croppingBox->checkState(), Qt::Unchecked);
    EXPECT_TRUE(w.rows().contains(
        "INFO: You can choose a taller device profile to get taller cuts in webtoon mode."));
    EXPECT_TRUE(w.rows().contains("INFO: Try reading webtoon panels side by side in landscape!"));
}

TEST(Settings, WindowSizeIsRestoredAndClampedToTheScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    const gui::WindowSize available{screen.width(), screen.height()};
    auto qsize = [](gui::WindowSize s) { return QSize(s.width, s.height); };
    {
        // A first start fits the screen (860 by 860 where the screen holds it).
        Window fresh;
        // A first start uses firstWindowSize for this screen, which is 860 by 860 where the screen
        // holds it.
        EXPECT_EQ(fresh.w().size(), qsize(gui::firstWindowSize(available)));
        EXPECT_LE(fresh.w().height(), screen.height());
    }
    {
        auto s = guitest::store();
        // Sizes are stored as text in the form widthxheight; this one is far larger than any
        // screen.
        s->setValue("windowSize", "20000x30000");
        s->sync();
    }
    Window w;
    // The oversized value is held to the screen, or to 860 by 720 where the screen is smaller than
    // that.
    EXPECT_LE(w.w().width(), std::max(screen.width(), 860));
    EXPECT_LE(w.w().height(), std::max(screen.height(), 720));
    {
        auto s = guitest::store();
        s->setValue("windowSize", "900x750");
        s->sync();
    }
    Window fits;
    // A size that fits opens at whatever openingWindowSize makes of 900 by 750 on this screen.
    EXPECT_EQ(fits.w().size(), qsize(gui::openingWindowSize(gui::WindowSize{900, 750}, available)));
}

}  // namespace
