#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "gui/core/editor_model.h"

class QCloseEvent;

namespace gui {

class SaveJournal;
class Task;

// The metadata editor's dialog: shows what the editor model holds and hands a person's
// edits back to it. Reading and writing run on a worker; while a save runs the dialog
// shows its progress and cannot be closed.
class OZMGUI_MetaEditor : public QDialog {
    Q_OBJECT
public:
    explicit OZMGUI_MetaEditor(QWidget* parent = nullptr);
    ~OZMGUI_MetaEditor() override;

    // Reads the files on a worker, fills the dialog, then calls `done` on the window's
    // thread with the sentence of a failure (empty when they were read).
    void load(const QStringList& files, std::function<void(const QString& failure)> done);
    // Reads the files and fills the dialog before it returns (the window runs load).
    void loadData(QStringList files);
    // Waits until a running load or save has ended and its result is shown.
    void waitForWork();

    // Shows an error dialog; tests replace it to read the text instead.
    std::function<void(const QString& text)> errorDialog;
    // Where archive saves are recorded while they run.
    SaveJournal* journal = nullptr;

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

    const EditorModel& model() const { return model_; }
    bool bulkMode() const { return model_.bulkMode(); }
    // True while a save runs: closing the dialog waits until it ends.
    bool saving() const { return saving_; }

signals:
    void progress(const QString& status);
    // A save that wrote every file, with the files it wrote.
    void savedFiles(const QStringList& files);

public slots:
    void saveData();
    void toggleBulkVolume(int state);
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showView(const EditorModel::View& view);
    void saved(const EditorModel::SaveResult& result);
    std::map<std::string, QLineEdit*> fields() const;

    EditorModel model_;
    std::unique_ptr<Task> task_;
    bool saving_ = false;
};

}  // namespace gui
