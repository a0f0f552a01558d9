#pragma once

#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "gui/core/form_model.h"
#include "gui/core/save_journal.h"
#include "gui/core/session.h"
#include "gui/icons.h"
#include "gui/main_window.h"
#include "preflight/report.h"
#include "writers/kindle.h"

class QApplication;
class QCheckBox;
class QMessageBox;
class QListWidgetItem;
class QSystemTrayIcon;
class QDropEvent;
class QDragEnterEvent;
class QTimer;

namespace Ui {
class mainWindow;
}

namespace gui {

class FormBinding;
class OZMGUI_MetaEditor;
class Task;
class WorkerThread;

// Runs the safety scans of the listed sources away from the window; a stop ends it early
// and then it reports nothing.
class SourcePreflightThread : public QThread {
    Q_OBJECT
public:
    SourcePreflightThread(QStringList sources, QString profile, QString output_format,
                          QObject* parent = nullptr);
    ~SourcePreflightThread() override;
    void requestStop() { stop_.request_stop(); }

    QStringList sources;
    QString profile;
    QString output_format;

signals:
    void resultsReady(const QList<preflight::PreflightReport>& reports);

protected:
    void run() override;

private:
    std::stop_source stop_;
};

// The window controller: builds the window and wires its widgets to the form model, the
// job list, the conversion run and the tools. What the window decides lives in the
// Qt-free rules of gui/core; this class only connects them to widgets and threads.
class OZMGUI : public QObject {
    Q_OBJECT
public:
    OZMGUI(QApplication* application, QMainWindowOZM* window);
    ~OZMGUI() override;

    Ui::mainWindow& ui() { return *ui_; }
    QMainWindowOZM* window() const { return window_; }
    FormModel& form() { return form_; }
    Session& session() { return session_; }

    // --- job list ---
    void addSource(const QString& path);
    static QString source_from_job_item(const QListWidgetItem* row);
    QStringList sourcePaths() const;
    bool is_directory_on_kindle(const QString& path);
    std::optional<QString> selectOutputFolder();
    void dropPaths(const QList<QUrl>& urls);
    static QString stripTags(const QString& html);

    // --- options ---
    std::pair<model::ConversionOptions, QString> get_options() const;
    QString currentFormatValue() const;

    // --- the run and the background work ---
    // True while a worker thread exists and has not finished.
    bool runActive() const;
    // Waits for the run, the safety scan and every background task to end and delivers
    // what they reported.
    void waitForRun();
    // The metadata editor, built on first use and kept.
    OZMGUI_MetaEditor* metaEditor();
    // Where the Kindle probe of a MOBI run looks (tests pass a fixed list).
    writers::kindle::PartitionLister partitions;
    // The KindleGen that detection makes executable when it is this user's own file.
    std::string kindleGenInstallPath = "/usr/local/bin/kindlegen";
    // Desktop notifications actually shown.
    int trayNotifications = 0;
    // The question asked when the window is closed during a run, while it is open.
    QMessageBox* quitQuestion() const { return quitQuestion_; }
    // The line under STEP 3 that repeats the latest row of the list.
    QString statusLine() const;
    // The folder of the last book a run wrote; empty before any.
    QString lastBookFolder() const { return lastBookFolder_; }
    // The folder a file or folder dialog opens in: the last one used, else the home folder.
    QString dialogFolder() const;
    static QString helpText();

signals:
    // Asked to open the metadata editor on a file (a source's ComicInfo.xml for folders).
    void metadataEditorRequested(const QString& path);

public slots:
    void handleMessage(const QByteArray& message);
    void handleMessageText(const QString& message);
    void selectFile();
    void selectDir();
    void clearJobs();
    void editSourceMetadata(QListWidgetItem* row);
    void selectDefaultOutputFolder();
    void selectFileMetaEditor(const QString& path);
    void labelSpreadsStart();

    void addMessage(const QString& message, const QString& kind, bool replace = false);
    // A row of the run: `replace` takes the place of the run's last row, wherever it is.
    void addRunMessage(const QString& message, const QString& kind, bool replace);
    void modeConvert(int mode);
    void hideProgressBar();
    void updateProgressbar(const QString& command);
    void convertStart();
    void addTrayMessage(const QString& message, const QString& icon);
    void showDialog(const QString& message, const QString& kind);
    void forceShutdown();

