/*
 * Builds the single style sheet text that the window installs for the whole application. A fixed
 * palette of named colours is filled into rule templates with QString::arg, and the rules are
 * appended in order. Each rule selects widgets by the object names the shell gives them, so a
 * widget that is renamed silently loses its look. Order matters: when two rules match a widget
 * with equal specificity the later one wins, which is why overrides follow the general rules they
 * change.
 */
#include "gui/theme.h"

namespace gui::branding {

namespace {
// The ring of the focused dark button: 4.6:1 against its ink, 3.6:1 against the paper.
const char* const kFocusOnInk = "#7A7E83";
}  // namespace

// The colour names say where each colour is used: canvas, surface and elevated for dark areas,
// paper for light cards, and ink and white for text on each.
QString stylesheet(bool /*dark*/) {
    // Palette of the theme.
    const QString canvas = "#0E0F10", surface = "#18191A", elevated = "#232527", paper = "#F3F2EE",
                  paperBright = "#FAFAF7", paperMuted = "#E8E7E2", ink = "#111214", white = "#FAFAF8",
                  mutedDark = "#666A6E", mutedLight = "#B8BBC0", borderDark = "#383B3E",
                  borderLight = "#C9C8C2";
    QString s;
    // The canvas rule also covers the scroll area's viewport and the page inside it, so no default
    // background shows between the cards.
    s += QString(
             "QMainWindow, QWidget#centralWidget, QWidget#mainPage, QWidget#actionDock, "
             "QScrollArea#mainScroll, QScrollArea#mainScroll > QWidget > QWidget "
             "{ background: %1; color: %2; }\n")
             .arg(canvas, white);
    // The fonts are tried in order, with the generic sans-serif used when none of the named ones
    // is installed.
    s += "QWidget { font-family: \"Inter\", \"SF Pro Text\", \"Segoe UI\", sans-serif; font-size: 14px; }\n";
    s += QString("QFrame#brandHeader { background: %1; border: 1px solid %2; border-radius: 14px; }\n")
             .arg(surface, borderDark);
    s += "QLabel#brandIcon { border: none; background: transparent; }\n";
    s += QString("QLabel#brandTitle { color: %1; font-size: 25px; font-weight: 800; border: none; }\n")
             .arg(white);
    s += QString("QLabel#brandSubtitle { color: %1; font-size: 13px; border: none; }\n").arg(mutedLight);
    // %2 is both the background and the border, so the badge's border blends in and only its
    // rounded shape shows.
    s += QString(
             "QLabel#safetyBadge { color: %1; background: %2; border: 1px solid %2; border-radius: 10px; "
             "padding: 7px 11px; font-weight: 700; }\n")
             .arg(ink, paper);
    s += QString(
             "QFrame#dropCard, QFrame#setupCard, QFrame#actionCard { background: %1; border: 1px solid %2; "
             "border-radius: 14px; }\n")
             .arg(paper, borderLight);
    // Same selector, later rule: it replaces only the border of the shared card rule above, and
    // the drop card keeps the paper background.
    s += "QFrame#dropCard { border: 2px dashed #5A5D60; }\n";
    s += QString("QFrame#communityCard { background: %1; border: 1px solid %2; border-radius: 14px; }\n")
             .arg(surface, borderDark);
    s += QString("QFrame#advancedPanel { background: %1; border: 1px solid %2; border-radius: 10px; }\n")
             .arg(paperMuted, borderLight);
    s += "QLabel#stepLabel { color: #34373A; font-size: 11px; font-weight: 800; letter-spacing: 1px; "
         "border: none; }\n";
    s += QString("QLabel#dropTitle { color: %1; font-size: 25px; font-weight: 800; border: none; }\n")
             .arg(ink);
    s += QString("QLabel#dropSubtitle, QLabel#mutedLabel { color: %1; border: none; }\n").arg(mutedDark);
    s += QString("QLabel#fieldLabel { color: %1; font-size: 13px; font-weight: 700; border: none; }\n")
             .arg(ink);
    s += QString("QLabel#communityTitle { color: %1; font-size: 19px; font-weight: 800; border: none; }\n")
             .arg(white);
    // The descendant selector is more specific than QLabel#mutedLabel alone, so muted labels on
    // the dark community card take the light grey.
    s += QString("QFrame#communityCard QLabel#mutedLabel { color: %1; }\n").arg(mutedLight);
    s += QString("QLabel#runStatusLabel { color: %1; font-weight: 700; border: none; }\n").arg(ink);
    s += "QLabel#footerLabel { color: #969A9F; font-size: 12px; }\n";
    // The designer's containers are transparent, so the paper of the card they sit in shows
    // through behind them.
    s += QString(
             "QWidget#buttonWidget, QWidget#toolWidget, QWidget#optionWidget, QWidget#gammaWidget, "
             "QWidget#croppingWidget, QWidget#customWidget, QWidget#chunkSizeWidget, "
             "QWidget#jpegQualityWidget "
             "{ background: transparent; color: %1; border: none; }\n")
             .arg(ink);
    // One arg call fills four rules. %2 is the ink for both the list and its labels, and %4 is the
    // light text of a selected row.
    s += QString(
             "QListWidget#jobList { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
             "padding: 8px; outline: none; }\n"
             "QListWidget#jobList QLabel { color: %2; background: transparent; }\n"
             "QListWidget#jobList::item { min-height: 34px; border-radius: 6px; }\n"
             "QListWidget#jobList::item:selected { color: %4; background: #292B2D; }\n")
             .arg(paperBright, ink, borderLight, white);
    // The general look for inputs and buttons. The named rules after it override colours only for
    // particular buttons.
    s += QString(
             "QPushButton, QComboBox, QLineEdit, QSpinBox { min-height: 36px; color: %1; background: %2; "
             "border: 1px solid %3; border-radius: 8px; padding: 0 12px; }\n"
             "QPushButton:hover, QComboBox:hover, QLineEdit:hover, QSpinBox:hover "
             "{ border: 1px solid #55595D; background: white; }\n"
             "QPushButton:pressed { background: #D9D8D3; }\n"
             "QPushButton:focus, QComboBox:focus, QLineEdit:focus, QSpinBox:focus { border: 2px solid "
             "#303336; }\n"
             "QPushButton:disabled, QComboBox:disabled, QLineEdit:disabled, QSpinBox:disabled, "
             "QCheckBox:disabled { color: #8A8C8E; background: #DDDDD8; }\n")
             .arg(ink, paperBright, borderLight);
    // These buttons sit on the dark header, so they are transparent with white text. On hover the
    // colours invert to white background and ink text.
    s += QString(
             "QPushButton#helpButton, QPushButton#supportButton { color: %1; background: transparent; "
             "border: 1px solid #65696D; }\n"
             "QPushButton#helpButton:hover, QPushButton#supportButton:hover { color: %2; background: %1; "
             "border: 1px solid %1; }\n")
             .arg(white, ink);
    s += QString(
             "QPushButton#convertButton { color: %1; background: %2; border: 1px solid %2; border-radius: "
             "10px; "
             "font-size: 16px; font-weight: 800; padding: 0 22px; }\n"
             "QPushButton#convertButton:hover { background: #303336; border: 1px solid #303336; }\n"
             "QPushButton#convertButton:pressed { background: #000000; }\n")
             .arg(white, ink);
    s += QString(
             "QPushButton#preflightButton, QPushButton#advancedButton { color: %1; background: transparent; "
             "border: 1px solid #9B9B96; font-weight: 700; }\n"
             "QPushButton#advancedButton { text-align: left; padding-left: 14px; }\n")
             .arg(ink);
    // Buttons with a look of their own still look disabled when they are.
    s += "QPushButton#preflightButton:disabled, QPushButton#convertButton:disabled { color: #8A8C8E; "
         "background: #DDDDD8; border: 1px solid #C9C8C2; }\n";
    s += QString(
             "QFrame#communityCard QPushButton { color: %1; background: %2; border: 1px solid #505357; "
             "font-weight: 700; }\n"
             "QFrame#communityCard QPushButton:hover { color: %3; background: %1; border: 1px solid %1; }\n")
             .arg(white, elevated, ink);
    s += QString(
             "QCheckBox { spacing: 8px; color: %1; }\n"
             "QCheckBox::indicator { width: 18px; height: 18px; }\n")
             .arg(ink);
    // The chunk's radius of 7 is one less than the bar's 8, so the chunk fits inside the bar's
    // rounded border.
    s += QString(
             "QProgressBar { min-height: 26px; color: %1; background: #D8D8D3; border: 1px solid %2; "
             "border-radius: 8px; text-align: center; }\n"
             "QProgressBar::chunk { background: %1; border-radius: 7px; }\n")
             .arg(ink, borderLight);
    // The negative vertical margin lets the 18-pixel handle stand past the 6-pixel groove by 6
    // pixels on each side: (18 - 6) / 2 = 6.
    s += QString(
             "QSlider::groove:horizontal { height: 6px; background: #BFC0BC; border-radius: 3px; }\n"
             "QSlider::handle:horizontal { width: 18px; margin: -6px 0; background: %1; border-radius: 9px; "
             "}\n")
             .arg(ink);
    // Focus rings: every focused control shows a ring of at least 3:1 contrast against
    // what surrounds it. Buttons with a look of their own need a ring of their own, as
    // their rules come after the general one. On the dark convert button a mid grey
    // ring stands out from both the ink of the button and the paper of the card.
    s += QString(
             "QPushButton#convertButton:focus { border: 3px solid %1; }\n"
             "QPushButton#preflightButton:focus, QPushButton#advancedButton:focus, "
             "QPushButton#openFolderButton:focus { border: 2px solid %2; }\n"
             "QPushButton#helpButton:focus, QPushButton#supportButton:focus, "
             "QFrame#communityCard QPushButton:focus { border: 2px solid %3; }\n"
             "QCheckBox, QSlider { border: 2px solid transparent; border-radius: 4px; }\n"
             "QCheckBox:focus, QSlider:focus { border: 2px solid %2; }\n")
             .arg(kFocusOnInk, "#303336", white);
    // Tool tips are not among the widgets the canvas rule names, so they get their own dark
    // colours here.
    s += QString("QToolTip { color: %1; background: #232527; border: 1px solid #565A5E; padding: 7px; }\n")
             .arg(white);
    return s;
}

}  // namespace gui::branding
