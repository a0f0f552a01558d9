#include "gui/messaging.h"

#include <QDir>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "gui/core/branding.h"
#include "platform/session.h"

namespace gui {

QString channelFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (platform::isPrivateFolder(QFile::encodeName(runtime).toStdString())) return runtime;
    const QString fallback = QDir::tempPath() + "/" + QString::fromStdString(branding::APP_ID) + "-" +
                             QString::number(platform::currentUserId());
    return platform::makePrivateFolder(QFile::encodeName(fallback).toStdString()) ? fallback : QString();
}

QApplicationMessaging::QApplicationMessaging(int& argc, char** argv)
    : QApplication(argc, argv), _key(QString::fromStdString(branding::APP_ID)) {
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

    // Nobody answered, so an endpoint left here is a crashed instance's; the folder is
    // this user's own, so nothing else can be removed.
    listen();
    // A server whose accepting failed (no file left to open) has stopped listening for
    // good: it is made anew as soon as it can be.
    _watch = new QTimer(this);
    _watch->setInterval(_timeout);
    connect(_watch, &QTimer::timeout, this, &QApplicationMessaging::keepListening);
    _watch->start();
}

void QApplicationMessaging::listen() {
    delete _server;
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &QApplicationMessaging::handleMessage);
    QLocalServer::removeServer(_endpoint);
    _server->listen(_endpoint);
}

void QApplicationMessaging::keepListening() {
    if (!_server || _server->isListening()) return;
    // Another window that started in the meantime keeps the channel.
    QLocalSocket probe;
    probe.connectToServer(_endpoint, QIODevice::WriteOnly);
    if (probe.waitForConnected(0) || probe.state() == QLocalSocket::ConnectingState) {
        probe.abort();
        return;
    }
    probe.abort();
    listen();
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
        // Another user's connection, or one more than the window holds at once, goes now.
        if (platform::peerUserId(socket->socketDescriptor()) != platform::currentUserId() ||
            _incoming.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection is the application's: a server made anew leaves it alone.
        socket->setParent(this);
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
