// What keeps a person oriented and safe in the window: where the books went, the
// questions before deleting originals and before quitting a run, the latest status in
// sight, the keyboard's Enter on buttons, the window on the screen with its frame, and
// the window brought to the front when a book is handed over.
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "gui/core/branding.h"
#include "gui/core/window_geometry.h"
#include "gui/core/window_rules.h"
#include "gui/ozmgui.h"
#include "gui/qt_text.h"
#include "gui/worker_thread.h"
#include "ui_main_window.h"

namespace gui {

namespace {

// How long the window waits for the window manager to say how large its frame is.
constexpr int kFrameWaitMs = 3000;
constexpr int kFrameStepMs = 50;

}  // namespace

void OZMGUI::bookWritten(const QString& path) {
    lastBookFolder_ = QFileInfo(path).absolutePath();
    openFolderButton_->setToolTip("Open " + lastBookFolder_ + " in your file manager.");
    openFolderButton_->show();
}

void OZMGUI::openBookFolder() {
    if (lastBookFolder_.isEmpty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(lastBookFolder_));
}

QString OZMGUI::statusLine() const {
    return statusText_;
}

void OZMGUI::showStatusLine(const QString& markup) {
    statusText_ = stripTags(markup).simplified();
    runStatus_->setToolTip(statusText_);
    runStatus_->setAccessibleDescription(statusText_);
    runStatus_->setVisible(!statusText_.isEmpty());
    stepNote_->setVisible(statusText_.isEmpty());
    elideStatusLine();
}

void OZMGUI::elideStatusLine() {
    // One line that ends in "…" where it is cut; the whole line is its tool tip.
    runStatus_->setText(
        runStatus_->fontMetrics().elidedText(statusText_, Qt::ElideRight, runStatus_->width()));
}

QString OZMGUI::dialogFolder() const {
    const QString last = qt(session_.lastPath);
    // A first start has no last folder: the home folder, never the program's own.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

void OZMGUI::bringJobListIntoView() {
    mainPage_->layout()->activate();
    mainScroll_->ensureWidgetVisible(ui_->jobList, 0, 0);
}

bool OZMGUI::confirmDeletion(const QStringList& sources) {
    if (!form_.on("deleteBox")) deleteConfirmed_ = false;
    std::vector<std::string> paths;
    for (const QString& s : sources) paths.push_back(s.toStdString());
    const DeleteConfirmation c = deleteConfirmation(form_.on("deleteBox"), deleteConfirmed_, paths);
    if (!c.ask) return true;
    QMessageBox box(QMessageBox::Warning, qt(branding::APP_NAME) + " - Delete originals", qt(c.question),
                    QMessageBox::NoButton, window_);
    box.setObjectName("deleteQuestion");
    box.setTextFormat(Qt::PlainText);
    auto* remove = box.addButton("Delete after conversion", QMessageBox::DestructiveRole);
    auto* keep = box.addButton("Keep the originals", QMessageBox::RejectRole);
    // Nothing is lost by a hasty Enter.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    deleteConfirmed_ = box.clickedButton() == remove;
    return deleteConfirmed_;
}

void OZMGUI::askToQuit() {
    quitQuestion_ = new QMessageBox(QMessageBox::Question, qt(branding::APP_NAME),
                                    "Stop the conversion and quit?", QMessageBox::NoButton, window_);
    quitQuestion_->setObjectName("quitQuestion");
    quitQuestion_->setInformativeText("The book being made is not kept, and nothing else is lost.");
    auto* stop = quitQuestion_->addButton("Stop and quit", QMessageBox::AcceptRole);
    auto* keep = quitQuestion_->addButton("Keep converting", QMessageBox::RejectRole);
    quitQuestion_->setDefaultButton(stop);
    quitQuestion_->setEscapeButton(keep);
    quitQuestion_->setAttribute(Qt::WA_DeleteOnClose);
    connect(quitQuestion_, &QMessageBox::finished, this, [this, stop] {
        QMessageBox* box = quitQuestion_;
        quitQuestion_ = nullptr;
        if (box && box->clickedButton() == stop) stopAndQuit();
    });
    quitQuestion_->open();
}

void OZMGUI::stopAndQuit() {
    if (quitQuestion_) {
        QMessageBox* box = quitQuestion_;
        quitQuestion_ = nullptr;
        box->disconnect(this);
        box->close();
    }
    quitPending_ = true;
    // The run removes what it had begun and its work folder, then goes idle; the window
    // closes then (modeConvert).
    // The window may not have heard yet that the run started: the run hears it directly.
    if (form_.conversionAlive())
        requestStop();
    else if (worker_)
        worker_->sync(false);
    if (!runActive()) QTimer::singleShot(0, window_, [w = window_] { w->close(); });
}

void OZMGUI::bringToFront() {
    if (window_->isMinimized() || window_->isHidden())
        window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OZMGUI::installEnterOnButtons() {
    for (QPushButton* button : window_->findChildren<QPushButton*>()) button->installEventFilter(this);
}

void OZMGUI::fitToFrame() {
    if (!frameFit_) {
        frameFit_ = new QTimer(this);
        frameFit_->setInterval(kFrameStepMs);
        connect(frameFit_, &QTimer::timeout, this, &OZMGUI::fitToFrame);
        frameFitTries_ = 0;
        frameFit_->start();
        return;
    }
    QWindow* handle = window_->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    const bool known = !frame.isNull();
    if (!known && ++frameFitTries_ * kFrameStepMs < kFrameWaitMs) return;
    frameFit_->stop();
    if (!known || window_->isMaximized() || window_->isFullScreen()) return;
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect now = window_->geometry();
    const FrameExtents extents{frame.left(), frame.right(), frame.top(), frame.bottom()};
    const WindowSize inner = innerArea({area.width(), area.height()}, extents);
    const WindowSize least = minimumWindowSize(inner);
    window_->setMinimumSize(least.width, least.height);
    const ScreenRect fitted = fittedWindow(std::nullopt, {area.x(), area.y(), area.width(), area.height()},
                                           extents, {now.x(), now.y(), now.width(), now.height()});
    if (fitted.width != now.width() || fitted.height != now.height())
        window_->resize(fitted.width, fitted.height);
    if (fitted.x != now.x() || fitted.y != now.y())
        window_->move(fitted.x - frame.left(), fitted.y - frame.top());
}

}  // namespace gui
