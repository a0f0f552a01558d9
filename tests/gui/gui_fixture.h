#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <QListWidget>
#include <QSettings>
#include <QStringList>
#include <memory>

#include "gui/core/branding.h"
#include "gui/main_window.h"
#include "gui/ozmgui.h"
#include "ui_main_window.h"

namespace guitest {

// One real window with its controller, as the program builds it. Settings and the
// channel live in the private folders the test main made for this process.
struct Window {
    // The window as a person meets it: its start-up probe of the programs has answered.
    Window() : window(std::make_unique<gui::QMainWindowOZM>()) {
        gui = new gui::OZMGUI(qApp, window.get());
        gui->waitForRun();
    }
    gui::QMainWindowOZM& w() { return *window; }
    Ui::mainWindow& ui() { return gui->ui(); }

    // The rows of the job list as a person reads them (message rows without markup).
    QStringList rows() const {
        QStringList out;
        auto* list = gui->ui().jobList;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text().trimmed();
        return out;
    }
    QStringList sources() const { return gui->sourcePaths(); }
    // A widget of the window by its object name.
    template <typename T = QWidget>
    T* find(const char* name) const {
        return window->findChild<T*>(name);
    }

    std::unique_ptr<gui::QMainWindowOZM> window;
    gui::OZMGUI* gui;  // owned by the window
};

// The desktop's settings store, as the program opens it.
inline std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromUtf8(gui::branding::SETTINGS_ORGANIZATION),
                                       QString::fromUtf8(gui::branding::SETTINGS_APPLICATION));
}

// Points XDG_RUNTIME_DIR, XDG_CONFIG_HOME and TMPDIR at fresh folders of this process
// (removed at its end), so a test never meets the user's settings, a running window or
// another job's temporary folders.
void usePrivateFolders();

// A private scratch folder for this test, removed with the process's folders.
QString scratch(const QString& name);

// Runs `act` on the next modal dialog once it is shown (for dialogs the window runs with exec).
void whenModal(std::function<void(QWidget*)> act);

}  // namespace guitest
