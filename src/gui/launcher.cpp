/*
 * Prepares the process environment for the desktop program and starts it. searchPathAdditions
 * picks the folders for a platform. modify_path appends them to PATH and changes the working
 * directory. absoluteArguments resolves relative arguments against the start folder so they still
 * name the same files after that change. runDesktop builds the messaging application, then either
 * forwards the arguments to an instance that is already running or opens the window and feeds the
 * arguments to it.
 */
#include "gui/launcher.h"

#include <cstdlib>
#include <system_error>

#include "gui/core/branding.h"
#include "gui/messaging.h"
#include "gui/ozmgui.h"
#include "platform/session.h"

namespace fs = std::filesystem;

namespace gui {

std::vector<std::string> searchPathAdditions(Platform platform, bool packaged, const std::string& home,
                                             std::string (*env)(const char*)) {
    // These shared folders only ever follow the platform's own folders. They are appended after
    // the existing PATH, so they are searched last.
    const std::vector<std::string> unixFolders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
    std::vector<std::string> folders;
    switch (platform) {
        case Platform::MacOS:
            folders = {"/Applications/Kindle Comic Creator/Kindle Comic Creator.app/Contents/MacOS",
                       "/Applications/Kindle Previewer 3.app/Contents/lib/fc/bin/"};
            // On macOS the two bundle folders are always added, and the shared folders only when
            // packaged.
            if (packaged) folders.insert(folders.end(), unixFolders.begin(), unixFolders.end());
            break;
        case Platform::Linux:
            // An unpackaged Linux launch adds nothing and returns an empty list.
            if (packaged) {
                // With HOME unset, `home` is "" and this yields the relative path ".local/bin".
                folders.push_back((fs::path(home) / ".local" / "bin").string());
                folders.insert(folders.end(), unixFolders.begin(), unixFolders.end());
            }
            break;
        case Platform::Windows: {
            // An unset variable reads as "", so the entry is left starting with a backslash.
            const std::string local = env("LOCALAPPDATA"), profile = env("UserProfile");
            folders = {local + "\\Amazon\\KC2",
                       local + "\\Amazon\\Kindle Previewer 3\\lib\\fc\\bin",
                       profile + "\\Kindle Previewer 3\\lib\\fc\\bin",
                       "C:\\Apps\\Kindle Previewer 3\\lib\\fc\\bin",
                       "D:\\Apps\\Kindle Previewer 3\\lib\\fc\\bin",
                       "E:\\Apps\\Kindle Previewer 3\\lib\\fc\\bin",
                       "C:\\Program Files\\7-Zip",
                       "D:\\Program Files\\7-Zip",
                       "E:\\Program Files\\7-Zip"};
            break;
        }
    }
    return folders;
}

namespace {
// Matches the `env` parameter's signature, mapping an unset variable to "".
std::string readEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

void modify_path(const fs::path& programFolder) {
#if defined(_WIN32)
    const Platform platform = Platform::Windows;
    const char separator = ';';
#elif defined(__APPLE__)
    const Platform platform = Platform::MacOS;
    const char separator = ':';
#else
    const Platform platform = Platform::Linux;
    const char separator = ':';
#endif
    // A set but empty APPIMAGE counts as unpackaged.
    const bool packaged = !readEnv("APPIMAGE").empty();
    std::string path = readEnv("PATH");
    // Each folder gets its own separator, so an empty PATH yields a value starting with one.
    // Example: PATH "/usr/bin" on packaged Linux with HOME "/home/u" becomes
    // "/usr/bin:/home/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin".
    for (const auto& folder : searchPathAdditions(platform, packaged, readEnv("HOME"), readEnv))
        path += separator + folder;
    platform::setEnvironment("PATH", path);
    // The error_code overload means a folder that cannot be entered is silently skipped instead of
    // throwing.
    std::error_code ec;
    if (!programFolder.empty()) fs::current_path(programFolder, ec);
}

std::vector<std::string> absoluteArguments(const std::vector<std::string>& args,
                                           const fs::path& startFolder) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& arg : args) {
        const fs::path p(arg);
        // Empty arguments pass through unchanged because joining them would give the start folder
        // itself. Example: start folder "/a/b" and "../c.cbz" give "/a/c.cbz".
        out.push_back(arg.empty() || p.is_absolute() ? arg : (startFolder / p).lexically_normal().string());
    }
    return out;
}

int runDesktop(int& argc, char** argv, const fs::path& startFolder) {
    // Constructing the application probes the channel; isRunning reports what that probe found.
    QApplicationMessaging app(argc, argv);
    // No display name: the window manager would append it to every title ("Folioforge
    // 11.0.1 — Folioforge"); each window's own title already names the program.
    QApplication::setApplicationName(QString::fromStdString(branding::PROGRAM_NAME));
    QApplication::setDesktopFileName(QString::fromStdString(branding::DESKTOP_ID));
    // Qt has taken its own options out of argv by now; what is left are sources.
    std::vector<std::string> rest;
    // Index 0 is the program itself and is skipped.
    for (int i = 1; i < argc; ++i) rest.emplace_back(argv[i]);
    const auto args = absoluteArguments(rest, startFolder);
    // A later instance sends each argument as its own message, then "ARISE", and ends with status
    // 0 without opening a window.
    if (app.isRunning()) {
        for (const auto& a : args) app.sendMessage(QString::fromStdString(a));
        app.sendMessage("ARISE");
        return 0;
    }
    QMainWindowOZM window;
    OZMGUI gui(&app, &window);
    // The first instance feeds its own arguments through the same handler that forwarded messages
    // reach.
    for (const auto& a : args) gui.handleMessageText(QString::fromStdString(a));
    return app.exec();
}

}  // namespace gui