    void detectKindleGen();
    void display_kindlegen_missing();
    void scanSelectedSources();
    void showPreflightResults(const QList<preflight::PreflightReport>& reports);
    void openFriendlyHelp();

    void modeChange(int mode);
    void changeDevice();
    void changeFormat(std::optional<int> index = std::nullopt);

    void saveSettings(QCloseEvent* event);

    // A finished book of the run: its folder is the one "Open folder" opens.
    void bookWritten(const QString& path);
    void openBookFolder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _buildModernShell();
    void layOutChoices();
    void _applyModernTheme();
    void _toggleAdvanced(bool opened);
    void wireSignals();
    void fillLists();
    void readSettings();
    void writeSettings();
    void sizeWindow();
    void probeTools();
    void toolsProbed(const ToolReport& report);
    void kindleGenProbed(const ToolReport& report);
    // Looks for KindleGen again on a worker, then runs `done` on the window's thread.
    void probeKindleGenThen(std::function<void()> done);
    void whenToolsKnown(std::function<void()> action);
    void startRun();
    void launchRun();
    void clearIfNeeded();
    void refuseRun(const QString& message, bool clearList);
    void refuseMobiRun();
    void requestStop();
    void stopBackgroundWork();
    // Runs the task; `done` gets its result on the window's thread unless it was stopped,
    // `always` runs in either case.
    void runTask(Task* task, std::function<void()> done, std::function<void()> always = {});
    void openMetaEditor(const QString& path, bool shift);
    void prepareNextSpreads(QStringList sources);
    void setBusy(bool busy);
    void fitMessageRow(QListWidgetItem* item);
    void dragAndDrop(QDragEnterEvent* event);
    void dragAndDropAccepted(QDropEvent* event);
    QStringList chooseFolders(const QString& title);
    // Asks before the first run of the session that deletes its sources; false: no run.
    bool confirmDeletion(const QStringList& sources);
    void askToQuit();
    void stopAndQuit();
    void bringJobListIntoView();
    void showStatusLine(const QString& markup);
    void elideStatusLine();
    // Once the window manager has framed the window, fits the framed window on the screen.
    void fitToFrame();
    void bringToFront();
    void installEnterOnButtons();

    QApplication* application_;
    QMainWindowOZM* window_;
    std::unique_ptr<Ui::mainWindow> ui_;
    FormModel form_;
    Session session_;
    std::unique_ptr<FormBinding> binding_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<SaveJournal> journal_;
    std::unique_ptr<Icons> icons_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<WorkerThread> worker_;
    QTimer* animator_ = nullptr;
    std::unique_ptr<SourcePreflightThread> preflightScanner_;
    std::vector<std::unique_ptr<Task>> tasks_;
    OZMGUI_MetaEditor* metaEditor_ = nullptr;
    std::vector<std::function<void()>> waitingForTools_;
    int busy_ = 0;
    bool windowGone_ = false;
    // The shell's widgets the controller works with beyond the control table.
    QScrollArea* mainScroll_ = nullptr;
    QWidget* mainPage_ = nullptr;
    QFrame* advancedPanel_ = nullptr;
    QLabel* brandIcon_ = nullptr;
    QLabel* stepNote_ = nullptr;
    QLabel* runStatus_ = nullptr;
    QString statusText_;
    QPushButton* openFolderButton_ = nullptr;
    QString lastBookFolder_;
    QMessageBox* quitQuestion_ = nullptr;
    bool quitPending_ = false;
    // The person agreed to delete originals in this session (reset when unticked).
    bool deleteConfirmed_ = false;
    QTimer* frameFit_ = nullptr;
    int frameFitTries_ = 0;
    // The saved settings hold a format the person chose: KindleGen's absence keeps it.
    bool savedFormatChosen_ = false;

    // Saved values read at start.
    int savedDevice_ = 3;
    int savedFormat_ = 0;
    int startNumber_ = 0;
    QString savedWindowSize_ = "0x0";
    QVariant savedOptions_;
};

}  // namespace gui
