#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "gui/messaging.h"
#include "gui_fixture.h"

namespace {
std::unique_ptr<QTemporaryDir> g_root;
}

namespace guitest {
QString scratch(const QString& name) {
    const QString path = g_root->filePath("scratch/" + name);
    QDir().mkpath(path);
    return path;
}
}  // namespace guitest

// Every test process gets its own settings and channel folders, so tests never meet
// the user's settings, a running window, or each other.
int main(int argc, char** argv) {
    const char* base = std::getenv("FF_TEST_SCRATCH");
    const QString parent = base && *base ? QString(base) : QDir::tempPath();
    QDir().mkpath(parent);
    g_root = std::make_unique<QTemporaryDir>(parent + "/gui-XXXXXX");
    const QString runtime = g_root->filePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("XDG_CONFIG_HOME", g_root->filePath("config").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    gui::QApplicationMessaging app(argc, argv);
    QApplication::setApplicationName(gui::branding::PROGRAM_NAME);
    const int status = RUN_ALL_TESTS();
    return status;
}
