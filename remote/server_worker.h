#pragma once
// The remote's network side, on a thread of its own (remote_server.h starts it): it
// accepts connections, reads each request within its limits (http_reader.h), checks it
// (remote_core.h), serves the page, pairs phones and keeps the live sockets. What only
// the show can answer (a command, the state) goes to the window's thread as a `Job`
// through `post`, and its answer comes back through `Deliver`; the connection waits
// meanwhile, reading nothing more.
//
// Every connection is bounded: at most `readBuffer` bytes held, a whole request within
// `requestMs` of its first byte, closed after `idleMs` with nothing to do, at most
// `maxConnections` at once and `maxPerAddress` from one address (the rest closed as
// they come). Whatever a peer sends, the worker holds at most about
// maxConnections x (readBuffer + maxPending) bytes.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "remote/http_reader.h"
#include "remote/pin_guard.h"
#include "remote/remote_core.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace lyrimo::remote {

struct ServerLimits {
    HttpLimits http{8192, kMaxBody}; // the checks refuse a longer body too
    qint64 readBuffer = 16384;   // bytes a connection holds unread at most
    qint64 maxPending = 65536;   // answer bytes not yet sent before a connection stops reading
    int requestMs = 10000;       // a whole request, from its first byte
    int idleMs = 15000;          // a connection with no request under way
    int answerMs = 10000;        // the show's answer to a command or a state
    int maxConnections = 32;
    int maxPerAddress = 8;
    std::size_t maxLiveSockets = 8;
};

// What the worker asks of the show.
struct Job {
    enum class Kind { Command, State, Live } kind = Kind::State;
    std::uint64_t connection = 0;
    QByteArray body; // a command's body
};

// What the window learns without asking: how many phones and live sockets there are.
struct ServerCounts {
    std::atomic<int> phones{0};
    std::atomic<int> live{0};
};

class ServerWorker final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        ServerLimits limits;
        RandomBytes random;
        std::string shownHost; // "address:port" once listening
        std::string pin;
        QByteArray page, script, style;
        std::function<void(Job)> post;                   // to the window's thread
        std::function<void(std::string)> pinChanged;     // to the window's thread
        std::shared_ptr<ServerCounts> counts;
    };

    explicit ServerWorker(Setup setup);
    ~ServerWorker() override;

    // Each of these runs on the worker's thread.
    bool Listen(const QString& address, quint16 port, QString& error, quint16& bound);
    void SetShownHost(std::string host) { s_.shownHost = std::move(host); }
    // The show's answer to `Job::connection`: a status and a JSON body (for a Live
    // job, the state to send first).
    void Deliver(std::uint64_t connection, int status, const QByteArray& body);
    // The show's state for every live socket, sent when it differs from the last.
    void Push(const QByteArray& state);

private:
    struct Conn;
    void Accept(qintptr descriptor);
    void Readable(std::uint64_t id);
    void ReadLive(Conn& c);
    void Serve(Conn& c, const HttpRequest& request);
    void Pair(Conn& c, const HttpRequest& request);
    void Ask(Conn& c, Job::Kind kind, const QByteArray& body);
    void BecomeLive(Conn& c, const HttpRequest& request);
    void Respond(Conn& c, int status, const QByteArray& type, const QByteArray& body, const QByteArray& cookie = {});
    void Refuse(Conn& c, int status); // answers, then closes
    void Expired(std::uint64_t id);
    void Arm(Conn& c, int ms);
    void Finish(Conn& c);  // closes once the answer is sent
    void Drop(std::uint64_t id);
    void Count();

    Setup s_;
    QTcpServer* server_ = nullptr;
    PinGuard guard_;
    Sessions sessions_;
    std::map<std::uint64_t, std::unique_ptr<Conn>> conns_;
    std::map<QString, int> perAddress_;
    std::uint64_t nextId_ = 1;
    QByteArray lastState_;
};

} // namespace lyrimo::remote
