// The settings store: read at start, written at every close request.
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSystemTrayIcon>

#include "gui/core/window_geometry.h"
#include "gui/core/window_rules.h"
#include "gui/ozmgui.h"
#include "gui/task.h"
#include "gui/worker_thread.h"
#include "model/version.h"
#include "ui_main_window.h"

namespace gui {

void OZMGUI::readSettings() {
    auto& s = *settings_;
    s.value("settingsVersion").toString();
    session_.lastPath = s.value("lastPath").toString().toStdString();
    session_.defaultOutputFolder = s.value("defaultOutputFolder").toString().toStdString();
    if (!session_.defaultOutputFolder.empty() &&
        !QFileInfo(QString::fromStdString(session_.defaultOutputFolder)).isDir())
        session_.defaultOutputFolder.clear();
    savedDevice_ = s.value("lastDevice", 3).toInt();
    savedFormat_ = s.value("currentFormat", 0).toInt();
    savedFormatChosen_ = s.contains("currentFormat");
    startNumber_ = s.value("startNumber", 0).toInt();
    savedWindowSize_ = s.value("windowSize", "0x0").toString();
    savedOptions_ = s.value("options");
}

void OZMGUI::writeSettings() {
    auto& s = *settings_;
    s.setValue("settingsVersion", QString::fromStdString(model::kVersion));
    s.setValue("lastPath", QString::fromStdString(session_.lastPath));
    s.setValue("defaultOutputFolder", QString::fromStdString(session_.defaultOutputFolder));
    s.setValue("lastDevice", form_.value("deviceBox"));
    s.setValue("currentFormat", form_.value("formatBox"));
    s.setValue("startNumber", startNumber_ + 1);
    s.setValue("windowSize", QString::fromStdString(windowSizeText({window_->width(), window_->height()})));
    QVariantMap options;
    for (const auto& [key, value] : form_.savedOptions())
        options[QString::fromStdString(key)] = std::visit(
            [](const auto& v) -> QVariant {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    return QString::fromStdString(v);
                else
                    return v;
            },
            value);
    s.setValue("options", options);

    // The store holds folder names of this user: only the owner may read it. A file that
    // exists keeps its mode when the store is rewritten, so it is made private first.
    const QString file = s.fileName();
    const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFileInfo::exists(file)) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile create(file);
        if (create.open(QIODevice::WriteOnly)) create.close();
    }
    QFile::setPermissions(file, privateMode);
    s.sync();
    QFile::setPermissions(file, privateMode);
}

void OZMGUI::saveSettings(QCloseEvent* event) {
    const bool running = runActive() || form_.conversionAlive();
    const bool stopping = running && worker_ && worker_->conversion().stopRequested();
    writeSettings();
    switch (closeDecision(running, stopping, quitQuestion_ != nullptr, quitPending_)) {
        case CloseAction::Ask:
            event->ignore();
            askToQuit();
            return;
        case CloseAction::StopAndQuit:
            event->ignore();
            stopAndQuit();
            return;
        case CloseAction::Wait:
            event->ignore();
            return;
        case CloseAction::Close:
            break;
    }
    // A safety scan and the other background work stop now; the window does not wait
    // for them (the controller does, once it goes).
    if (preflightScanner_) preflightScanner_->requestStop();
    for (auto& task : tasks_) task->requestStop();
    tray_->hide();
    event->accept();
    if (quitPending_) {
        quitPending_ = false;
        QCoreApplication::quit();
    }
}

}  // namespace gui
