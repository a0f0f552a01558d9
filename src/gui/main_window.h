#pragma once

#include <QCloseEvent>
#include <QMainWindow>
#include <functional>

namespace gui {

// The main window. Its signals are the only path from background threads to the
// window; their slots run on the GUI thread in emission order.
class QMainWindowOZM : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    ~QMainWindowOZM() override {
        // The threads that emit this window's signals end before the window does.
        if (destroyHandler) destroyHandler();
    }
    // Every close request goes here (the controller's saveSettings).
    std::function<void(QCloseEvent*)> closeHandler;
    std::function<void()> destroyHandler;

signals:
    void progressBarTick(const QString& command);
    void modeConvert(int mode);
    // One row of a run; `replace` takes the place of the row the run added last.
    void addMessage(const QString& message, const QString& kind, bool replace);
    void addTrayMessage(const QString& message, const QString& icon);
    void showDialog(const QString& message, const QString& kind);
    void hideProgressBar();
    // A finished book of the run, where it ended up.
    void bookWritten(const QString& path);
    // Writes the settings, stops the conversion and every background task, and ends the
    // event loop with status 0.
    void forceShutdown();

protected:
    void closeEvent(QCloseEvent* event) override {
        if (closeHandler)
            closeHandler(event);
        else
            event->accept();
    }
};

}  // namespace gui
