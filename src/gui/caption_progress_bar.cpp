/*
 * Paints a progress bar whose caption is drawn separately in difference blend mode, so the text
 * shows over both the fill and the track.
 */
#include "gui/caption_progress_bar.h"

#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace gui {

void CaptionProgressBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const QString caption = option.text;
    const bool captioned = option.textVisible && !caption.isEmpty();
    // The style draws the bar without text; painting the caption afterwards makes the blend apply
    // to the caption alone.
    option.textVisible = false;
    painter.drawControl(QStyle::CE_ProgressBar, option);
    if (!captioned) return;
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setPen(QColor(0xFA, 0xFA, 0xF8));
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignCenter, caption);
}

}  // namespace gui
