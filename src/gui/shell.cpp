/*
 * Turns the designer's grid into a scrolling page of cards with a fixed action dock under it. The
 * generated widgets are taken out of the central grid and placed in new cards: the header, the
 * drop card, the setup card and the community card, plus a dock that holds the run controls. New
 * labels, buttons and cards get only an object name. The theme's style sheet selects on that name,
 * and the control table's texts reach the widgets through FormBinding at the end of the build.
 * layOutChoices re-lays the option grid from the same table, _toggleAdvanced scrolls to the opened
 * panel, and _applyModernTheme installs the style sheet for the whole application.
 */
#include <QBoxLayout>
#include <QGridLayout>
#include <QScrollBar>
#include <QTimer>

#include "gui/core/branding.h"
#include "gui/core/controls.h"
#include "gui/core/window_geometry.h"
#include "gui/form_binding.h"
#include "gui/ozmgui.h"
#include "gui/theme.h"
#include "ui_main_window.h"

namespace gui {

namespace {

// The object name is what the style sheet selects on. Several labels share one name, such as
// stepLabel, fieldLabel or mutedLabel, so one rule styles all of them. Without a parent, the label
// gets one when the layout holding it is set on a widget.
QLabel* makeLabel(const QString& objectName, const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    return label;
}

// Its text and tool tip come from the control table.
QPushButton* makeButton(const QString& objectName) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    return button;
}

// A card is a plain frame: its background, border and radius come only from the style sheet rule
// for its name. For example, dropCard gets a dashed border there.
QFrame* makeCard(const QString& objectName) {
    auto* card = new QFrame;
    card->setObjectName(objectName);
    return card;
}

}  // namespace

