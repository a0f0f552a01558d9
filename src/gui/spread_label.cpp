/*
 * A modal dialog that shows spread-candidate previews one at a time. The user marks the previews
 * that are spreads, and the marks go straight into the caller's list. The constructor maps each
 * index to its image's file name, builds the labels and shows the first image. Key releases then
 * move the index, toggle the mark on the current image, or accept the dialog. Marks are stored as
 * bare file names, not full paths.
 */
#include "gui/spread_label.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/core/outcome_rows.h"

namespace gui {

LabelSpreadsDialog::LabelSpreadsDialog(int available_height, QStringList images_, QStringList& spreads_,
                                       QWidget* parent)
    : QDialog(parent), images(std::move(images_)), spreads(spreads_), available_height(available_height) {
    setObjectName("labelSpreadsDialog");
    // Keys run from 0 to n-1 and match positions in images, so the arrows and the marks share one
    // index.
    for (int i = 0; i < images.size(); ++i) index2page[i] = QFileInfo(images[i]).fileName();
    auto* row = new QHBoxLayout(this);
    imageLabel = new QLabel(this);
    imageLabel->setObjectName("previewLabel");
    stateLabel = new QLabel("not a spread", this);
    stateLabel->setObjectName("stateLabel");
    auto* help = new QLabel(
        "Use arrows to change index.\nUse space bar to confirm spreads.\nUse spread shift option to offset "
        "by 1.\n"
        "Use enter key to confirm all spreads.Close window to cancel.",
        this);
    help->setObjectName("helpLabel");
    pairLabel = new QLabel(this);
    pairLabel->setObjectName("pairLabel");
    auto* states = new QVBoxLayout;
    states->addWidget(pairLabel);
    states->addWidget(stateLabel);
    states->addStretch();
    row->addWidget(imageLabel);
    row->addLayout(states);
    row->addWidget(help);
    showCurrent();
}

void LabelSpreadsDialog::showCurrent() {
    if (images.isEmpty()) return;
    pairLabel->setText(QString::fromStdString(
        spreadPairCaption(index2page[index].toStdString(), index + 1, static_cast<int>(images.size()))));
    const QPixmap pixmap(images[index]);
    imageLabel->setPixmap(
        pixmap.scaledToHeight(static_cast<int>(0.9 * available_height), Qt::SmoothTransformation));
}

void LabelSpreadsDialog::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && !images.isEmpty()) {
        // The index is clamped at both ends: Left at 0 stays at 0, and Right on the last image
        // stays there.
        index = key == Qt::Key_Left ? std::max(0, index - 1) : std::min(index + 1, int(images.size()) - 1);
        // The state label is worked out again from spreads after each move, because it only
        // describes the image currently shown.
        stateLabel->setText(spreads.contains(index2page[index]) ? "spread" : "not a spread");
        showCurrent();
    } else if (key == Qt::Key_Space && !images.isEmpty()) {
        // The label's text is the state of the current image, so its wording has to match these
        // literals exactly.
        if (stateLabel->text() == "not a spread") {
            spreads.append(index2page[index]);
            stateLabel->setText("spread");
        } else {
            spreads.removeAll(index2page[index]);
            stateLabel->setText("not a spread");
        }
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        accept();
    } else {
        // Every other key goes to QDialog's own handling.
        QDialog::keyReleaseEvent(event);
    }
}

}  // namespace gui
