// The single-instance channel between two real processes: this test process runs the
// window, the built program is the later launch.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cstring>

#include "gui/messaging.h"
#include "gui_fixture.h"
#include "platform/session.h"

namespace {

using guitest::Window;

gui::QApplicationMessaging& messaging() {
    return *static_cast<gui::QApplicationMessaging*>(qApp);
}

// Launches the program from `folder` with `args` and waits for it, keeping this
// process's event loop (the window) running meanwhile.
int launch(const QString& folder, const QStringList& args) {
    QProcess second;
    second.setWorkingDirectory(folder);
    second.setProgram(FF_FOLIO_FORGE);
    second.setArguments(args);
    QSignalSpy finished(&second, &QProcess::finished);
    second.start();
    // A later launch forwards and ends at once: well inside two seconds.
    if (!finished.wait(2000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
}

QStringList received(QSignalSpy& spy, int count) {
    for (int i = 0; i < 50 && spy.count() < count; ++i) spy.wait(100);
    QStringList out;
    for (const auto& call : spy) out << QString::fromUtf8(call[0].toByteArray());
    return out;
}

TEST(Channel, TheEndpointIsInAPrivateFolder) {
    ASSERT_TRUE(messaging().listening());
    EXPECT_FALSE(messaging().isRunning());
    const QString folder = QFileInfo(messaging().endpoint()).absolutePath();
    EXPECT_EQ(folder, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(messaging().endpoint()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(Channel, ALaterLaunchForwardsAbsolutePathsThenArise) {
    const QString dir = guitest::scratch("launch");
    for (const char* name : {"a.cbz", "b.epub"}) {
        QFile f(QDir(dir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Window w;
    QSignalSpy spy(&messaging(), &gui::QApplicationMessaging::messageFromOtherInstance);
    ASSERT_EQ(launch(dir, {"a.cbz", "b.epub"}), 0);
    const QString a = QDir(dir).filePath("a.cbz"), b = QDir(dir).filePath("b.epub");
    EXPECT_EQ(received(spy, 3), (QStringList{a, b, "ARISE"}));
    EXPECT_EQ(w.sources(), (QStringList{a, b}));

    // Without arguments only the wake-up word comes; the list stays as it is.
    spy.clear();
    ASSERT_EQ(launch(dir, {}), 0);
    EXPECT_EQ(received(spy, 1), QStringList{"ARISE"});
    EXPECT_EQ(w.sources(), (QStringList{a, b}));
}

TEST(Channel, LongMessagesArriveWholeAndOversizedOnesNotAtAll) {
    Window w;
    QSignalSpy spy(&messaging(), &gui::QApplicationMessaging::messageFromOtherInstance);
    const QString longPath = "/" + QString(20000, 'x');
    const QString oversized = "/" + QString(gui::QApplicationMessaging::kMaxMessageBytes + 10, 'y');
    ASSERT_EQ(launch(guitest::scratch("long"), {longPath, oversized}), 0);
    const QStringList got = received(spy, 2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].size(), longPath.size());
    EXPECT_EQ(got[0], longPath);
    EXPECT_EQ(got[1], "ARISE");
}

// Connects to the endpoint as user `uid` in a child process and writes `text`.
// Returns the child's status: 0 delivered, 1 could not connect.
int sendAsOtherUser(const QString& endpoint, uid_t uid, const QByteArray& text) {
    const QByteArray path = QFile::encodeName(endpoint);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
        if (::write(fd, text.constData(), text.size()) != text.size()) ::_exit(2);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    // The window must keep answering while the child talks to it.
    while (::waitpid(pid, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Channel, AnotherUserCannotDeliverAMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Window w;
    QSignalSpy spy(&messaging(), &gui::QApplicationMessaging::messageFromOtherInstance);
    const uid_t nobody = 65534;
    // The folder keeps other users out.
    EXPECT_EQ(sendAsOtherUser(messaging().endpoint(), nobody, "/etc"), 1);

    // Even with the folder and the endpoint opened up, a connection from another user is
    // dropped by its peer's uid.
    const QString runtime = QFileInfo(messaging().endpoint()).absolutePath();
    const QByteArray folder = QFile::encodeName(runtime);
    const QByteArray above =
        QFile::encodeName(QFileInfo(runtime).absolutePath());  // this process's test folder
    const QByteArray endpoint = QFile::encodeName(messaging().endpoint());
    struct stat aboveMode {};
    ASSERT_EQ(::stat(above.constData(), &aboveMode), 0);
    ASSERT_EQ(::chmod(above.constData(), 0711), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0711), 0);
    ASSERT_EQ(::chmod(endpoint.constData(), 0777), 0);
    const int status = sendAsOtherUser(messaging().endpoint(), nobody, "/etc");
    ::chmod(folder.constData(), 0700);
    ::chmod(endpoint.constData(), 0700);
    ::chmod(above.constData(), aboveMode.st_mode & 07777);
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 5; ++i) spy.wait(100);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(w.sources().isEmpty());
}

// Connects to a local endpoint; true when something listens there.
bool answers(const QString& endpoint) {
    const QByteArray path = QFile::encodeName(endpoint);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST(Channel, AStaleEndpointIsReplacedByTheNextFirstInstance) {
    // A crashed window leaves its endpoint behind: a socket file nobody listens on.
    const QString runtime = guitest::scratch("stale-runtime");
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString endpoint = runtime + "/folio-forge";
    {
        const QByteArray path = QFile::encodeName(endpoint);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_FALSE(answers(endpoint));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", guitest::scratch("stale-config"));
    env.insert("TMPDIR", guitest::scratch("stale-tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(FF_FOLIO_FORGE, {});
    ASSERT_TRUE(first.waitForStarted());
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        QTest::qWait(50);
        listening = answers(endpoint);
    }
    EXPECT_TRUE(listening);

    // A later launch finds the window and ends at once instead of opening a second one.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(FF_FOLIO_FORGE, {"x"});
    EXPECT_TRUE(second.waitForFinished(2000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    if (second.state() != QProcess::NotRunning) second.kill();
    first.terminate();
    if (!first.waitForFinished(3000)) first.kill();
    first.waitForFinished();
}

TEST(Channel, PeerUidOfALocalConnection) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(platform::peerUserId(fds[0]), static_cast<long long>(::geteuid()));
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(platform::peerUserId(-1), -1);
}

TEST(Channel, APublicRuntimeFolderIsNotUsed) {
    const QString open = guitest::scratch("public-runtime");
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::WriteOther);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", open.toUtf8());
    const QString folder = gui::channelFolder();
    qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_NE(folder, open);
    ASSERT_FALSE(folder.isEmpty());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace

namespace {

// Opens `count` connections to the endpoint and keeps them open without writing, as a
// burst of launches that hang would; returns their descriptors.
std::vector<int> holdConnections(const QString& endpoint, int count) {
    const QByteArray path = QFile::encodeName(endpoint);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fds.push_back(fd);
    }
    return fds;
}

// A burst of connections that would use up the window's open files is dropped beyond
// what the window holds at once, and the window listens on: the next launch is handed
// to it instead of opening a second window.
constexpr rlim_t kOpenFiles = 64;

TEST(Channel, ABurstOfConnectionsLeavesTheWindowListening) {
    const QString runtime = guitest::scratch("burst-runtime");
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString endpoint = runtime + "/folio-forge";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", guitest::scratch("burst-config"));
    env.insert("TMPDIR", guitest::scratch("burst-tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    // Few open files, as on a desktop that has most of its 1024 in use: the burst below
    // is many times more.
    first.setChildProcessModifier([] {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = kOpenFiles;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    first.start(FF_FOLIO_FORGE, {});
    ASSERT_TRUE(first.waitForStarted());
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
        QTest::qWait(50);
        listening = answers(endpoint);
    }
    ASSERT_TRUE(listening);

    for (int round = 0; round < 3; ++round) {
        std::vector<int> held = holdConnections(endpoint, 4 * kOpenFiles);
        QTest::qWait(300);
        for (int fd : held) ::close(fd);
    }
    // Listening again (at once, or once the window could open a file again).
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        QTest::qWait(50);
        back = answers(endpoint);
    }
    EXPECT_TRUE(back) << "the window stopped listening for good";

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(FF_FOLIO_FORGE, {"x"});
    EXPECT_TRUE(second.waitForFinished(3000)) << "the later launch opened a window of its own";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    if (second.state() != QProcess::NotRunning) second.kill();
    second.waitForFinished();
    EXPECT_EQ(first.state(), QProcess::Running) << "the window still runs";
    first.terminate();
    if (!first.waitForFinished(3000)) first.kill();
    first.waitForFinished();
}

}  // namespace
