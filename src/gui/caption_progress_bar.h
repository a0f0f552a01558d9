#pragma once

#include <QProgressBar>

namespace gui {

// The run's progress bar. Its caption stays readable over the filled part as well as
// over the empty track: each pixel of the text takes the difference of the text colour
// and what lies under it, dark over the light track and light over the dark fill.
class CaptionProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gui
