#include <QBoxLayout>
#include <QGridLayout>
#include <QScrollBar>
#include <QTimer>

#include "gui/branding.h"
#include "gui/ozmgui.h"
#include "ui_main_window.h"

namespace gui {

namespace {

// A tool tip listing a control's states, each under a bold, underlined heading.
QString stateTip(std::initializer_list<std::pair<const char*, const char*>> states,
                 const QString& intro = {}) {
    QString tip = intro.isEmpty() ? QString() : intro + "<br/><br/>";
    bool first = true;
    for (const auto& [heading, text] : states) {
        if (!first) tip += "<br/><br/>";
        first = false;
        tip += QString("<b><u>%1</u></b><br/>%2").arg(QString::fromUtf8(heading), QString::fromUtf8(text));
    }
    return tip;
}

QLabel* makeLabel(const QString& objectName, const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    return label;
}

QPushButton* makeButton(const QString& objectName, const QString& text, const QString& tip = {}) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    if (!tip.isEmpty()) button->setToolTip(tip);
    return button;
}

QFrame* makeCard(const QString& objectName) {
    auto* card = new QFrame;
    card->setObjectName(objectName);
    return card;
}

}  // namespace

void OZMGUI::_buildModernShell() {
    auto& u = *ui_;
    for (QWidget* w : std::initializer_list<QWidget*>{
             u.toolWidget, u.progressBar, static_cast<QWidget*>(u.jobList), u.buttonWidget, u.optionWidget,
             u.chunkSizeWidget, u.gammaWidget, u.customWidget, u.croppingWidget, u.jpegQualityWidget})
        u.gridLayout->removeWidget(w);
    u.gridLayout->setContentsMargins(0, 0, 0, 0);

    mainScroll = new QScrollArea;
    mainScroll->setObjectName("mainScroll");
    mainScroll->setFrameShape(QFrame::NoFrame);
    mainScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mainScroll->setWidgetResizable(true);
    mainPage = new QWidget;
    mainPage->setObjectName("mainPage");
    auto* page = new QVBoxLayout(mainPage);
    page->setContentsMargins(22, 20, 22, 22);
    page->setSpacing(14);
    mainScroll->setWidget(mainPage);
    actionDock = new QWidget;
    actionDock->setObjectName("actionDock");
    u.gridLayout->addWidget(mainScroll, 0, 0);
    u.gridLayout->addWidget(actionDock, 1, 0);

    // Brand header.
    brandHeader = makeCard("brandHeader");
    auto* header = new QHBoxLayout(brandHeader);
    header->setContentsMargins(18, 15, 16, 15);
    brandIcon = makeLabel("brandIcon", {});
    brandIcon->setFixedSize(76, 76);
    brandIcon->setAlignment(Qt::AlignCenter);
    brandIcon->setAccessibleName("Folioforge logo");
    header->addWidget(brandIcon);
    auto* titles = new QVBoxLayout;
    brandTitle = makeLabel("brandTitle", branding::APP_NAME);
    brandSubtitle =
        makeLabel("brandSubtitle", "Turn manga, comics, and EPUB books into e-reader-friendly files");
    brandSubtitle->setWordWrap(true);
    titles->addWidget(brandTitle);
    titles->addWidget(brandSubtitle);
    header->addLayout(titles, 1);
    safetyBadge = makeLabel("safetyBadge", QString::fromUtf8("✓ Page safety on"));
    safetyBadge->setToolTip("The Forge checks for likely blank pages and broken book files.");
    header->addWidget(safetyBadge, 0, Qt::AlignVCenter);
    supportButton =
        makeButton("supportButton", "Buy Me a Coffee",
                   "Support the continued development of Folioforge. Every app feature remains free.");
    header->addWidget(supportButton, 0, Qt::AlignVCenter);
    helpButton = makeButton("helpButton", "Help && FAQ");
    header->addWidget(helpButton, 0, Qt::AlignVCenter);
    page->addWidget(brandHeader);

    // Step 1: the drop card.
    dropCard = makeCard("dropCard");
    auto* drop = new QVBoxLayout(dropCard);
    drop->setContentsMargins(22, 18, 22, 20);
    drop->setSpacing(10);
    drop->addWidget(makeLabel("stepLabel", QString::fromUtf8("STEP 1  ·  ADD YOUR BOOK")));
    auto* dropTitle = makeLabel("dropTitle", "Drop your manga or book here");
    dropTitle->setAlignment(Qt::AlignCenter);
    auto* dropSubtitle = makeLabel("dropSubtitle", "PDF, EPUB, CBZ, ZIP, or a folder of page images");
    dropSubtitle->setAlignment(Qt::AlignCenter);
    drop->addWidget(dropTitle);
    drop->addWidget(dropSubtitle);
    u.jobList->setMinimumHeight(130);
    u.jobList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    u.jobList->setToolTip("Drop files here. Double-click a source if you want to edit its book details.");
    u.jobList->setAccessibleName("Books to convert");
    drop->addWidget(u.jobList);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addStretch();
    u.fileButton->setText("Choose files");
    u.fileButton->setToolTip("Choose one or more PDF, EPUB, CBZ, ZIP, CBR, RAR, or 7Z files.");
    u.directoryButton->setText("Choose a folder");
    u.directoryButton->setToolTip("Choose a folder containing the pages of one manga or comic.");
    u.clearButton->setText("Start over");
    for (QWidget* w : std::initializer_list<QWidget*>{u.fileButton, u.directoryButton, u.clearButton})
        sourceRow->addWidget(w);
    sourceRow->addStretch();
    drop->addLayout(sourceRow);
    page->addWidget(dropCard);

    // Step 2: reader, format and choices.
    setupCard = makeCard("setupCard");
    auto* setup = new QVBoxLayout(setupCard);
    setup->setContentsMargins(22, 18, 22, 20);
    setup->setSpacing(12);
    setup->addWidget(makeLabel("stepLabel", QString::fromUtf8("STEP 2  ·  PICK WHERE IT WILL GO")));
    auto* pickers = new QGridLayout;
    pickers->setHorizontalSpacing(14);
    pickers->setVerticalSpacing(7);
    pickers->setColumnStretch(0, 1);
    pickers->setColumnStretch(1, 1);
    deviceLabel = makeLabel("fieldLabel", "Which reader do you have?");
    formatLabel = makeLabel("fieldLabel", "What should the Forge make?");
    deviceLabel->setBuddy(u.deviceBox);
    formatLabel->setBuddy(u.formatBox);
    pickers->addWidget(deviceLabel, 0, 0);
    pickers->addWidget(formatLabel, 0, 1);
    pickers->addWidget(u.deviceBox, 1, 0);
    pickers->addWidget(u.formatBox, 1, 1);
    setup->addLayout(pickers);
    setup->addWidget(makeLabel("mutedLabel", "Not sure? Leave the recommended Paperwhite choice selected."));
    setup->addWidget(makeLabel("fieldLabel", "Helpful defaults"));
    blankPageScanBox = new QCheckBox;
    blankPageScanBox->setObjectName("blankPageScanBox");
    blankPageScanBox->setChecked(true);
    auto* quick = new QGridLayout;
    quick->setHorizontalSpacing(20);
    quick->setVerticalSpacing(8);
    quick->addWidget(u.mangaBox, 0, 0);
    quick->addWidget(u.croppingBox, 0, 1);
    quick->addWidget(u.upscaleBox, 1, 0);
    quick->addWidget(blankPageScanBox, 1, 1);
    setup->addLayout(quick);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(u.defaultOutputFolderBox);
    outputRow->addStretch();
    outputRow->addWidget(u.defaultOutputFolderButton);
    setup->addLayout(outputRow);
    u.outputFolderWidget->hide();
    advancedButton = makeButton("advancedButton", QString::fromUtf8("More choices  ▾"),
                                "Open extra controls. Most people can leave these alone.");
    advancedButton->setCheckable(true);
    setup->addWidget(advancedButton);
    advancedPanel = makeCard("advancedPanel");
    auto* advanced = new QVBoxLayout(advancedPanel);
    advanced->setContentsMargins(14, 12, 14, 14);
    advanced->setSpacing(9);
    auto* extra = makeLabel(
        "mutedLabel",
        QString::fromUtf8("Extra controls — the helpful defaults above are enough for most books."));
    extra->setWordWrap(true);
    advanced->addWidget(extra);
    for (QWidget* w :
         std::initializer_list<QWidget*>{u.toolWidget, u.optionWidget, u.chunkSizeWidget, u.gammaWidget,
                                         u.customWidget, u.croppingWidget, u.jpegQualityWidget})
        advanced->addWidget(w);
    u.editorButton->setText("Edit book details");
    u.editorButton->setToolTip("Change title, author, volume, and other embedded book information.");
    u.labelSpreadsButton->setText("Mark two-page artwork");
    u.labelSpreadsButton->setToolTip("Choose pages that should be treated as a two-page spread.");
    advancedPanel->hide();
    setup->addWidget(advancedPanel);
    page->addWidget(setupCard);

    // Community card.
    communityCard = makeCard("communityCard");
    auto* community = new QVBoxLayout(communityCard);
    community->setContentsMargins(22, 16, 22, 18);
    community->setSpacing(8);
    communityTitle = makeLabel("communityTitle", "Need your next read?");
    community->addWidget(communityTitle);
    auto* communityText = makeLabel(
        "mutedLabel",
        "AniList is great for manga recommendations and tracking. Reddit is great for reader advice.");
    communityText->setWordWrap(true);
    community->addWidget(communityText);
    auto* links = new QGridLayout;
    u.anilistButton->setText("Find manga on AniList");
    redditMangaButton = makeButton("redditMangaButton", "Visit r/manga");
    redditKindleButton = makeButton("redditKindleButton", "Visit r/kindle");
    redditCollectorsButton = makeButton("redditCollectorsButton", "Visit r/MangaCollectors");
    u.linkedInButton->setText("Connect with Corvain on LinkedIn");
    buyMeACoffeeButton = makeButton("buyMeACoffeeButton", "Support Folioforge");
    links->addWidget(u.anilistButton, 0, 0);
    links->addWidget(redditMangaButton, 0, 1);
    links->addWidget(redditKindleButton, 0, 2);
    links->addWidget(redditCollectorsButton, 1, 0);
    links->addWidget(u.linkedInButton, 1, 1, 1, 2);
    links->addWidget(buyMeACoffeeButton, 2, 0, 1, 3);
    for (QPushButton* b :
         std::initializer_list<QPushButton*>{u.anilistButton, u.linkedInButton, buyMeACoffeeButton,
                                             redditMangaButton, redditKindleButton, redditCollectorsButton})
        b->setProperty("community", true);
    community->addLayout(links);
    page->addWidget(communityCard);

    footerLabel = makeLabel(
        "footerLabel",
        QString::fromUtf8(
            "Made for easy personal reading • Only convert books you own or have permission to use"));
    footerLabel->setAlignment(Qt::AlignCenter);
    page->addWidget(footerLabel);

    // Step 3: the fixed action dock.
    auto* dock = new QVBoxLayout(actionDock);
    dock->setContentsMargins(22, 0, 22, 20);
    actionCard = makeCard("actionCard");
    auto* action = new QVBoxLayout(actionCard);
    action->setContentsMargins(22, 16, 22, 16);
    auto* actionRow = new QHBoxLayout;
    auto* actionText = new QVBoxLayout;
    actionText->addWidget(makeLabel("stepLabel", QString::fromUtf8("STEP 3  ·  MAKE YOUR BOOK")));
    actionText->addWidget(makeLabel("mutedLabel", "The page safety check runs automatically."));
    actionRow->addLayout(actionText, 1);
    preflightButton = makeButton("preflightButton", "Check pages now",
                                 "Check selected books now for missing, damaged, or likely blank pages.");
    actionRow->addWidget(preflightButton);
    u.convertButton->setText("Make my book");
    u.convertButton->setToolTip("Create the finished book using the choices above.");
    u.convertButton->setMinimumSize(220, 46);
    actionRow->addWidget(u.convertButton);
    action->addLayout(actionRow);
    action->addWidget(u.progressBar);
    dock->addWidget(actionCard);

    setOptionTexts();

    // Icons of the generated buttons go; the editor keeps its own.
    for (QPushButton* b :
         std::initializer_list<QPushButton*>{u.fileButton, u.directoryButton, u.clearButton, u.convertButton,
                                             preflightButton, u.defaultOutputFolderButton})
        b->setIcon(QIcon());
    u.buttonWidget->hide();

    for (QWidget* target :
         std::initializer_list<QWidget*>{static_cast<QWidget*>(u.centralWidget), mainPage,
                                         static_cast<QWidget*>(dropCard), u.jobList->viewport()}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
    u.statusBar->hide();
    window_->setMinimumSize(860, 720);
    window_->resize(860, 860);
}

void OZMGUI::setOptionTexts() {
    auto& u = *ui_;
    struct Text {
        QCheckBox* box;
        const char* text;
        QString tip;
    };
    const std::vector<Text> quick = {
        {u.mangaBox, "Read manga right-to-left", "Turn this on for Japanese-style manga page order."},
        {u.croppingBox, "Trim empty page borders",
         "Removes empty margins and page-number space so artwork is easier to read."},
        {u.upscaleBox, "Fit small pages to the screen",
         "Makes undersized pages use more of your e-reader screen."},
        {blankPageScanBox, "Check for blank or broken pages",
         "Checks the book before and after conversion for common blank-page causes."},
    };
    // The advanced grid, in display order.
    const std::vector<Text> advanced = {
        {u.rotateBox, "Rotate two-page spreads",
         stateTip({{"Unchecked - Split", "Double page spreads will be cut into two separate pages."},
                   {"Indeterminate - Split and rotate",
                    "Double page spreads will be displayed twice. First split and then rotated."},
                   {"Checked - Rotate", "Double page spreads will be rotated."}})},
        {u.qualityBox, "Use extra-clear panel zoom",
         stateTip(
             {{"Unchecked - 4 panels", "Zoom each corner separately."},
              {"Indeterminate - 2 panels", "Zoom only the top and bottom of the page."},
              {"Checked - 4 high-quality panels",
               "Zoom each corner separately. Try to increase the quality of magnification. Check wiki for "
               "more details."}})},
        {u.metadataTitleBox, "Use the title already inside the book",
         stateTip({{"Unchecked - Don't use metadata Title", "Write default title."},
                   {"Indeterminate - Add metadata Title to the default schema",
                    "Write default title with Title from ComicInfo.xml or other embedded metadata."},
                   {"Checked - Use metadata Title only",
                    "Write Title from ComicInfo.xml or other embedded metadata."}})},
        {u.fileFusionBox, "Join selected chapters into one book",
         "Combines all selected files into a single file. (Helpful for combining chapters into volumes.)"},
        {u.webtoonBox, "This is a scrolling webtoon", "Enable special parsing mode for Korean Webtoons."},
        {u.lightnovelBox, "This is a light novel",
         "Only resize images and preserve original file structure.<br/><br/>Ignores most options besides "
         "JPEG "
         "quality, color mode, output folder."},
        {u.ebokBox, "Mark this as a personal document",
         "Force Kindle MOBI to be be tagged as EBOK instead of PDOC.<br/><br/>This may cause USB loaded "
         "books to be "
         "deleted if you go online after a month offline."},
        {u.invertDirectionBox, "Reverse page-turn direction",
         "Invert the page turn direction.<br/><br/>Usually used with right to left manga but you want to "
         "page turn "
         "left to right. Spread splitting would still be right to left in this case.<br/><br/>Will break "
         "various "
         "features like landscape mode order."},
        {u.outputSplit, "Split oversized Kindle books automatically",
         stateTip(
             {{"Unchecked - Automatic mode", "The output will be split automatically."},
              {"Checked - Volume mode", "Every subdirectory will be considered as a separate volume."}})},
        {u.colorBox, "Keep pages in color", "Disable conversion to grayscale."},
        {u.autoLevelBox, "Make dark ink look deeper",
         "Makes the most common dark ink pure black. Helpful when text looks gray."},
        {u.autocontrastBox, "Improve faded pages",
         stateTip(
             {{"Unchecked - BW only",
               "Only autocontrast bw pages. Ignored for pages where near blacks or whites don't exist."},
              {"Indeterminate - Disabled", "Disable autocontrast"},
              {"Checked - BW and Color",
               "BW and color images will be autocontrasted. Ignored for pages where near blacks or whites "
               "don't exist."}})},
        {u.interPanelCropBox, "Remove empty space between panels",
         stateTip({{"Unchecked - Disabled", "Disabled"},
                   {"Indeterminate - Horizontal", "Crop empty horizontal lines."},
                   {"Checked - Both", "Crop empty horizontal and vertical lines."}})},
        {u.borderBox, "Choose white or black page borders",
         stateTip({{"Unchecked - Autodetection", "The color of margins fill will be detected automatically."},
                   {"Indeterminate - White", "Margins will be untouched."},
                   {"Checked - Black", "Margins will be filled with black color."}})},
        {u.onePageLandscapeBox, "Center one page in landscape view",
         stateTip({{"Unchecked - 2 page landscape", "2 viewports for left and right pages"},
                   {"Checked - 1 page landscape", "A single centered viewport for 1 page"}})},
        {u.noRotateBox, "Never turn wide pages",
         "Do not rotate double page spreads in spread splitter option."},
        {u.spreadShiftBox, "Move the first page for two-page art",
         "Shift first page to opposite side in landscape for two page spread alignment"},
        {u.rotateRightBox, "Turn wide pages the other way",
         "Rotate 2 page spreads in opposite direction than normal."},
        {u.rotateFirstBox, "Show wide artwork first",
         stateTip({{"Unchecked - Rotate Last", "Put the rotated 2 page spread after the split spreads."},
                   {"Checked - Rotate First", "Put the rotated 2 page spread before the split spreads."}},
                  "When the spread splitter option is partially checked,")},
        {u.vertical4PanelBox, "Open tall panels first",
         stateTip({{"Unchecked - Horizontal", "First two panels are the top panels."},
                   {"Checked - Vertical", "First two panels are the side panels."}},
                  "In virtual panel mode:")},
        {u.coverFillBox, "Fill the whole screen with the cover",
         "Resize cover to exact device resolution by center-cropping to aspect ratio first.<br/>May crop "
         "top/bottom or left/right depending on source aspect ratio. Not implemented for Kindle Scribe."},
        {u.smartCoverCropBox, "Find the cover inside a wide image",
         "Attempt to crop main cover from wide image."},
        {u.pdfWidthBox, "Fit PDF pages by width",
         "Render vector PDFs to device width instead of height.<br/><br/>Useful if you plan to crop a little "
         "off "
         "the top and bottom to fill screen."},
        {u.legacyExtractBox, "Try the backup PDF/EPUB reader",
         "Try the backup PDF/EPUB reader if the normal reader cannot open this source."},
        {u.eraseRainbowBox, "Reduce rainbow patterns on color e-ink",
         "Erase rainbow effect on color eink screen by attenuating interfering frequencies"},
        {u.mozJpegBox, "Choose page image type",
         stateTip(
             {{"Unchecked - JPEG", "Use JPEG files"},
              {"Indeterminate - force PNG", "Create PNG files instead JPEG for black and white images"},
              {"Checked - mozJpeg",
               "10-20% smaller JPEG file, with the same image quality, but processing time multiplied by "
               "2"}})},
        {u.forcePngRgbBox, "Keep color pages as PNG",
         "Force full color images to be saved in lossless PNG format, dramatically increases the filesize."},
        {u.pngLegacyBox, "Use older-reader-safe PNG files",
         "Use a more compatible 8 bit PNG instead of 4 bit."},
        {u.noQuantizeBox, "Keep full PNG color depth",
         "Don't quantize PNG images to 16 colors (4 bit)<br/><br/>This will double file size but preserve "
         "all 256 "
         "colors (8 bit).<br/><br/>Eink only has 16 shades of gray so you probably don't want this."},
        {u.webpBox, "Use smaller WebP images",
         "Replace JPG with lossy WebP and PNG with lossless WebP. This includes the JPG "
         "Quality.<br/><br/>Ignored "
         "for Kindle EPUB/MOBI and all PDF."},
        {u.jpegQualityBox, "Choose finished image quality",
         "The JPEG quality, on a scale from 0 (worst) to 95 (best).<br/><br/>Default is 85 for most devices "
         "besides Kindle Scribe and Colorsoft, which are 90.<br/><br/>Higher values are larger and higher "
         "quality, and may resolve blank page issues."},
        {u.maximizeStrips, "Rearrange very tall 1×4 strips",
         stateTip({{"Unchecked - 1x4", "Keep format 1x4 panels strips."},
                   {"Checked - 2x2", "Turn 1x4 strips to 2x2 to maximize screen usage."}})},
        {u.disableProcessingBox, "Keep page images unchanged",
         "Do not process any image, ignore profile and processing options."},
        {u.tempDirBox, "Keep temporary work beside the source",
         stateTip(
             {{"Unchecked - Main Drive", "Use dedicated temporary directory on main OS drive."},
              {"Checked - Source File Drive", "Create temporary file directory on source file drive."}})},
        {u.keepComicInfoBox, "Keep the original comic details file",
         "Keep any original ComicInfo.xml files.<br/><br/>Keeping this file may crash some readers like the "
         "Kobo "
         "native CBZ reader."},
        {u.gammaBox, "Adjust page brightness",
         "Fine-tune page brightness. Most people can leave this on Auto."},
        {u.chunkSizeCheckBox, "Split very large finished books",
         stateTip(
             {{"Unchecked",
               "Maximal output file size is 100 MB for Webtoon, 400 MB for others before split "
               "occurs."},
              {"Checked", "Output file size specified in &quot;Chunk size MB&quot; before split occurs."}})},
        {u.deleteBox, "Delete originals after conversion (not recommended)",
         "Delete input file(s) or directory. It's not recoverable!"},
    };
    for (const auto& t : quick) {
        t.box->setText(QString::fromUtf8(t.text));
        t.box->setToolTip(t.tip);
    }
    for (const auto& t : advanced) {
        t.box->setText(QString::fromUtf8(t.text));
        t.box->setToolTip(t.tip);
    }
    u.croppingBox->setTristate(false);
    u.mangaBox->setTristate(false);
    u.defaultOutputFolderBox->setText("Save finished files in my chosen folder");
    u.defaultOutputFolderBox->setToolTip("Otherwise the finished file is saved beside the original.");
    u.defaultOutputFolderButton->setText("Choose save folder");
    u.defaultOutputFolderButton->setToolTip("Pick where finished books should be saved.");

    // Re-lay the option grid: two equal columns, the fields first, then every control.
    auto* grid = u.gridLayout_2;
    while (grid->count() > 0) delete grid->takeAt(0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(7);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(u.titleEdit, 0, 0);
    grid->addWidget(u.authorEdit, 0, 1);
    grid->addWidget(u.languageEdit, 1, 0, 1, 2);
    int index = 0;
    for (const auto& t : advanced) {
        t.box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(t.box, 2 + index / 2, index % 2);
        ++index;
    }
    u.titleEdit->setPlaceholderText("Book title (optional)");
    u.authorEdit->setPlaceholderText("Author (optional)");
    u.languageEdit->setPlaceholderText("Book language, such as en-US (optional)");
    // Line edits have no label of their own: their accessible name is what a person reads.
    for (QLineEdit* e : std::initializer_list<QLineEdit*>{u.titleEdit, u.authorEdit, u.languageEdit})
        e->setAccessibleName(e->placeholderText());
    u.titleEdit->setToolTip("Default Title");
    u.authorEdit->setToolTip("Leave blank to use the author already stored in the book.");
    u.languageEdit->setToolTip(
        "Default EPUB language is en-US.<br/><br/>Only use if your EPUB reader has problems with English "
        "fonts.");
    u.deviceBox->setToolTip("Target device.");
    u.formatBox->setToolTip("Output format.");
    for (QWidget* w : std::initializer_list<QWidget*>{
             static_cast<QWidget*>(u.widthBox), static_cast<QWidget*>(u.heightBox),
             static_cast<QWidget*>(u.wLabel), static_cast<QWidget*>(u.hLabel)})
        w->setToolTip("Resolution of the target device.");
    u.wLabel->setText("Screen width:");
    u.hLabel->setText("Screen height:");
    u.gammaLabel->setText("Page brightness: Auto");
    u.croppingPowerLabel->setText("Border trimming strength:");
    u.preserveMarginLabel->setText("Keep a little border (%):");
    u.preserveMarginLabel->setToolTip(
        "After calculating the cropping boundaries, &quot;back up&quot; a specified percentage amount.");
    u.jpegQualityLabel->setText("Finished image quality:");
    u.chunkSizeLabel->setText("Split after this many MB:");
    u.chunkSizeWidget->setToolTip(
        "Warning: chunk size greater than default may cause<br/>performance/battery issues, especially on "
        "older "
        "devices.");
    u.chunkSizeWarnLabel->setText("Greater than default may cause performance issues on older ereaders.");
    // Each labelled field is found by its label, by people and by screen readers.
    u.wLabel->setBuddy(u.widthBox);
    u.hLabel->setBuddy(u.heightBox);
    u.gammaLabel->setBuddy(u.gammaSlider);
    u.croppingPowerLabel->setBuddy(u.croppingPowerSlider);
    u.preserveMarginLabel->setBuddy(u.preserveMarginBox);
    u.jpegQualityLabel->setBuddy(u.jpegQualitySpinBox);
    u.chunkSizeLabel->setBuddy(u.chunkSizeBox);
}

void OZMGUI::_toggleAdvanced(bool opened) {
    advancedPanel->setVisible(opened);
    advancedButton->setText(QString::fromUtf8(opened ? "Fewer choices  ▴" : "More choices  ▾"));
    if (!opened) return;
    // The page grows only once its layout has run: scroll after that.
    mainPage->layout()->activate();
    QTimer::singleShot(0, this, [this] { mainScroll->ensureWidgetVisible(advancedPanel, 0, 0); });
}

void OZMGUI::_applyModernTheme() {
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    qApp->setStyleSheet(branding::stylesheet(dark));
}

}  // namespace gui
