#include "remote/server_worker.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

#include "remote/web_socket.h"

namespace lyrimo::remote {

namespace {

// Hands each accepted descriptor to the worker before Qt makes anything of it, so
// that a connection over the limits costs no socket object.
class Listener final : public QTcpServer {
public:
    explicit Listener(std::function<void(qintptr)> accept, QObject* parent)
        : QTcpServer(parent), accept_(std::move(accept)) {}

protected:
    void incomingConnection(qintptr descriptor) override { accept_(descriptor); }

private:
    std::function<void(qintptr)> accept_;
};

const char* Reason(int status) {
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

QByteArray Error(std::string_view why) { return QByteArray::fromStdString(ErrorJson(why)); }

QByteArray Bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

// What the checks of remote_core.h see of a request.
Request Describe(const HttpRequest& http, const Sessions& sessions, bool webSocket) {
    Request r;
    r.method = http.method == "GET" ? Method::Get : http.method == "POST" ? Method::Post : Method::Other;
    r.path = std::string(http.Path());
    r.host = std::string(http.Header("Host").value_or(""));
    if (const auto origin = http.Header("Origin")) r.origin = std::string(*origin);
    r.commandHeader = http.Header(kCommandHeader).has_value();
    r.bodySize = http.body.size();
    const std::string token = SessionFromCookie(http.Header("Cookie").value_or(""));
    r.session = !token.empty() && sessions.Valid(token);
    r.webSocket = webSocket;
    return r;
}

} // namespace

struct ServerWorker::Conn {
    enum class Phase {
        Reading, // reading a request
        Waiting, // the show is answering; nothing more is read
        Closing, // the last answer is going out
        Live,    // a WebSocket
    };
    std::uint64_t id = 0;
    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr;
    QString address;
    std::string in; // received and not yet taken
    HttpReader reader;
    Phase phase = Phase::Reading;
    bool idle = true;       // no request under way: the timer is the idle one
    bool keepAlive = true;  // of the request being answered
    bool http10 = false;    // it came as HTTP/1.0, which keeps a connection only when told
    bool lingering = false; // closing: what still comes is read and thrown away
    qint64 thrownAway = 0;

