#pragma once

#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QStringList>

class QKeyEvent;

namespace gui {

// Shows the candidate previews one at a time; Space marks or unmarks the current one,
// the arrows move, Enter accepts (the caller then writes the spreads file) and Escape or
// closing the window cancels.
class LabelSpreadsDialog : public QDialog {
    Q_OBJECT
public:
    // `spreads` is the caller's list, filled in place with the marked preview names.
    LabelSpreadsDialog(int available_height, QStringList images, QStringList& spreads,
                       QWidget* parent = nullptr);

    int index = 0;
    QStringList images;
    QStringList& spreads;
    QMap<int, QString> index2page;
    int available_height;
    QLabel* imageLabel = nullptr;
    QLabel* stateLabel = nullptr;
    // Which pages the current pair is, and its place among the pairs.
    QLabel* pairLabel = nullptr;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void showCurrent();
};

}  // namespace gui
