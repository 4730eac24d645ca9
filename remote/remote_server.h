#pragma once
// The phone remote's server: the page, the pairing and the commands over HTTP on one
// address and port, and the show's state pushed to each paired phone over a WebSocket.
//
// The network side runs on a thread of its own (server_worker.h), so the window's
// thread does no network work whatever comes in. A command that passed every check
// (remote_core.h) comes to the window's thread as a queued call and is handed to
// `Hooks::run` there, inside the event loop, like a key press; its answer and the
// show's state go back the same way. Stopping it closes the port and forgets every
// pairing; a stopped server holds no socket and no thread.

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "remote/remote_core.h"
#include "remote/server_worker.h"

class QThread;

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
        // Too many wrong PINs came from the network: Pin() is a new one to show.
        std::function<void()> pinChanged;
    };

    explicit RemoteServer(Hooks hooks, RandomBytes random = SystemRandomBytes, ServerLimits limits = {});
    ~RemoteServer() override;

    // Listens on `address` at `port` with a new PIN. False, with the reason in `error`,
    // when the port cannot be had (taken) or there is no random source; nothing listens
    // then.
    bool Start(const QHostAddress& address, quint16 port, QString& error);
    void Stop();
    bool Listening() const { return worker_ != nullptr; }

    // "address:port" as the box shows it, and the address the phone opens.
    QString ShownHost() const { return shownHost_; }
    QString Url() const { return "http://" + shownHost_ + "/"; }
    QString Pin() const { return QString::fromStdString(pin_); }
    std::size_t Phones() const { return std::size_t(counts_->phones.load()); }
    int LiveSockets() const { return counts_->live.load(); }

    // The show may have changed: its state goes to every phone when it differs from
    // what was sent last.
    void Publish();

private:
    void Run(const Job& job);
    void Answer(std::uint64_t connection, int status, const QByteArray& body);

    Hooks hooks_;
    RandomBytes random_;
    ServerLimits limits_;
    std::shared_ptr<ServerCounts> counts_ = std::make_shared<ServerCounts>();
    QThread* thread_ = nullptr;
    ServerWorker* worker_ = nullptr; // lives on thread_
    std::uint64_t generation_ = 0; // of the worker started last
    QString shownHost_;
    std::string pin_;
};

// The address the remote shows and listens on: the first private IPv4 address (10/8,
// 172.16/12, 192.168/16) of an interface that is up, else the first other IPv4 address of
// such an interface that is not loopback; null when there is none.
QHostAddress LocalNetworkAddress();

// `text` as a QR code: black modules on white with a quiet zone, `scale` pixels a module.
// Empty when it cannot be encoded.
QImage QrCode(const QByteArray& text, int scale);

} // namespace lyrimo::remote
