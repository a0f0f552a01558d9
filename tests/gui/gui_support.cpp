/*
 * Gives each test process its own folder tree under FF_TEST_SCRATCH or the system temp path.
 * Runtime, config, tmp and scratch folders sit inside it, and the XDG and TMPDIR variables point
 * there. usePrivateFolders must run first, since scratch reads the root it creates. whenModal
 * polls for a dialog rather than blocking, because exec would not return until the dialog closes.
 */
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "gui_fixture.h"

namespace guitest {

namespace {
// Held until the process ends; QTemporaryDir then removes the whole tree, scratch folders
// included.
std::unique_ptr<QTemporaryDir> g_root;
}

void usePrivateFolders() {
    const char* base = std::getenv("FF_TEST_SCRATCH");
    // An unset FF_TEST_SCRATCH and an empty one both fall back to the system temp path.
    const QString parent = base && *base ? QString(base) : QDir::tempPath();
    QDir().mkpath(parent);
    g_root = std::make_unique<QTemporaryDir>(parent + "/gui-XXXXXX");
    const QString runtime = g_root->filePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("XDG_CONFIG_HOME", g_root->filePath("config").toUtf8());
    // The window sweeps leftovers from the temporary folder at start: a test's window
    // sweeps its own.
    QDir().mkpath(g_root->filePath("tmp"));
    qputenv("TMPDIR", g_root->filePath("tmp").toUtf8());
}

QString scratch(const QString& name) {
    const QString path = g_root->filePath("scratch/" + name);
    QDir().mkpath(path);
    return path;
}

void whenModal(std::function<void(QWidget*)> act) {
    // Has no parent: it deletes itself once a modal appears, and until then it fires every 20 ms.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before act runs, so a later tick cannot hand the same dialog to act a second
            // time.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(20);
}

}  // namespace guitest
