#include <gtest/gtest.h>

#include "gui/messaging.h"
#include "gui_fixture.h"

// Every test process gets its own settings and channel folders, so tests never meet
// the user's settings, a running window, or each other.
int main(int argc, char** argv) {
    guitest::usePrivateFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    gui::QApplicationMessaging app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(gui::branding::PROGRAM_NAME));
    return RUN_ALL_TESTS();
}
