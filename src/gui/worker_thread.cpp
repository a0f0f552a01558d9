#include "gui/worker_thread.h"

#include "gui/ozmgui.h"

namespace gui {

namespace {

// Runs `call` on the controller's thread after everything queued before it.
template <typename F>
void post(const QPointer<OZMGUI>& controller, F call) {
    if (OZMGUI* c = controller.data()) QMetaObject::invokeMethod(c, std::move(call), Qt::QueuedConnection);
}

}  // namespace

WorkerThread::WorkerThread(OZMGUI* controller, RunSnapshot snapshot)
    : controller_(controller), snapshot_(std::move(snapshot)), run_(*this) {}

WorkerThread::~WorkerThread() {
    run_.requestStop();
    wait();
}

void WorkerThread::sync(bool conversionAlive) {
    if (!conversionAlive) run_.requestStop();
}

void WorkerThread::run() {
    run_.run(std::move(snapshot_));
}

void WorkerThread::progressBarTick(const std::string& command) {
    post(controller_,
         [c = controller_, command = QString::fromStdString(command)] { c->updateProgressbar(command); });
}

void WorkerThread::addMessage(const std::string& text, const std::string& kind, bool replace) {
    post(controller_,
         [c = controller_, text = QString::fromStdString(text), kind = QString::fromStdString(kind),
          replace] { c->addRunMessage(text, kind, replace); });
}

void WorkerThread::hideProgressBar() {
    post(controller_, [c = controller_] { c->hideProgressBar(); });
}

void WorkerThread::modeConvert(int mode) {
    post(controller_, [c = controller_, mode] { c->modeConvert(mode); });
}

void WorkerThread::trayMessage(const std::string& text, const std::string& icon) {
    post(controller_, [c = controller_, text = QString::fromStdString(text),
                       icon = QString::fromStdString(icon)] { c->addTrayMessage(text, icon); });
}

void WorkerThread::showDialog(const std::string& text, const std::string& kind) {
    post(controller_, [c = controller_, text = QString::fromStdString(text),
                       kind = QString::fromStdString(kind)] { c->showDialog(text, kind); });
}

void WorkerThread::runEnded() {
    post(controller_, [c = controller_] {
        c->needClean = true;
        c->stopAnimation();
    });
}

}  // namespace gui
