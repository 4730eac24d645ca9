#pragma once
// The phone remote's server: the page, the pairing and the commands over HTTP on one
// address and port, and the show's state pushed to each paired phone over a WebSocket.
//
// It lives on the window's thread: a command that passed every check (remote_core.h)
// is handed to `Hooks::run` there, inside the event loop, like a key press. Stopping it
// closes the port and forgets every pairing; a stopped server holds no socket.

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "remote/remote_core.h"

class QTcpSocket;
class QWebSocket;
class QHttpServerRequest;

namespace lyrimo::remote {

class RemoteServer final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<ShowSizes()> sizes;
        // Runs a checked command; returns the answer's JSON body ("{}" when it has none)
        // or, for a command the show cannot take now, an empty array.
        std::function<QByteArray(const Command&)> run;
        std::function<QByteArray()> state; // the show as a JSON object
    };

    explicit RemoteServer(Hooks hooks, RandomBytes random = SystemRandomBytes);
    ~RemoteServer() override;

    // Listens on `address` at `port` with a new PIN. False, with the reason in `error`,
    // when the port cannot be had (taken) or there is no random source; nothing listens
    // then.
    bool Start(const QHostAddress& address, quint16 port, QString& error);
    void Stop();
    bool Listening() const { return http_ != nullptr; }

    // "address:port" as the box shows it, and the address the phone opens.
    QString ShownHost() const { return shownHost_; }
    QString Url() const { return "http://" + shownHost_ + "/"; }
    QString Pin() const { return QString::fromStdString(pin_); }
    std::size_t Phones() const { return sessions_.Count(); }
    int LiveSockets() const { return int(live_.size()); }

    // The show may have changed: its state goes to every phone when it differs from
    // what was sent last.
    void Publish();

private:
    class Http;
    friend class Http;
    void Handle(const QHttpServerRequest& request, QTcpSocket* socket);
    void Answer(const QHttpServerRequest& request, QTcpSocket* socket, int status, const QByteArray& type,
                const QByteArray& body, const QByteArray& cookie = {});
    bool CheckUpgrade(const QHttpServerRequest& request) const;
    void TakeWebSockets();
    bool SessionOf(const QByteArray& cookieHeader) const;

    Hooks hooks_;
    RandomBytes random_;
    std::unique_ptr<Http> http_;
    QString shownHost_;
    std::string pin_;
    PairingLock lock_;
    Sessions sessions_;
    struct Live {
        std::unique_ptr<QWebSocket> socket;
        std::string token;
    };
    std::vector<Live> live_;
    QByteArray lastState_;
};

// The address the remote shows and listens on: the first private IPv4 address (10/8,
// 172.16/12, 192.168/16) of an interface that is up, else the first other IPv4 address of
// such an interface that is not loopback; null when there is none.
QHostAddress LocalNetworkAddress();

// `text` as a QR code: black modules on white with a quiet zone, `scale` pixels a module.
// Empty when it cannot be encoded.
QImage QrCode(const QByteArray& text, int scale);

} // namespace lyrimo::remote
