/*
 * Runs one conversion on a background thread and turns each of the run's event callbacks into an
 * emission of the matching window signal, with every std::string argument converted by qt(). The
 * constructor hands the run this object as its event sink, run() moves the snapshot into the run
 * when the thread starts, and destruction asks the run to stop and then waits for the thread to
 * end.
 */
#include "gui/worker_thread.h"

#include "gui/main_window.h"
#include "gui/qt_text.h"

namespace gui {

WorkerThread::WorkerThread(QMainWindowOZM* window, RunSnapshot snapshot)
    : window_(window), snapshot_(std::move(snapshot)), run_(*this) {}

// The stop request comes before wait(): without it a conversion still in progress would hold the
// destructor in wait() until the conversion finished on its own.
WorkerThread::~WorkerThread() {
    run_.requestStop();
    wait();
}

// Only false has an effect; true never undoes a stop that was already requested.
void WorkerThread::sync(bool conversionAlive) {
    if (!conversionAlive) run_.requestStop();
}

void WorkerThread::run() {
    // The run reports its own failures and never throws.
    run_.run(std::move(snapshot_));
}

void WorkerThread::progressBarTick(const std::string& command) {
    emit window_->progressBarTick(qt(command));
}

void WorkerThread::addMessage(const std::string& text, const std::string& kind, bool replace) {
    emit window_->addMessage(qt(text), qt(kind), replace);
}

void WorkerThread::hideProgressBar() {
    emit window_->hideProgressBar();
}

void WorkerThread::modeConvert(int mode) {
    emit window_->modeConvert(mode);
}

void WorkerThread::trayMessage(const std::string& text, const std::string& icon) {
    emit window_->addTrayMessage(qt(text), qt(icon));
}

void WorkerThread::bookWritten(const std::string& path) {
    emit window_->bookWritten(qt(path));
}

void WorkerThread::showDialog(const std::string& text, const std::string& kind) {
    emit window_->showDialog(qt(text), qt(kind));
}

}  // namespace gui
