#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <memory>

#include "sources/metadata.h"

class QCloseEvent;

namespace gui {

// The metadata editor: the ComicInfo series, volume, number, title and creators of one
// source, or of many at once (bulk mode), in archives or in a folder's "ComicInfo.xml".
class OZMGUI_MetaEditor : public QDialog {
    Q_OBJECT
public:
    explicit OZMGUI_MetaEditor(QWidget* parent = nullptr);
    ~OZMGUI_MetaEditor() override;

    // Fills the dialog for these files; a file that cannot be read throws.
    void loadData(QStringList files);

    // Shows an error dialog; tests replace it to read the text instead.
    std::function<void(const QString& text)> errorDialog;

    QWidget* editorWidget = nullptr;
    QLineEdit* seriesLine = nullptr;
    QLineEdit* volumeLine = nullptr;
    QCheckBox* bulkVolumeCheck = nullptr;
    QLineEdit* titleLine = nullptr;
    QLineEdit* numberLine = nullptr;
    QLineEdit* writerLine = nullptr;
    QLineEdit* pencillerLine = nullptr;
    QLineEdit* inkerLine = nullptr;
    QLineEdit* coloristLine = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    QStringList files;
    bool bulkMode = false;
    std::unique_ptr<sources::MetadataParser> parser;

    // True while a bulk save runs: closing the dialog waits until it ends.
    bool saving() const { return saving_; }

public slots:
    void saveData();
    void toggleBulkVolume(int state);
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveBulk();
    void saveSingle();
    void setReadOnly(const QString& status);

    bool saving_ = false;
};

// The tool tip of a bulk-mode field: every file's value, or for more than 20 files how
// many files hold each value.
QString bulkToolTip(const QString& label, const QStringList& names, const QStringList& values);

}  // namespace gui
