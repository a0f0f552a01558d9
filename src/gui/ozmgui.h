#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <utility>

#include "gui/icons.h"
#include "gui/main_window.h"
#include "model/conversion_options.h"
#include "preflight/report.h"
#include "writers/kindle.h"

class QApplication;
class QListWidgetItem;
class QSystemTrayIcon;
class QDropEvent;
class QDragEnterEvent;
class QTimer;

namespace Ui {
class mainWindow;
}

namespace gui {

struct DeviceEntry;
class OZMGUI_MetaEditor;
class WorkerThread;

// Runs the safety scans of the listed sources away from the window.
class SourcePreflightThread : public QThread {
    Q_OBJECT
public:
    SourcePreflightThread(QStringList sources, QString profile, QString output_format, QObject* parent = nullptr);
    QStringList sources;
    QString profile;
    QString output_format;

signals:
    void resultsReady(const QList<preflight::PreflightReport>& reports);

protected:
    void run() override;
};

// The window controller: builds the window, owns every desktop part and answers the
// controls.
class OZMGUI : public QObject {
    Q_OBJECT
public:
    OZMGUI(QApplication* application, QMainWindowOZM* window);
    ~OZMGUI() override;

    Ui::mainWindow& ui() { return *ui_; }
    QMainWindowOZM* window() const { return window_; }

    // --- job list ---
    void addSource(const QString& path);
    static QString source_from_job_item(const QListWidgetItem* row);
    QStringList sourcePaths() const;
    bool is_directory_on_kindle(const QString& path);
    std::optional<QString> selectOutputFolder();
    void dropPaths(const QList<QUrl>& urls);

    // --- options ---
    std::pair<model::ConversionOptions, QString> get_options() const;
    static int spread_splitter_mode(Qt::CheckState state);
    static QVariantMap default_gui_options();
    const DeviceEntry& currentDevice() const;
    QString currentFormatValue() const;

    // --- messages ---
    static QString stripTags(const QString& html);

    // Controller state.
    bool conversionAlive = false;
    bool needClean = true;
    bool kindleGen = false;
    QString targetDirectory;
    int currentMode = 1;
    double gammaValue = 1.0;
    double croppingPowerValue = 1.0;
    QString defaultOutputFolder;
    QString lastPath;
    bool tar = false;
    bool sevenzip = false;

    // The widgets the shell adds to the generated form.
    QScrollArea* mainScroll = nullptr;
    QWidget* mainPage = nullptr;
    QFrame* brandHeader = nullptr;
    QLabel* brandIcon = nullptr;
    QLabel* brandTitle = nullptr;
    QLabel* brandSubtitle = nullptr;
    QLabel* safetyBadge = nullptr;
    QPushButton* supportButton = nullptr;
    QPushButton* helpButton = nullptr;
    QFrame* dropCard = nullptr;
    QFrame* setupCard = nullptr;
    QCheckBox* blankPageScanBox = nullptr;
    QPushButton* advancedButton = nullptr;
    QFrame* advancedPanel = nullptr;
    QWidget* actionDock = nullptr;
    QFrame* actionCard = nullptr;
    QPushButton* preflightButton = nullptr;
    QFrame* communityCard = nullptr;
    QLabel* communityTitle = nullptr;
    QPushButton* redditMangaButton = nullptr;
    QPushButton* redditKindleButton = nullptr;
    QPushButton* redditCollectorsButton = nullptr;
    QPushButton* buyMeACoffeeButton = nullptr;
    QLabel* footerLabel = nullptr;
    QLabel* deviceLabel = nullptr;
    QLabel* formatLabel = nullptr;

    QSettings& settings() { return *settings_; }
    // The metadata editor, built on first use and kept.
    OZMGUI_MetaEditor* metaEditor();

    // --- the run ---
    // True while a worker thread exists and has not finished.
    bool runActive() const;
    // Waits for the run and the safety scan to end and delivers what they reported.
    void waitForRun();
    // Where the Kindle probe of a MOBI run looks (tests pass a fixed list).
    writers::kindle::PartitionLister partitions;
    // The KindleGen that detection makes executable when it is this user's own file.
    std::string kindleGenInstallPath = "/usr/local/bin/kindlegen";
    // Desktop notifications actually shown.
    int trayNotifications = 0;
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
    void modeConvert(int mode);
    void hideProgressBar();
    void updateProgressbar(const QString& command);
    void convertStart();
    // Rows of a run: `replace` removes the last row only when the run itself added it.
    void addRunMessage(const QString& message, const QString& kind, bool replace);
    void addTrayMessage(const QString& message, const QString& icon);
    void showDialog(const QString& message, const QString& kind);
    void forceShutdown();
    void stopAnimation();
    void requestStop();

    void detectKindleGen();
    void display_kindlegen_missing();
    void scanSelectedSources();
    void showPreflightResults(const QList<preflight::PreflightReport>& reports);
    void openFriendlyHelp();

    void modeChange(int mode);
    void changeDevice();
    void changeFormat(std::optional<int> index = std::nullopt);
    void changeGamma(int value);
    void changeCroppingPower(int value);
    void togglegammaBox(int state);
    void togglecroppingBox(int state);
    void togglejpegqualityBox(int state);
    void togglewebtoonBox(int state);
    void togglequalityBox(int state);
    void toggleImageFormatBox(int state);
    void togglechunkSizeCheckBox(int state);
    void toggletitleEdit(const QString& text);
    void togglefileFusionBox(int state);
    void togglemetadataTitleBox(int state);

    void saveSettings(QCloseEvent* event);
    void _toggleAdvanced(bool opened);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _buildModernShell();
    void _applyModernTheme();
    void setOptionTexts();
    void wireSignals();
    void fillLists();
    void readSettings();
    void restoreSettings();
    void writeSettings();
    QCheckBox* checkBoxNamed(const QString& name) const;
    void fitMessageRow(QListWidgetItem* item);
    void dragAndDrop(QDragEnterEvent* event);
    void dragAndDropAccepted(QDropEvent* event);

    QApplication* application_;
    QMainWindowOZM* window_;
    std::unique_ptr<Ui::mainWindow> ui_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<Icons> icons_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<WorkerThread> worker_;
    QTimer* animator_ = nullptr;
    std::unique_ptr<SourcePreflightThread> preflightScanner_;
    OZMGUI_MetaEditor* metaEditor_ = nullptr;

    // Saved values read at start.
    int savedDevice_ = 3;
    int savedFormat_ = 0;
    int startNumber_ = 0;
    QString savedWindowSize_ = "0x0";
    QVariant savedOptions_;
};

// The names of the check boxes whose states the settings keep, in the store's order.
const QStringList& savedCheckBoxNames();

}  // namespace gui
