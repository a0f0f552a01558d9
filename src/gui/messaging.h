#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <deque>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace gui {

// The folder that holds the single-instance endpoint: XDG_RUNTIME_DIR when it is a
// folder of this user that nobody else may enter, else a private folder of this user
// in the system temporary directory (created with mode 0700). Empty when neither can
// be had; the program then runs without the channel.
QString channelFolder();

// A Qt application that also owns the local single-instance channel. The first
// instance listens; every later launch forwards its arguments and ends.
class QApplicationMessaging : public QApplication {
    Q_OBJECT
public:
    QApplicationMessaging(int& argc, char** argv);
    ~QApplicationMessaging() override;

    bool isRunning() const { return _locked; }
    void sendMessage(const QString& text);
    // The full path of the channel's endpoint (empty without a private folder).
    const QString& endpoint() const { return _endpoint; }
    bool listening() const;

    // Messages larger than this are dropped whole rather than cut short.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;
    // Connections held at once; more are dropped at once, so that a burst of them can
    // never use up the open files the window needs.
    static constexpr size_t kMaxConnections = 32;

signals:
    void messageFromOtherInstance(const QByteArray& message);

public slots:
    void handleMessage();

protected:
    bool event(QEvent* e) override;

private:
    void listen();
    void keepListening();

    struct Incoming {
        QLocalSocket* socket = nullptr;
        QByteArray data;
        bool finished = false;
    };
    void finish(QLocalSocket* socket, bool keep);
    void deliverFinished();

    QString _key;
    QString _endpoint;
    int _timeout = 1000;
    bool _locked = false;
    QLocalServer* _server = nullptr;
    QTimer* _watch = nullptr;
    // Connections in arrival order: messages are handed on in that order even when a
    // later sender finishes first.
    std::deque<Incoming> _incoming;
};

}  // namespace gui
