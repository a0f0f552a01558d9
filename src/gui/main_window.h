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
    // Every close request goes here (the controller's saveSettings).
    std::function<void(QCloseEvent*)> closeHandler;

signals:
    void progressBarTick(const QString& command);
    void modeConvert(int mode);
    void addMessage(const QString& message, const QString& kind, bool replace);
    void addTrayMessage(const QString& message, const QString& icon);
    void showDialog(const QString& message, const QString& kind);
    void hideProgressBar();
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
