// The window's two tools: the metadata editor's opener and the spread-labelling run.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>

#include "gui/branding.h"
#include "gui/metadata_editor.h"
#include "gui/ozmgui.h"
#include "gui/spread_label.h"
#include "jobs/options.h"
#include "jobs/spread_labels.h"
#include "jobs/spreads_file.h"
#include "jobs/work_folder.h"
#include "platform/temp_dir.h"

namespace fs = std::filesystem;

namespace gui {

OZMGUI_MetaEditor* OZMGUI::metaEditor() {
    if (!metaEditor_) metaEditor_ = new OZMGUI_MetaEditor(window_);
    return metaEditor_;
}

void OZMGUI::selectFileMetaEditor(const QString& path) {
    QStringList files;
    if (!path.isEmpty()) {
        files << path;
    } else if (QGuiApplication::queryKeyboardModifiers() == Qt::ShiftModifier) {
        QFileDialog dialog(window_, "Select volume directories", lastPath);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (auto* view : dialog.findChildren<QListView*>("listView"))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (auto* view : dialog.findChildren<QTreeView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (dialog.exec()) {
            for (const QString& folder : dialog.selectedFiles())
                files << QDir(folder).filePath("ComicInfo.xml");
            if (!files.isEmpty()) lastPath = QFileInfo(dialog.selectedFiles().front()).absolutePath();
        }
    } else if (sevenzip) {
        files =
            QFileDialog::getOpenFileNames(window_, "Select file(s)", lastPath, "Comic (*.cbz *.cbr *.cb7)");
        if (!files.isEmpty()) lastPath = QFileInfo(files.front()).absolutePath();
    } else {
        QMessageBox::critical(window_, "Error", "Editor is disabled due to a lack of 7z.");
        addMessage(
            QString("<a href=\"%1\">Install 7-Zip from the official site</a> to edit details inside CBR, "
                    "RAR, CB7, and 7Z files.")
                .arg(branding::SEVEN_ZIP_URL),
            "warning");
        return;
    }
    if (files.isEmpty()) return;
    auto* editor = metaEditor();
    try {
        editor->loadData(files);
    } catch (const std::exception& e) {
        QMessageBox::critical(window_, "Error",
                              "Failed to parse metadata!\n\n" + QString::fromStdString(e.what()));
        return;
    }
    editor->exec();
}

void OZMGUI::labelSpreadsStart() {
    for (const QString& source : sourcePaths()) {
        const std::string path = source.toStdString();
        try {
            // Completed as a job completes them: chapter folder names, and so the page
            // order, depend on the resolved format.
            auto options = jobs::checkOptions(get_options().first);
            // PDF pages are rendered at this size while staging; the pages only need to be
            // large enough to see their edges.
            options.profileData.resolution = {600, 800};
            jobs::StagedPages staged = jobs::stageForSpreads(path, options);
            const fs::path previewParent =
                options.tempdir ? fs::absolute(fs::path(path)).parent_path() : fs::path();
            platform::TempDirGuard previews(std::string("OZM-"), previewParent);
            const auto candidates = jobs::findSpreadCandidates(
                staged.pages, jobs::firstPairPosition(path, options.spreadshift), previews.path());
            if (candidates.empty()) continue;
            QStringList images, spreads;
            for (const auto& c : candidates) images << QString::fromStdString(c.string());
            const int height = QGuiApplication::primaryScreen()->availableGeometry().height();
            LabelSpreadsDialog dialog(height, images, spreads, window_);
            dialog.setWindowTitle(source);
            if (dialog.exec() != QDialog::Accepted) continue;
            std::vector<long long> positions;
            for (const QString& name : spreads)
                if (auto p = jobs::previewPosition(name.toStdString())) positions.push_back(*p);
            jobs::writeSpreadsFile(path, positions);
        } catch (const std::exception& e) {
            // The sources after a failed one are left alone: the user fixes this one first.
            addMessage("Could not prepare " + QFileInfo(source).fileName() +
                           " for marking two-page artwork: " + QString::fromStdString(e.what()),
                       "error");
            return;
        }
    }
}

}  // namespace gui
