// The job list: sources arriving by dialogs, drops and messages, and the message rows.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTreeView>

#include "gui/core/job_list_rules.h"
#include "gui/core/rows.h"
#include "gui/ozmgui.h"
#include "gui/qt_text.h"
#include "ui_main_window.h"

namespace gui {

namespace {

// Marks the row a run added last: the one row a run's `replace` may take the place of.
constexpr int kRunRowRole = Qt::UserRole + 7;

// On Windows, "C:/Books/Out" becomes "C:\Books\Out"; elsewhere the text is returned as it is.
QString nativeFolder(const QString& folder) {
#if defined(Q_OS_WIN)
    QString f = folder;
    return f.replace('/', '\\');
#else
    return folder;
#endif
}

}  // namespace

void OZMGUI::clearIfNeeded() {
    // When needClean is set, the whole list, message rows included, is cleared once; resetting the
    // flag lets later additions pile up.
    if (!session_.needClean) return;
    ui_->jobList->clear();
    session_.needClean = false;
}

void OZMGUI::addSource(const QString& path) {
    // The row shows the short name; the full path goes in Qt::UserRole.
    auto* item = new QListWidgetItem(qt(shortName(path.toStdString())));
    // A path is shown as it is, also in the tool tip, which reads what looks like markup.
    item->setToolTip(Qt::mightBeRichText(path) ? Qt::convertFromPlainText(path, Qt::WhiteSpaceNormal) : path);
    // Having UserRole data is what marks a row as a source; message rows have none.
    item->setData(Qt::UserRole, path);
    ui_->jobList->addItem(item);
    ui_->jobList->scrollToBottom();
}

QString OZMGUI::source_from_job_item(const QListWidgetItem* row) {
    const QVariant data = row->data(Qt::UserRole);
    // A row without a stored path, such as a message row, gives its displayed text.
    return data.isValid() ? data.toString() : row->text();
}

QStringList OZMGUI::sourcePaths() const {
    QStringList paths;
    for (int i = 0; i < ui_->jobList->count(); ++i) {
        const QVariant data = ui_->jobList->item(i)->data(Qt::UserRole);
        // Message rows are skipped because they have no UserRole data.
        if (data.isValid()) paths << data.toString();
    }
    return paths;
}

QString OZMGUI::stripTags(const QString& html) {
    // Markup is removed by parsing the HTML into a text document fragment and reading its plain
    // text.
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

void OZMGUI::addMessage(const QString& message, const QString& kind, bool replace) {
    auto* list = ui_->jobList;
    // replace removes whatever row is last, whether a source or a message.
    if (replace && list->count() > 0) delete list->takeItem(list->count() - 1);
    const QString text = qt(rowMarkup(message.toStdString(), kind.toStdString()));
    // The row's own text is only there for searching and copying; the label on top
    // shows the message with its markup.
    auto* item = new QListWidgetItem("   " + stripTags(text));
    // Transparent text keeps the row's own text hidden behind the label.
    item->setForeground(QColor(0, 0, 0, 0));
    list->addItem(item);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Links in a message open in the system's browser.
    label->setOpenExternalLinks(true);
    label->setTextFormat(Qt::RichText);
    label->setContentsMargins(4, 3, 4, 3);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    list->setItemWidget(item, label);
    // The height is set only after setItemWidget, because fitMessageRow reads the label back from
    // the list.
    fitMessageRow(item);
    list->scrollToBottom();
    // The message is also mirrored to the status line when there is one.
    if (runStatus_) showStatusLine(text);
    // An error must not happen out of sight.
    if (kind == "error" && mainScroll_) bringJobListIntoView();
}

void OZMGUI::addRunMessage(const QString& message, const QString& kind, bool replace) {
    auto* list = ui_->jobList;
    // This scans from the bottom for the newest row marked as the run's; only that one is replaced
    // or unmarked.
    for (int i = list->count() - 1; i >= 0; --i) {
        if (!list->item(i)->data(kRunRowRole).toBool()) continue;
        if (replace)
            delete list->takeItem(i);
        else
            list->item(i)->setData(kRunRowRole, QVariant());
        break;
    }
    addMessage(message, kind);
    // addMessage appends, so the new row is the last one.
    list->item(list->count() - 1)->setData(kRunRowRole, true);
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
    // The window is raised even when the message adds nothing.
    bringToFront();
    // Which files are books depends on the archive programs: a path that comes before
    // they have answered waits for them.
    whenToolsKnown([this, message] {
        // During a conversion, and for the message "ARISE", nothing is added.
        if (form_.conversionAlive() || message == "ARISE") return;
        const QString path = qt(normalisedSourcePath(message.toStdString()));
        // Empty paths and paths already listed are skipped, so a repeated drop adds one row.
        if (path.isEmpty() || sourcePaths().contains(path)) return;
        clearIfNeeded();
        switch (judgeSource(path.toStdString(), session_.archivePrograms())) {
            case SourceVerdict::Folder:
            case SourceVerdict::Accepted:
                addSource(path);
                break;
            case SourceVerdict::Unsupported:
                addMessage("Unsupported file type for " + qt(plainText(path.toStdString())), "error");
                break;
            // A path that does not exist is dropped without a message.
            case SourceVerdict::Missing:
                break;
        }
    });
}

void OZMGUI::selectFile() {
    whenToolsKnown([this] {
        clearIfNeeded();
        // Only with the archive programs does the filter offer RAR and 7z archives.
        const QString filter = session_.archivePrograms()
                                   ? "Comic (*.cbz *.cbr *.cb7 *.zip *.rar *.7z *.epub *.pdf);;All (*.*)"
                                   : "Books and comics (*.epub *.cbz *.zip *.pdf);;All (*.*)";
        const QStringList files =
            QFileDialog::getOpenFileNames(window_, "Select file", dialogFolder(), filter);
        for (const QString& file : files) {
            const QString path = qt(normalisedSourcePath(file.toStdString()));
            // lastPath becomes the folder of each chosen file; the last file wins.
            session_.lastPath = QFileInfo(path).absolutePath().toStdString();
            addSource(path);
        }
    });
}

QStringList OZMGUI::chooseFolders(const QString& title) {
    QFileDialog dialog(window_, title, dialogFolder());
    // Qt's own dialog is used because its list and tree views are found and changed below.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    // Several folders at once, in the list and in the tree.
    for (auto* view : dialog.findChildren<QListView*>("listView"))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (auto* view : dialog.findChildren<QTreeView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cancelling gives an empty list, so the caller adds nothing.
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList folders;
    for (const QString& folder : dialog.selectedFiles())
        folders << qt(normalisedSourcePath(folder.toStdString()));
    return folders;
}

void OZMGUI::selectDir() {
    // Unlike selectFile, this does not wait for the archive programs.
    clearIfNeeded();
    for (const QString& folder : chooseFolders("Select input folder(s)")) {
        // lastPath becomes the parent of each chosen folder.
        session_.lastPath = QFileInfo(folder).absolutePath().toStdString();
        addSource(folder);
    }
}

void OZMGUI::editSourceMetadata(QListWidgetItem* row) {
    if (!row || !row->data(Qt::UserRole).isValid()) return;
    QString path = row->data(Qt::UserRole).toString();
    // For a folder, the editor gets the path of ComicInfo.xml inside it.
    if (QFileInfo(path).isDir()) path = QDir(path).filePath("ComicInfo.xml");
    emit metadataEditorRequested(path);
}

bool OZMGUI::is_directory_on_kindle(const QString& path) {
    // It returns true only after posting the error, so callers can simply stop.
    if (!isDirectoryOnKindle(path.toStdString())) return false;
    addMessage("Cannot select Kindle as output directory", "error");
    return true;
}

void OZMGUI::selectDefaultOutputFolder() {
    const QString saved = qt(session_.defaultOutputFolder);
    const QString folder = QFileDialog::getExistingDirectory(window_, "Select default output folder",
                                                             saved.isEmpty() ? dialogFolder() : saved);
    // A cancelled dialog or a Kindle folder leaves the saved default as it was.
    if (folder.isEmpty() || is_directory_on_kindle(folder)) return;
    session_.defaultOutputFolder = nativeFolder(qt(normalisedSourcePath(folder.toStdString()))).toStdString();
}

std::optional<QString> OZMGUI::selectOutputFolder() {
    const QString folder =
        QFileDialog::getExistingDirectory(window_, "Select output directory", dialogFolder());
    // A Kindle folder leaves the target unchanged; a cancel clears it and returns an empty string.
    if (!folder.isEmpty() && is_directory_on_kindle(folder)) return std::nullopt;
    form_.targetDirectory = folder.isEmpty()
                                ? std::string()
                                : nativeFolder(qt(normalisedSourcePath(folder.toStdString()))).toStdString();
    return qt(form_.targetDirectory);
}

void OZMGUI::dropPaths(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString local = url.toLocalFile();
        // URLs that are not local files are ignored; each local path goes through the same checks
        // as a message.
        if (!local.isEmpty()) handleMessageText(local);
    }
}

void OZMGUI::dragAndDrop(QDragEnterEvent* event) {
    // Every drag is accepted whatever it carries; the checks come at the drop.
    event->accept();
}

void OZMGUI::dragAndDropAccepted(QDropEvent* event) {
    dropPaths(event->mimeData()->urls());
    event->acceptProposedAction();
}

bool OZMGUI::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Enter and Return press the focused button, as Space does.
        auto* button = qobject_cast<QPushButton*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
            // Auto-repeat is swallowed, so holding the key clicks only once.
            if (static_cast<QKeyEvent*>(event)->isAutoRepeat()) return true;
            button->animateClick();
            return true;
        }
        return false;
    }
    // The status line is re-elided whenever its own width changes.
    if (event->type() == QEvent::Resize && watched == runStatus_) {
        elideStatusLine();
        return false;
    }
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
        // Drag events are consumed so the watched widget does not handle them as well.
        return true;
    }
    if (event->type() == QEvent::Drop) {
        dragAndDropAccepted(static_cast<QDropEvent*>(event));
        return true;
    }
    // All other events go on to the base class.
    return QObject::eventFilter(watched, event);
}

}  // namespace gui
