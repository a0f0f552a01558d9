#include "gui/messaging.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "gui/branding.h"

namespace gui {

namespace {

// A folder owned by this user that nobody else can read, write or enter.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

QString channelFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) return runtime;
    const QString fallback = QDir::tempPath() + "/" + branding::APP_ID + "-" + QString::number(::geteuid());
    // mkdir fails on an existing name; whatever is there must then pass the same test.
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    return isPrivateFolder(fallback) ? fallback : QString();
}

long long peerUid(qintptr descriptor) {
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(static_cast<int>(descriptor), &uid, &gid) != 0) return -1;
    return uid;
#endif
}

QApplicationMessaging::QApplicationMessaging(int& argc, char** argv)
    : QApplication(argc, argv), _key(branding::APP_ID) {
    const QString folder = channelFolder();
    if (folder.isEmpty()) return;
    _endpoint = folder + "/" + _key;

    QLocalSocket probe;
    probe.connectToServer(_endpoint, QIODevice::WriteOnly);
    if (probe.waitForConnected(_timeout)) {
        _locked = true;
        probe.disconnectFromServer();
        return;
    }
    probe.abort();

    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &QApplicationMessaging::handleMessage);
    // Nobody answered, so an endpoint left here is a crashed instance's; the folder is
    // this user's own, so nothing else can be removed.
    QLocalServer::removeServer(_endpoint);
    _server->listen(_endpoint);
}

QApplicationMessaging::~QApplicationMessaging() {
    if (_server) _server->close();
}

bool QApplicationMessaging::listening() const {
    return _server && _server->isListening();
}

void QApplicationMessaging::sendMessage(const QString& text) {
    if (_endpoint.isEmpty()) return;
    QLocalSocket socket;
    socket.connectToServer(_endpoint, QIODevice::WriteOnly);
    if (!socket.waitForConnected(_timeout)) return;
    socket.write(text.toUtf8());
    socket.waitForBytesWritten(_timeout);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(_timeout);
}

void QApplicationMessaging::handleMessage() {
    while (_server && _server->hasPendingConnections()) {
        QLocalSocket* socket = _server->nextPendingConnection();
        if (!socket) break;
        if (peerUid(socket->socketDescriptor()) != static_cast<long long>(::geteuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _incoming.push_back({socket, {}, false});
        // Read as the bytes come, never waiting on the GUI thread; the message is
        // complete when the sender closes.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            for (auto& in : _incoming) {
                if (in.socket != socket || in.finished) continue;
                in.data += socket->readAll();
                if (in.data.size() > kMaxMessageBytes) finish(socket, false);
                return;
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket, true); });
        // A sender that has not finished within the bound is dropped, never cut short.
        QTimer::singleShot(_timeout, socket, [this, socket] { finish(socket, false); });
        if (socket->bytesAvailable() > 0) emit socket->readyRead();
        if (socket->state() == QLocalSocket::UnconnectedState) finish(socket, true);
    }
}

void QApplicationMessaging::finish(QLocalSocket* socket, bool keep) {
    for (auto& in : _incoming) {
        if (in.socket != socket || in.finished) continue;
        in.finished = true;
        if (keep) {
            in.data += socket->readAll();
            if (in.data.size() > kMaxMessageBytes) keep = false;
        }
        if (!keep) in.data.clear();
        socket->disconnect(this);
        socket->abort();
        break;
    }
    deliverFinished();
}

void QApplicationMessaging::deliverFinished() {
    while (!_incoming.empty() && _incoming.front().finished) {
        Incoming in = std::move(_incoming.front());
        _incoming.pop_front();
        in.socket->deleteLater();
        if (!in.data.isEmpty()) emit messageFromOtherInstance(in.data);
    }
}

bool QApplicationMessaging::event(QEvent* e) {
    if (e->type() == QEvent::FileOpen) {
        emit messageFromOtherInstance(static_cast<QFileOpenEvent*>(e)->file().toUtf8());
        return true;
    }
    return QApplication::event(e);
}

}  // namespace gui