    explicit Conn(const HttpLimits& limits) : reader(limits) {}
};

ServerWorker::ServerWorker(Setup setup) : s_(std::move(setup)) {}

ServerWorker::~ServerWorker() {
    for (auto& [id, c] : conns_) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket; // its timer with it
    }
    conns_.clear();
    if (s_.counts) {
        s_.counts->phones = 0;
        s_.counts->live = 0;
    }
}

bool ServerWorker::Listen(const QString& address, quint16 port, QString& error, quint16& bound) {
    server_ = new Listener([this](qintptr d) { Accept(d); }, this);
    server_->setMaxPendingConnections(s_.limits.maxConnections);
    // Out of descriptors, the kernel keeps offering the same connection: pause instead
    // of spinning, and take connections again a moment later.
    connect(server_, &QTcpServer::acceptError, this, [this] {
        server_->pauseAccepting();
        QTimer::singleShot(200, server_, [this] { server_->resumeAccepting(); });
    });
    if (!server_->listen(QHostAddress(address), port)) {
        error = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    bound = server_->serverPort();
    return true;
}

void ServerWorker::Accept(qintptr descriptor) {
    if (int(conns_.size()) >= s_.limits.maxConnections) {
        ::close(int(descriptor)); // refused at once
        return;
    }
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    const QString address = socket->peerAddress().toString();
    if (perAddress_[address] >= s_.limits.maxPerAddress) {
        socket->abort();
        delete socket;
        return;
    }
    ++perAddress_[address];
    socket->setReadBufferSize(s_.limits.readBuffer);
    auto c = std::make_unique<Conn>(s_.limits.http);
    c->id = nextId_++;
    c->socket = socket;
    c->address = address;
    c->timer = new QTimer(socket);
    c->timer->setSingleShot(true);
    const std::uint64_t id = c->id;
    connect(c->timer, &QTimer::timeout, this, [this, id] { Expired(id); });
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Readable(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { Readable(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Drop(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { Drop(id); });
    Conn& conn = *c;
    conns_.emplace(id, std::move(c));
    Arm(conn, s_.limits.requestMs); // a new connection has that long to send its request
    conn.idle = false;
}

void ServerWorker::Arm(Conn& c, int ms) { c.timer->start(ms); }

void ServerWorker::Expired(std::uint64_t id) {
    const auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (c.phase == Conn::Phase::Reading && !c.idle && c.reader.Begun()) {
        Refuse(c, 408);
    } else if (c.phase == Conn::Phase::Waiting) {
        c.phase = Conn::Phase::Reading; // the show never answered: the answer is dropped
        Refuse(c, 503);
    } else {
        Drop(id);
    }
}

void ServerWorker::Readable(std::uint64_t id) {
    const auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    QTcpSocket* socket = c.socket;
    if (c.lingering) {
        // Closing after a refusal: a little of what still comes is read and dropped,
        // so the answer is not lost to a reset; then the connection goes.
        c.thrownAway += socket->skip(socket->bytesAvailable());
        if (c.thrownAway > s_.limits.maxPending) Drop(id);
        return;
    }
    if (c.phase == Conn::Phase::Closing) {
        Finish(c);
        return;
    }
    if (c.phase == Conn::Phase::Waiting) return;
    for (;;) {
        // A peer that does not take its answers is not read from until it does.
        if (socket->bytesToWrite() > s_.limits.maxPending) return;
        const qint64 room = s_.limits.readBuffer - qint64(c.in.size());
        const bool more = room > 0 && socket->bytesAvailable() > 0;
        if (more) {
            const QByteArray got = socket->read(room);
            c.in.append(got.constData(), std::size_t(got.size()));
        }
        if (c.phase == Conn::Phase::Live) {
            ReadLive(c);
            if (!conns_.count(id) || c.phase != Conn::Phase::Live || !more) return;
            continue;
        }
        if (c.phase != Conn::Phase::Reading) return;
        const HttpReader::State state = c.reader.Read(c.in);
        if (state == HttpReader::State::Failed) return Refuse(c, c.reader.Status());
        if (state == HttpReader::State::NeedMore) {
            if (c.idle && c.reader.Begun()) {
                c.idle = false;
                Arm(c, s_.limits.requestMs);
            }
            if (!more) return;
            continue;
        }
        std::size_t consumed = 0;
        const HttpRequest request = c.reader.Take(consumed);
        c.in.erase(0, consumed);
        c.keepAlive = request.KeepAlive();
        c.http10 = request.minorVersion == 0;
        Serve(c, request);
        if (!conns_.count(id)) return;
    }
}

void ServerWorker::Serve(Conn& c, const HttpRequest& request) {
    const Upgrade upgrade = ClassifyUpgrade(request);
    if (upgrade == Upgrade::Malformed) return Refuse(c, 400);
    const Verdict v = CheckRequest(Describe(request, sessions_, upgrade == Upgrade::Valid), s_.shownHost);
    if (v.status != 200) {
        // A refused upgrade leaves the connection unusable to its client: it is closed.
        if (upgrade == Upgrade::Valid) c.keepAlive = false;
        Respond(c, v.status, "application/json", Error(v.status == 401 ? "not paired" : "refused"));
        return;
    }
    switch (v.route) {
    case Route::Page: return Respond(c, 200, "text/html; charset=utf-8", s_.page);
    case Route::Script: return Respond(c, 200, "text/javascript; charset=utf-8", s_.script);
    case Route::Style: return Respond(c, 200, "text/css; charset=utf-8", s_.style);
    case Route::Pair: return Pair(c, request);
    case Route::State: return Ask(c, Job::Kind::State, {});
    case Route::Command: return Ask(c, Job::Kind::Command, Bytes(request.body));
    case Route::WebSocket:
        if (upgrade != Upgrade::Valid) return Refuse(c, 400);
        return BecomeLive(c, request);
    }
}

void ServerWorker::Pair(Conn& c, const HttpRequest& request) {
    const auto now = PinGuard::Clock::now();
    const std::string address = c.address.toStdString();
    if (!guard_.Open(address, now)) {
        Respond(c, 429, "application/json",
                "{\"error\":\"locked\",\"seconds\":" +
                    QByteArray::number(qlonglong(guard_.LockedFor(address, now).count())) + "}");
        return;
    }
    const auto typed = ParsePin(request.body);
    if (!typed) return Respond(c, 400, "application/json", Error("malformed"));
    if (!SameSecret(*typed, s_.pin)) {
        if (guard_.Wrong(address, now)) {
            // Too many wrong PINs from everywhere: a new PIN, shown on the laptop.
            if (auto pin = NewPin(s_.random)) {
                s_.pin = *pin;
                if (s_.pinChanged) s_.pinChanged(*pin);
            }
        }
        return Respond(c, 403, "application/json", Error("wrong PIN"));
    }
    guard_.Right(address);
    const auto token = sessions_.Add(s_.random);
    if (!token) return Respond(c, 403, "application/json", Error("four phones are paired already"));
    Count();
    Respond(c, 200, "application/json", "{}", QByteArray::fromStdString(SessionCookie(*token)));
}

void ServerWorker::Ask(Conn& c, Job::Kind kind, const QByteArray& body) {
    c.phase = Conn::Phase::Waiting;
    Arm(c, s_.limits.answerMs);
    s_.post(Job{kind, c.id, body});
}

void ServerWorker::Deliver(std::uint64_t connection, int status, const QByteArray& body) {
    const auto it = conns_.find(connection);
    if (it == conns_.end()) return; // gone
    Conn& c = *it->second;
    if (c.phase == Conn::Phase::Live) {
        // The state a new live socket starts from.
        if (status == 200) c.socket->write(Bytes(ServerFrame(Opcode::Text, body.toStdString())));
        return;
    }
    if (c.phase != Conn::Phase::Waiting) return; // timed out meanwhile
    c.phase = Conn::Phase::Reading;
    Respond(c, status, "application/json", body);
    if (conns_.count(connection)) Readable(connection); // a request that came meanwhile
}

void ServerWorker::Respond(Conn& c, int status, const QByteArray& type, const QByteArray& body,
                           const QByteArray& cookie) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "Referrer-Policy: no-referrer\r\n";
    head += "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self' "
            "ws://" + Bytes(s_.shownHost) + "; img-src 'self' data:; form-action 'none'; frame-ancestors 'none'; "
            "base-uri 'none'\r\n";
    if (!cookie.isEmpty()) head += "Set-Cookie: " + cookie + "\r\n";
    if (!c.keepAlive)
        head += "Connection: close\r\n";
    else if (c.http10)
        head += "Connection: keep-alive\r\n";
    c.socket->write(head + "\r\n" + body);
    if (!c.keepAlive) {
        c.phase = Conn::Phase::Closing;
        Finish(c);
        return;
    }
    c.idle = true;
    Arm(c, s_.limits.idleMs);
}

void ServerWorker::Refuse(Conn& c, int status) {
    c.keepAlive = false;
    Respond(c, status, "application/json", Error("refused"));
}

void ServerWorker::Finish(Conn& c) {
    // Once the answer has left, the sending side is shut and what the peer still sends
    // is read and dropped for a moment, then the connection goes.
    if (c.socket->bytesToWrite() > 0) {
        Arm(c, s_.limits.requestMs);
        return;
    }
    if (!c.lingering) {
        c.lingering = true;
        c.socket->flush();
        ::shutdown(int(c.socket->socketDescriptor()), SHUT_WR);
        Arm(c, 1000);
    }
    Readable(c.id);
}

void ServerWorker::Drop(std::uint64_t id) {
    const auto it = conns_.find(id);
    if (it == conns_.end()) return;
    std::unique_ptr<Conn> c = std::move(it->second);
    conns_.erase(it);
    if (--perAddress_[c->address] <= 0) perAddress_.erase(c->address);
    c->socket->disconnect(this);
    c->timer->stop();
    c->socket->abort();
    c->socket->deleteLater(); // it may be the sender of the signal that came here
    Count();
}

void ServerWorker::Count() {
    if (!s_.counts) return;
    s_.counts->phones = int(sessions_.Count());
    int live = 0;
    for (const auto& [id, c] : conns_) live += c->phase == Conn::Phase::Live;
    s_.counts->live = live;
}

void ServerWorker::BecomeLive(Conn& c, const HttpRequest& request) {
    // A phone that reloads opens a socket before its old one has gone: at the limit,
    // the oldest live socket (the lowest id) makes room.
    std::size_t live = 0;
    std::uint64_t oldest = 0;
    for (const auto& [id, other] : conns_) {
        if (other->phase != Conn::Phase::Live) continue;
        if (live++ == 0) oldest = id;
    }
    if (live >= s_.limits.maxLiveSockets) Drop(oldest);

    const QByteArray key = Bytes(*request.Header("Sec-WebSocket-Key")) + Bytes(kWebSocketGuid);
    const QByteArray accept = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toBase64();
    c.socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
    c.phase = Conn::Phase::Live;
    c.timer->stop();
    Count();
    s_.post(Job{Job::Kind::Live, c.id, {}});
}

void ServerWorker::ReadLive(Conn& c) {
    for (;;) {
        const ClientFrame f = ReadClientFrame(c.in, std::size_t(s_.limits.http.maxBody));
        if (f.state == ClientFrame::State::NeedMore) return;
        if (f.state == ClientFrame::State::Failed) {
            c.socket->write(Bytes(CloseFrame(f.closeCode)));
            c.phase = Conn::Phase::Closing;
            return Finish(c);
        }
        c.in.erase(0, f.consumed);
        if (f.opcode == Opcode::Close) {
            c.socket->write(Bytes(CloseFrame(1000)));
            c.phase = Conn::Phase::Closing;
            return Finish(c);
        }
        if (f.opcode == Opcode::Ping) c.socket->write(Bytes(ServerFrame(Opcode::Pong, f.payload)));
        // Anything else the page might send is passed over.
    }
}

void ServerWorker::Push(const QByteArray& state) {
    if (state == lastState_) return;
    lastState_ = state;
    const QByteArray frame = Bytes(ServerFrame(Opcode::Text, std::string_view(state.constData(), std::size_t(state.size()))));
    std::vector<std::uint64_t> stalled;
    for (auto& [id, c] : conns_) {
        if (c->phase != Conn::Phase::Live) continue;
        // A phone that stopped reading is let go rather than queued for.
        if (c->socket->bytesToWrite() > s_.limits.maxPending)
            stalled.push_back(id);
        else
            c->socket->write(frame);
    }
    for (const std::uint64_t id : stalled) Drop(id);
}

} // namespace lyrimo::remote
