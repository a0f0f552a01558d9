#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTreeView>

#include "gui/ozmgui.h"
#include "ui_main_window.h"

namespace gui {

namespace {

QString shortName(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && (trimmed.endsWith('/') || trimmed.endsWith(QDir::separator())))
        trimmed.chop(1);
    const QString last = QFileInfo(trimmed).fileName();
    return last.isEmpty() ? path : last;
}

QString nativeFolder(const QString& folder) {
#if defined(Q_OS_WIN)
    QString f = folder;
    return f.replace('/', '\\');
#else
    return folder;
#endif
}

}  // namespace

void OZMGUI::addSource(const QString& path) {
    auto* item = new QListWidgetItem(shortName(path));
    item->setToolTip(path);
    item->setData(Qt::UserRole, path);
    ui_->jobList->addItem(item);
    ui_->jobList->scrollToBottom();
}

QString OZMGUI::source_from_job_item(const QListWidgetItem* row) {
    const QVariant data = row->data(Qt::UserRole);
    return data.isValid() ? data.toString() : row->text();
}

QStringList OZMGUI::sourcePaths() const {
    QStringList paths;
    for (int i = 0; i < ui_->jobList->count(); ++i) {
        const QVariant data = ui_->jobList->item(i)->data(Qt::UserRole);
        if (data.isValid()) paths << data.toString();
    }
    return paths;
}

QString OZMGUI::stripTags(const QString& html) {
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

void OZMGUI::addMessage(const QString& message, const QString& kind, bool replace) {
    auto* list = ui_->jobList;
    if (replace && list->count() > 0) delete list->takeItem(list->count() - 1);
    QString text = message;
    if (!kind.isEmpty()) {
        const QString badge = kind == "info"      ? "INFO"
                              : kind == "warning" ? "CHECK"
                              : kind == "error"   ? "ERROR"
                              : kind == "success" ? "READY"
                                                  : "NOTE";
        text = "<b>" + badge + ":</b> " + message;
    }
    // The row's own text is only there for searching and copying; the label on top
    // shows the message with its markup.
    auto* item = new QListWidgetItem("   " + stripTags(text));
    item->setForeground(QColor(0, 0, 0, 0));
    list->addItem(item);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    label->setTextFormat(Qt::RichText);
    label->setContentsMargins(4, 3, 4, 3);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    list->setItemWidget(item, label);
    fitMessageRow(item);
    list->scrollToBottom();
}

void OZMGUI::fitMessageRow(QListWidgetItem* item) {
    auto* list = ui_->jobList;
    auto* label = qobject_cast<QLabel*>(list->itemWidget(item));
    if (!label) return;
    // The list's own padding and the scroll bar take their share of the viewport.
    const int width = std::max(200, list->viewport()->width() - 8);
    item->setSizeHint(QSize(width, std::max(34, label->heightForWidth(width))));
}

void OZMGUI::clearJobs() {
    ui_->jobList->clear();
}

void OZMGUI::handleMessage(const QByteArray& message) {
    handleMessageText(QString::fromUtf8(message));
}

void OZMGUI::handleMessageText(const QString& message) {
    window_->raise();
    window_->activateWindow();
    if (conversionAlive || message == "ARISE") return;
    if (sourcePaths().contains(message)) return;
    if (needClean) {
        ui_->jobList->clear();
        needClean = false;
    }
    QStringList accepted = {".pdf", ".epub", ".cbz", ".zip"};
    if (tar || sevenzip)
        accepted << ".cb7"
                 << ".7z"
                 << ".cbr"
                 << ".rar";
    const QFileInfo info(message);
    if (info.isDir()) {
        addSource(message);
    } else if (info.exists()) {
        const QString suffix = "." + info.suffix().toLower();
        if (!info.suffix().isEmpty() && accepted.contains(suffix))
            addSource(message);
        else
            addMessage("Unsupported file type for " + message, "error");
    }
}

void OZMGUI::selectFile() {
    if (needClean) {
        ui_->jobList->clear();
        needClean = false;
    }
    const QString filter = (tar || sevenzip)
                               ? "Comic (*.cbz *.cbr *.cb7 *.zip *.rar *.7z *.epub *.pdf);;All (*.*)"
                               : "Books and comics (*.epub *.cbz *.zip *.pdf);;All (*.*)";
    const QStringList files = QFileDialog::getOpenFileNames(window_, "Select file", lastPath, filter);
    for (const QString& file : files) {
        lastPath = QFileInfo(file).absolutePath();
        addSource(file);
    }
}

void OZMGUI::selectDir() {
    if (needClean) {
        ui_->jobList->clear();
        needClean = false;
    }
    QFileDialog dialog(window_, "Select input folder(s)", lastPath);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    for (auto* view : dialog.findChildren<QListView*>("listView"))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (auto* view : dialog.findChildren<QTreeView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (dialog.exec() != QDialog::Accepted) return;
    for (const QString& folder : dialog.selectedFiles()) {
        lastPath = QFileInfo(folder).absolutePath();
        addSource(folder);
    }
}

void OZMGUI::editSourceMetadata(QListWidgetItem* row) {
    if (!row || !row->data(Qt::UserRole).isValid()) return;
    QString path = row->data(Qt::UserRole).toString();
    if (QFileInfo(path).isDir()) path = QDir(path).filePath("ComicInfo.xml");
    emit metadataEditorRequested(path);
}

bool OZMGUI::is_directory_on_kindle(const QString& path) {
    QDir dir(QFileInfo(path).absoluteFilePath());
    while (true) {
        if (dir.dirName() == "documents") {
            QDir parent = dir;
            if (parent.cdUp() && QFileInfo(parent.filePath("system/thumbnails")).isDir()) {
                addMessage("Cannot select Kindle as output directory", "error");
                return true;
            }
        }
        if (!dir.cdUp()) return false;
    }
}

void OZMGUI::selectDefaultOutputFolder() {
    const QString folder =
        QFileDialog::getExistingDirectory(window_, "Select default output folder", defaultOutputFolder);
    if (folder.isEmpty() || is_directory_on_kindle(folder)) return;
    defaultOutputFolder = nativeFolder(folder);
}

std::optional<QString> OZMGUI::selectOutputFolder() {
    const QString folder = QFileDialog::getExistingDirectory(window_, "Select output directory", lastPath);
    if (!folder.isEmpty() && is_directory_on_kindle(folder)) return std::nullopt;
    targetDirectory = folder.isEmpty() ? QString() : nativeFolder(folder);
    return targetDirectory;
}

void OZMGUI::dropPaths(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString local = url.toLocalFile();
        if (!local.isEmpty()) handleMessageText(QDir::toNativeSeparators(QDir::cleanPath(local)));
    }
}

void OZMGUI::dragAndDrop(QDragEnterEvent* event) {
    event->accept();
}

void OZMGUI::dragAndDropAccepted(QDropEvent* event) {
    dropPaths(event->mimeData()->urls());
    event->acceptProposedAction();
}

bool OZMGUI::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == ui_->jobList->viewport()) {
        // Wrapped message lines need a new height when the list's width changes.
        for (int i = 0; i < ui_->jobList->count(); ++i) fitMessageRow(ui_->jobList->item(i));
        return false;
    }
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        if (event->type() == QEvent::DragEnter)
            dragAndDrop(static_cast<QDragEnterEvent*>(event));
        else
            event->accept();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        dragAndDropAccepted(static_cast<QDropEvent*>(event));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace gui
