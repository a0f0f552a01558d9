#pragma once

#include <QThread>

#include "gui/core/conversion_run.h"

namespace gui {

class QMainWindowOZM;

// The background thread of one run. It is the engine's progress sink (through its
// ConversionRun) and reports through the window's signals, which queue every report to
// the window's thread in the order the run made them.
class WorkerThread : public QThread, private RunEvents {
    Q_OBJECT
public:
    WorkerThread(QMainWindowOZM* window, RunSnapshot snapshot);
    ~WorkerThread() override;

    ConversionRun& conversion() { return run_; }
    // Copies the window's conversionAlive into the run: false asks it to stop.
    void sync(bool conversionAlive);

protected:
    void run() override;

private:
    void progressBarTick(const std::string& command) override;
    void addMessage(const std::string& text, const std::string& kind, bool replace) override;
    void hideProgressBar() override;
    void modeConvert(int mode) override;
    void trayMessage(const std::string& text, const std::string& icon) override;
    void showDialog(const std::string& text, const std::string& kind) override;
    void bookWritten(const std::string& path) override;

    QMainWindowOZM* window_;
    RunSnapshot snapshot_;
    ConversionRun run_;
};

}  // namespace gui