// The generated widgets are removed from gridLayout first, so that each one can go into exactly
// one new layout. The grid is left with two cells: row 0 for the scrolling page and row 1 for the
// dock. The dock stays in sight whatever the scroll position.
void OZMGUI::_buildModernShell() {
    auto& u = *ui_;
    for (QWidget* w : std::initializer_list<QWidget*>{
             u.toolWidget, u.progressBar, static_cast<QWidget*>(u.jobList), u.buttonWidget, u.optionWidget,
             u.chunkSizeWidget, u.gammaWidget, u.customWidget, u.croppingWidget, u.jpegQualityWidget})
        u.gridLayout->removeWidget(w);
    // With zero grid margins, the page's own margins of 22, 20, 22 and 22 alone set the distance
    // to the window edge.
    u.gridLayout->setContentsMargins(0, 0, 0, 0);

    mainScroll_ = new QScrollArea;
    mainScroll_->setObjectName("mainScroll");
    mainScroll_->setFrameShape(QFrame::NoFrame);
    // Without a horizontal bar and with a resizable page, the page always takes the viewport's
    // width, so word-wrapped labels wrap instead of scrolling sideways.
    mainScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mainScroll_->setWidgetResizable(true);
    mainPage_ = new QWidget;
    mainPage_->setObjectName("mainPage");
    auto* page = new QVBoxLayout(mainPage_);
    page->setContentsMargins(22, 20, 22, 22);
    page->setSpacing(14);
    mainScroll_->setWidget(mainPage_);
    auto* actionDock = new QWidget;
    actionDock->setObjectName("actionDock");
    u.gridLayout->addWidget(mainScroll_, 0, 0);
    u.gridLayout->addWidget(actionDock, 1, 0);

    // Brand header.
    auto* brandHeader = makeCard("brandHeader");
    auto* header = new QHBoxLayout(brandHeader);
    header->setContentsMargins(18, 15, 16, 15);
    brandIcon_ = makeLabel("brandIcon", {});
    // The label starts with no text. The fixed 76 by 76 size keeps the header's height the same
    // whatever the label later shows.
    brandIcon_->setFixedSize(76, 76);
    brandIcon_->setAlignment(Qt::AlignCenter);
    header->addWidget(brandIcon_);
    auto* titles = new QVBoxLayout;
    auto* brandTitle = makeLabel("brandTitle", QString::fromStdString(branding::APP_NAME));
    auto* brandSubtitle =
        makeLabel("brandSubtitle", "Turn manga, comics, and EPUB books into e-reader-friendly files");
    brandSubtitle->setWordWrap(true);
    titles->addWidget(brandTitle);
    titles->addWidget(brandSubtitle);
    // Stretch factor 1 gives the titles all the spare width, which pushes the badge and the two
    // buttons to the right end of the header.
    header->addLayout(titles, 1);
    auto* safetyBadge = makeLabel("safetyBadge", QString::fromUtf8("✓ Page safety on"));
    safetyBadge->setToolTip("The Forge checks for likely blank pages and broken book files.");
    header->addWidget(safetyBadge, 0, Qt::AlignVCenter);
    auto* supportButton = makeButton("supportButton");
    header->addWidget(supportButton, 0, Qt::AlignVCenter);
    auto* helpButton = makeButton("helpButton");
    header->addWidget(helpButton, 0, Qt::AlignVCenter);
    page->addWidget(brandHeader);

    // Step 1: the drop card.
    auto* dropCard = makeCard("dropCard");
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
    // The minimum height keeps an empty list large enough to stay a visible drop target.
    u.jobList->setMinimumHeight(130);
    u.jobList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    drop->addWidget(u.jobList);
    auto* sourceRow = new QHBoxLayout;
    // Stretches on both sides of the three source buttons centre them in the drop card.
    sourceRow->addStretch();
    for (QWidget* w : std::initializer_list<QWidget*>{u.fileButton, u.directoryButton, u.clearButton})
        sourceRow->addWidget(w);
    sourceRow->addStretch();
    drop->addLayout(sourceRow);
    page->addWidget(dropCard);

    // Step 2: reader, format and choices.
    auto* setupCard = makeCard("setupCard");
    auto* setup = new QVBoxLayout(setupCard);
    setup->setContentsMargins(22, 18, 22, 20);
    setup->setSpacing(12);
    setup->addWidget(makeLabel("stepLabel", QString::fromUtf8("STEP 2  ·  PICK WHERE IT WILL GO")));
    auto* pickers = new QGridLayout;
    pickers->setHorizontalSpacing(14);
    pickers->setVerticalSpacing(7);
    // Equal stretch on both columns gives the device picker and the format picker half of the row
    // each, whatever their contents.
    pickers->setColumnStretch(0, 1);
    pickers->setColumnStretch(1, 1);
    auto* deviceLabel = makeLabel("fieldLabel", "Which reader do you have?");
    auto* formatLabel = makeLabel("fieldLabel", "What should the Forge make?");
    // A buddy lets the label's mnemonic and screen readers lead to the combo box it names.
    deviceLabel->setBuddy(u.deviceBox);
    formatLabel->setBuddy(u.formatBox);
    pickers->addWidget(deviceLabel, 0, 0);
    pickers->addWidget(formatLabel, 0, 1);
    pickers->addWidget(u.deviceBox, 1, 0);
    pickers->addWidget(u.formatBox, 1, 1);
    setup->addLayout(pickers);
    setup->addWidget(makeLabel("mutedLabel", "Not sure? Leave the recommended Paperwhite choice selected."));
    setup->addWidget(makeLabel("fieldLabel", "Helpful defaults"));
    // This check box is not part of the designer form, so it is made here and put in when the
    // table names it. Every other Quick entry is looked up by object name among the window's
    // children.
    auto* blankPageScanBox = new QCheckBox;
    blankPageScanBox->setObjectName("blankPageScanBox");
    auto* quick = new QGridLayout;
    quick->setHorizontalSpacing(20);
    quick->setVerticalSpacing(8);
    int index = 0;
    for (const ControlSpec& item : controlTable())
        if (item.placement == Placement::Quick) {
            QWidget* box = item.name == "blankPageScanBox"
                               ? blankPageScanBox
                               : window_->findChild<QWidget*>(QString::fromStdString(item.name));
            // The grid is filled two per row, left to right. The fifth Quick entry, index 4, lands
            // at row 2, column 0.
            quick->addWidget(box, index / 2, index % 2);
            ++index;
        }
    setup->addLayout(quick);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(u.defaultOutputFolderBox);
    outputRow->addStretch();
    outputRow->addWidget(u.defaultOutputFolderButton);
    setup->addLayout(outputRow);
    // The box and button now sit in outputRow under the setup card, so hiding their old container
    // leaves them shown.
    u.outputFolderWidget->hide();
    auto* advancedButton = makeButton("advancedButton");
    advancedButton->setCheckable(true);
    setup->addWidget(advancedButton);
    advancedPanel_ = makeCard("advancedPanel");
    auto* advanced = new QVBoxLayout(advancedPanel_);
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
    // The panel starts hidden. _toggleAdvanced never shows it; it only scrolls the panel into view
    // when it is opened.
    advancedPanel_->hide();
    setup->addWidget(advancedPanel_);
    page->addWidget(setupCard);

    // Community card.
    auto* communityCard = makeCard("communityCard");
    auto* community = new QVBoxLayout(communityCard);
    community->setContentsMargins(22, 16, 22, 18);
    community->setSpacing(8);
    auto* communityTitle = makeLabel("communityTitle", "Need your next read?");
    community->addWidget(communityTitle);
    auto* communityText = makeLabel(
        "mutedLabel",
        "AniList is great for manga recommendations and tracking. Reddit is great for reader advice.");
    communityText->setWordWrap(true);
    community->addWidget(communityText);
    auto* links = new QGridLayout;
    auto* redditMangaButton = makeButton("redditMangaButton");
    auto* redditKindleButton = makeButton("redditKindleButton");
    auto* redditCollectorsButton = makeButton("redditCollectorsButton");
    auto* buyMeACoffeeButton = makeButton("buyMeACoffeeButton");
    // Row 0 holds three links and row 1 holds one link plus a button spanning two columns. In row
    // 2, the last button spans all three columns.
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

    auto* footerLabel = makeLabel(
        "footerLabel",
        QString::fromUtf8(
            "Made for easy personal reading • Only convert books you own or have permission to use"));
    footerLabel->setAlignment(Qt::AlignCenter);
    page->addWidget(footerLabel);

    // Step 3: the fixed action dock.
    auto* dock = new QVBoxLayout(actionDock);
    dock->setContentsMargins(22, 0, 22, 20);
    auto* actionCard = makeCard("actionCard");
    auto* action = new QVBoxLayout(actionCard);
    action->setContentsMargins(22, 16, 22, 16);
    auto* actionRow = new QHBoxLayout;
    auto* actionText = new QVBoxLayout;
    actionText->addWidget(makeLabel("stepLabel", QString::fromUtf8("STEP 3  ·  MAKE YOUR BOOK")));
    // Kept as a member because runStatus_ takes its place while a run shows its latest row.
    stepNote_ = makeLabel("mutedLabel", "The page safety check runs automatically.");
    actionText->addWidget(stepNote_);
    // The latest row of the list, for a list scrolled out of sight; it takes the note's
    // place, so the dock keeps its height on small screens.
    runStatus_ = makeLabel("runStatusLabel", {});
    // Plain text, so a file name containing markup characters is shown as it is written.
    runStatus_->setTextFormat(Qt::PlainText);
    // An ignored horizontal size hint lets a long status row be cut at the dock's width instead of
    // widening the window.
    runStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    runStatus_->setAccessibleName("Latest status");
    runStatus_->hide();
    // Events of the status label reach this object's event filter before the label handles them.
    runStatus_->installEventFilter(this);
    actionText->addWidget(runStatus_);
    actionRow->addLayout(actionText, 1);
    openFolderButton_ = makeButton("openFolderButton");
    openFolderButton_->setText("Open folder");
    openFolderButton_->setToolTip("Open the folder of the finished book in your file manager.");
    openFolderButton_->setAccessibleName("Open folder");
    openFolderButton_->hide();
    actionRow->addWidget(openFolderButton_);
    auto* preflightButton = makeButton("preflightButton");
    actionRow->addWidget(preflightButton);
    // The minimum size makes the convert button the largest control in the dock row.
    u.convertButton->setMinimumSize(220, 46);
    actionRow->addWidget(u.convertButton);
    action->addLayout(actionRow);
    action->addWidget(u.progressBar);
    dock->addWidget(actionCard);

    // This runs after the seven advanced containers are in the panel. It rebuilds only the grid
    // inside optionWidget.
    layOutChoices();

    // Icons of the generated buttons go; the editor keeps its own.
    for (QPushButton* b :
         std::initializer_list<QPushButton*>{u.fileButton, u.directoryButton, u.clearButton, u.convertButton,
                                             preflightButton, u.defaultOutputFolderButton})
        b->setIcon(QIcon());
    // Every button this container held that is used here now sits in the new cards, so the empty
    // container is hidden.
    u.buttonWidget->hide();

    for (QWidget* target :
         std::initializer_list<QWidget*>{static_cast<QWidget*>(u.centralWidget), mainPage_,
                                         static_cast<QWidget*>(dropCard), u.jobList->viewport()}) {
        // Drops are accepted on the list's viewport, not on the list itself, because a scroll
        // area's drag events arrive at its viewport.
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
    u.statusBar->hide();
    // Texts, tool tips and spoken names of the controls come from the one control table.
    binding_ = std::make_unique<FormBinding>(form_, window_);
    binding_->applyTable();
}

// Called from _buildModernShell, after optionWidget has moved into the advanced panel.
void OZMGUI::layOutChoices() {
    auto& u = *ui_;
    // With tristate off, these boxes have only checked and unchecked, never the partial state.
    u.croppingBox->setTristate(false);
    u.mangaBox->setTristate(false);

    // Re-lay the option grid: two equal columns, the fields first, then every choice of
    // More choices in the table's order (choices added later come last).
    auto* grid = u.gridLayout_2;
    while (grid->count() > 0) delete grid->takeAt(0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(7);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(u.titleEdit, 0, 0);
    grid->addWidget(u.authorEdit, 0, 1);
    // Language spans both columns under the title and author fields.
    grid->addWidget(u.languageEdit, 1, 0, 1, 2);
    int index = 0;
    for (const ControlSpec& item : controlTable()) {
        if (item.placement != Placement::Advanced) continue;
        // The lookup is under optionWidget only, so an Advanced entry whose widget lives elsewhere
        // cannot be placed here.
        auto* box = u.optionWidget->findChild<QWidget*>(QString::fromStdString(item.name));
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Rows start at 2, below the three fields. The third Advanced entry, index 2, goes to row
        // 3, column 0.
        grid->addWidget(box, 2 + index / 2, index % 2);
        ++index;
    }
    // Every field is reached with the keyboard too, not with a click alone.
    for (QLineEdit* e : {u.titleEdit, u.authorEdit, u.languageEdit}) e->setFocusPolicy(Qt::StrongFocus);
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
    // Closing needs no scroll, so only opening does anything.
    if (!opened) return;
    // The page grows only once its layout has run: scroll after that.
    mainPage_->layout()->activate();
    // The zero-delay timer runs the scroll on the next pass of the event loop, after the scroll
    // area has taken the page's new size. Margins of 0 bring the panel's edge flush with the
    // viewport edge.
    QTimer::singleShot(0, this, [this] { mainScroll_->ensureWidgetVisible(advancedPanel_, 0, 0); });
}

void OZMGUI::_applyModernTheme() {
    // Lightness runs from 0 to 255, so anything under 128 counts as dark. For example, a window
    // colour of lightness 30 gives dark true.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    // Set on the application, not the window, so dialogs and tool tips get the same rules.
    qApp->setStyleSheet(branding::stylesheet(dark));
}

}  // namespace gui
