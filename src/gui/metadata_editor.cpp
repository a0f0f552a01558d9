/*
 * A dialog that edits metadata for one or more files through EditorModel. The constructor builds
 * eight labelled fields, a hidden bulk-volume box, a status line and Save/Cancel buttons, and
 * showView copies the model's View into them. load and saveData run the model on a Task held in
 * task_, and handle its result in a slot for the thread's finished signal, which runs on the GUI
 * thread. waitForWork blocks until that slot and any queued progress text have run. While saving_
 * is set, Save, Cancel and window close are ignored until saved clears it.
 */
#include "gui/metadata_editor.h"

#include "gui/core/outcome_rows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <stdexcept>

#include "gui/qt_text.h"
#include "gui/task.h"

namespace gui {

namespace {

// Placeholder for the volume field when bulk editing is switched off.
const QString kMultipleFiles = "(multiple files)";

}  // namespace

OZMGUI_MetaEditor::OZMGUI_MetaEditor(QWidget* parent) : QDialog(parent) {
    setObjectName("editorDialog");
    setWindowTitle("Metadata editor");
    setWindowIcon(QApplication::windowIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
#if defined(Q_OS_MACOS)
    // Base sizes per platform; below they only act as lower bounds grown to the layout's size
    // hints.
    const QSize size(450, 310);
#elif defined(Q_OS_LINUX)
    const QSize size(450, 260);
#else
    const QSize size(400, 260);
#endif

    auto* outer = new QVBoxLayout(this);
    editorWidget = new QWidget(this);
    editorWidget->setObjectName("editorWidget");
    auto* grid = new QGridLayout(editorWidget);
    // Puts a label in column 0 and an edit in column 1 of `row`. The object name is the key
    // fields() and the model's View use.
    auto line = [&](const char* name, const char* text, int row) {
        auto* edit = new QLineEdit(editorWidget);
        edit->setObjectName(name);
        auto* label = new QLabel(text, editorWidget);
        // The label names its field, for people and for screen readers.
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    seriesLine = line("seriesLine", "Series:", 0);
    volumeLine = line("volumeLine", "Volume:", 1);
    // Sits in column 2 of the volume row and stays hidden until a View sets bulkVolumeVisible.
    bulkVolumeCheck = new QCheckBox(editorWidget);
    bulkVolumeCheck->setObjectName("bulkVolumeCheck");
    bulkVolumeCheck->setAccessibleName("Bulk volume editing");
    bulkVolumeCheck->setToolTip(QString::fromUtf8(
        "<b>Bulk Volume Editing</b><br>Check this box to assign volume numbers to multiple files.<br><br>"
        "<b>Input formats:</b><br><code>5</code> → sequence starting from 5 (5, 6, "
        "7...)<br><code>1-10</code> → "
        "range from 1 to 10<br><code>1, 3, 5</code> → specific values<br><br><i>Note: Files are sorted "
        "alphabetically before assignment.</i>"));
    bulkVolumeCheck->hide();
    grid->addWidget(bulkVolumeCheck, 1, 2);
    titleLine = line("titleLine", "Title:", 2);
    numberLine = line("numberLine", "Number:", 3);
    writerLine = line("writerLine", "Writer:", 4);
    pencillerLine = line("pencillerLine", "Penciller:", 5);
    inkerLine = line("inkerLine", "Inker:", 6);
    coloristLine = line("coloristLine", "Colorist:", 7);
    outer->addWidget(editorWidget);

    auto* row = new QHBoxLayout;
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    // The status names files: shown as it is, never as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    okButton = new QPushButton(QIcon(":/Other/icons/convert.png"), "Save", this);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton(QIcon(":/Other/icons/clear.png"), "Cancel", this);
    cancelButton->setObjectName("cancelButton");
    okButton->setMinimumHeight(30);
    cancelButton->setMinimumHeight(30);
    row->addWidget(statusLabel);
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    outer->addLayout(row);

    QWidget::setTabOrder(seriesLine, volumeLine);
    QWidget::setTabOrder(volumeLine, bulkVolumeCheck);
    QWidget::setTabOrder(bulkVolumeCheck, titleLine);
    QWidget::setTabOrder(titleLine, numberLine);
    QWidget::setTabOrder(numberLine, writerLine);
    QWidget::setTabOrder(writerLine, pencillerLine);
    QWidget::setTabOrder(pencillerLine, inkerLine);
    QWidget::setTabOrder(inkerLine, coloristLine);
    QWidget::setTabOrder(coloristLine, okButton);
    QWidget::setTabOrder(okButton, cancelButton);

    connect(okButton, &QPushButton::clicked, this, &OZMGUI_MetaEditor::saveData);
    connect(cancelButton, &QPushButton::clicked, this, &OZMGUI_MetaEditor::reject);
    connect(bulkVolumeCheck, &QCheckBox::stateChanged, this, &OZMGUI_MetaEditor::toggleBulkVolume);
    // progress is emitted on the worker thread, so the queued connection sets the label on the GUI
    // thread. waitForWork and saved flush these queued texts.
    connect(this, &OZMGUI_MetaEditor::progress, statusLabel, &QLabel::setText, Qt::QueuedConnection);

    // The window's theme draws taller fields than the platform style: the dialog grows
    // to hold all eight rows instead of squeezing them over each other.
    setMinimumSize(size.expandedTo(minimumSizeHint()));
    resize(size.expandedTo(sizeHint()));

    // A modal box in plain text, so file names in the message are never read as markup.
    errorDialog = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
}

OZMGUI_MetaEditor::~OZMGUI_MetaEditor() = default;

// Keyed by object name, so iteration runs in alphabetical name order rather than row order.
std::map<std::string, QLineEdit*> OZMGUI_MetaEditor::fields() const {
    return {{"seriesLine", seriesLine}, {"volumeLine", volumeLine},    {"titleLine", titleLine},
            {"numberLine", numberLine}, {"writerLine", writerLine},    {"pencillerLine", pencillerLine},
            {"inkerLine", inkerLine},   {"coloristLine", coloristLine}};
}

void OZMGUI_MetaEditor::showView(const EditorModel::View& view) {
    // Keeps the setChecked(false) below from firing toggleBulkVolume, which would clear the volume
    // text just filled in.
    const QSignalBlocker block(bulkVolumeCheck);
    for (const auto& [name, edit] : fields()) {
        const auto it = view.fields.find(name);
        // A name missing from the View gets a default-constructed Field.
        const EditorModel::Field field = it == view.fields.end() ? EditorModel::Field{} : it->second;
        edit->setText(qt(field.text));
        edit->setPlaceholderText(qt(field.placeholder));
        edit->setToolTip(qt(field.toolTip));
        edit->setEnabled(field.enabled);
    }
    bulkVolumeCheck->setChecked(false);
    bulkVolumeCheck->setVisible(view.bulkVolumeVisible);
    editorWidget->setEnabled(view.editable);
    okButton->setEnabled(view.editable);
    statusLabel->setText(qt(view.status));
}

void OZMGUI_MetaEditor::load(const QStringList& files, std::function<void(const QString&)> done) {
    // A previous task must end before task_ is reassigned, so a running thread is never destroyed
    // by the reassignment.
    waitForWork();
    std::vector<std::string> list;
    for (const QString& f : files) list.push_back(f.toStdString());
    // The file list is copied into the lambda. model_ is used on the worker until the finished
    // slot runs.
    task_ = std::make_unique<Task>([this, list](std::stop_token) { model_.load(list); });
    Task* task = task_.get();
    // With `this` as context, the slot runs on the GUI thread after the worker ends; `done` is
    // moved in.
    connect(task, &QThread::finished, this, [this, task, done = std::move(done)] {
        showView(model_.view());
        // The title says which file is edited, or how many.
        std::vector<std::string> names;
        for (const std::string& f : model_.files()) names.push_back(f);
        setWindowTitle(qt(editorTitle(names)));
        if (done) done(qt(task->failure()));
    });
    task->start();
}

void OZMGUI_MetaEditor::loadData(QStringList files) {
    QString failure;
    // The lambda keeps a reference to a local. waitForWork delivers the posted finished slot
    // before this function returns, so `failure` is filled while still alive.
    load(files, [&failure](const QString& f) { failure = f; });
    waitForWork();
    // A failed read surfaces as std::runtime_error carrying the failure sentence.
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
}

void OZMGUI_MetaEditor::waitForWork() {
    if (!task_) return;
    // Blocks the GUI thread until the worker ends. The flushes then run the queued finished slot
    // (posted to `this`) and pending status texts (posted to statusLabel).
    task_->wait();
    QCoreApplication::sendPostedEvents(this);
    QCoreApplication::sendPostedEvents(statusLabel);
}

void OZMGUI_MetaEditor::toggleBulkVolume(int state) {
    const bool checked = state == Qt::Checked;
    // Checked: the field is enabled and shows the input hint. Unchecked: it is disabled and shows
    // "(multiple files)". Either way its text is cleared.
    volumeLine->setEnabled(checked);
    volumeLine->clear();
    volumeLine->setPlaceholderText(checked ? "e.g., 5 or 1-10 or 1,3,5" : kMultipleFiles);
}

void OZMGUI_MetaEditor::saveData() {
    // A second click while saving, or while a load still runs, does nothing.
    if (saving_ || (task_ && task_->isRunning())) return;
    std::map<std::string, std::string> texts;
    // Field texts are gathered on the GUI thread before the worker starts, so the worker never
    // reads widgets.
    for (const auto& [name, edit] : fields()) texts[name] = edit->text().toStdString();
    const bool bulkVolume = bulkVolumeCheck->isChecked();
    saving_ = true;
    okButton->setEnabled(false);
    cancelButton->setEnabled(false);
    // Shared so the worker can fill the result and the finished slot can read it after the lambda
    // is gone.
    auto result = std::make_shared<EditorModel::SaveResult>();
    task_ = std::make_unique<Task>([this, texts, bulkVolume, result](std::stop_token) {
        *result = model_.save(
            texts, bulkVolume, [this](const std::string& status) { emit progress(qt(status)); }, journal);
    });
    Task* task = task_.get();
    connect(task, &QThread::finished, this, [this, task, result] {
        // A worker failure overrides whatever error text the model produced.
        if (!task->failure().empty()) result->errorDialog = "Failed to save metadata!\n\n" + task->failure();
        saved(*result);
    });
    task->start();
}

void OZMGUI_MetaEditor::saved(const EditorModel::SaveResult& result) {
    // Progress lines still queued belong to the save that just ended.
    QCoreApplication::sendPostedEvents(statusLabel);
    saving_ = false;
    // Save comes back only if the model's view is still editable.
    okButton->setEnabled(model_.view().editable);
    cancelButton->setEnabled(true);
    if (!result.status.empty()) statusLabel->setText(qt(result.status));
    if (!result.errorDialog.empty()) errorDialog(qt(result.errorDialog));
    // savedFiles fires only when the save wrote and reported no error.
    if (result.wrote && result.errorDialog.empty()) {
        QStringList files;
        for (const std::string& f : model_.files()) files << qt(f);
        emit savedFiles(files);
    }
    if (result.close) accept();
}

void OZMGUI_MetaEditor::reject() {
    // A save still runs: the dialog stays until it has ended.
    if (saving_) return;
    QDialog::reject();
}

void OZMGUI_MetaEditor::closeEvent(QCloseEvent* event) {
    // A window close request is ignored the same way while saving.
    if (saving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace gui
