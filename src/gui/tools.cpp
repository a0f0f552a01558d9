// The window's two tools: the metadata editor's opener and the spread-labelling run.
// Both read whole sources, so that work runs on a worker and the window waits busy.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>

#include "gui/core/branding.h"
#include "gui/core/controls.h"
#include "gui/core/outcome_rows.h"
#include "gui/core/rows.h"
#include "gui/core/spread_preparation.h"
#include "gui/form_binding.h"
#include "gui/metadata_editor.h"
#include "gui/ozmgui.h"
#include "gui/qt_text.h"
#include "gui/spread_label.h"
#include "gui/task.h"
#include "ui_main_window.h"

namespace fs = std::filesystem;

namespace gui {

OZMGUI_MetaEditor* OZMGUI::metaEditor() {
    if (!metaEditor_) {
        metaEditor_ = new OZMGUI_MetaEditor(window_);
        metaEditor_->journal = journal_.get();
        connect(metaEditor_, &OZMGUI_MetaEditor::savedFiles, this, [this](const QStringList& files) {
            std::vector<std::string> names;
            for (const QString& f : files) names.push_back(f.toStdString());
            addMessage(qt(plainText(editorSavedSentence(names))), "success");
        });
    }
    return metaEditor_;
}

void OZMGUI::selectFileMetaEditor(const QString& path) {
    if (busy_) return;
    const bool shift = QGuiApplication::queryKeyboardModifiers() == Qt::ShiftModifier;
    // Whether archives can be edited depends on 7-Zip: the editor waits for its answer.
    whenToolsKnown([this, path, shift] { openMetaEditor(path, shift); });
}

void OZMGUI::openMetaEditor(const QString& path, bool shift) {
    if (busy_) return;
    QStringList files;
    if (!path.isEmpty()) {
        files << path;
    } else if (shift) {
        const QStringList folders = chooseFolders("Select volume directories");
        for (const QString& folder : folders) files << QDir(folder).filePath("ComicInfo.xml");
        if (!folders.isEmpty()) session_.lastPath = QFileInfo(folders.front()).absolutePath().toStdString();
    } else if (session_.tools.sevenzip) {
        files = QFileDialog::getOpenFileNames(window_, "Select file(s)", dialogFolder(),
                                              "Comic (*.cbz *.cbr *.cb7)");
        if (!files.isEmpty()) session_.lastPath = QFileInfo(files.front()).absolutePath().toStdString();
    } else {
        QMessageBox::critical(window_, "Error", "Editor is disabled due to a lack of 7z.");
        addMessage(qt(sevenZipForEditorRow()), "warning");
        return;
    }
    if (files.isEmpty()) return;
    auto* editor = metaEditor();
    // The files are read on a worker; the dialog opens once they are.
    setBusy(true);
    editor->load(files, [this, editor](const QString& failure) {
        setBusy(false);
        if (!failure.isEmpty()) {
            QMessageBox box(QMessageBox::Critical, "Error", "Failed to parse metadata!\n\n" + failure,
                            QMessageBox::Ok, window_);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
        editor->exec();
    });
}

void OZMGUI::labelSpreadsStart() {
    if (busy_) return;
    prepareNextSpreads(sourcePaths());
}

void OZMGUI::prepareNextSpreads(QStringList sources) {
    if (sources.isEmpty()) return;
    const QString source = sources.takeFirst();
    auto prepared = std::make_shared<PreparedSpreads>();
    const model::ConversionOptions raw = form_.get_options().first;
    setBusy(true);
    form_.setEnabled("labelSpreadsButton", false);
    form_.setText("labelSpreadsButton", "Preparing pages…");
    binding_->push();
    // Staging a whole book takes a while: the window answers meanwhile, and the dialog
    // appears when staging ends.
    auto* task = new Task([prepared, source, raw](std::stop_token stop) {
        *prepared = prepareSpreads(source.toStdString(), raw, stop);
    });
    runTask(
        task,
        [this, task, prepared, source, sources] {
            if (!task->failure().empty()) {
                // The sources after a failed one are left alone: the user fixes this one first.
                addMessage("Could not prepare " + qt(plainText(QFileInfo(source).fileName().toStdString())) +
                               " for marking two-page artwork: " + qt(plainText(task->failure())),
                           "error");
                return;
            }
            if (prepared->candidates.empty()) {
                // Without a pair to show, the tool would otherwise end in silence.
                addMessage(qt(plainText(noSpreadsSentence(QFileInfo(source).fileName().toStdString()))),
                           "info");
            } else {
                QStringList images, spreads;
                for (const auto& c : prepared->candidates) images << qt(c.string());
                const int height = QGuiApplication::primaryScreen()->availableGeometry().height();
                LabelSpreadsDialog dialog(height, images, spreads, window_);
                dialog.setWindowTitle(source);
                if (dialog.exec() == QDialog::Accepted) {
                    std::vector<std::string> marked;
                    for (const QString& name : spreads) marked.push_back(name.toStdString());
                    try {
                        writeMarkedSpreads(source.toStdString(), marked);
                    } catch (const std::exception& e) {
                        addMessage("Could not save the marked two-page artwork of " +
                                       qt(plainText(QFileInfo(source).fileName().toStdString())) + ": " +
                                       qt(plainText(e.what())),
                                   "error");
                        return;
                    }
                }
            }
            // Its work and preview folders go before the next source is staged.
            *prepared = PreparedSpreads{};
            prepareNextSpreads(sources);
        },
        [this] {
            setBusy(false);
            form_.setEnabled("labelSpreadsButton", true);
            form_.setText("labelSpreadsButton", findControl("labelSpreadsButton")->text);
            binding_->push();
        });
}

}  // namespace gui
