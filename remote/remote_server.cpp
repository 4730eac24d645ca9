#include "remote/remote_server.h"

#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <qrencode.h>

namespace lyrimo::remote {

namespace {

// At most this many live sockets at once (a phone that reloads its page opens another
// before the old one is gone).
constexpr std::size_t kMaxLiveSockets = 8;

QByteArray Header(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name, bool* present = nullptr) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            if (present) *present = true;
            return value;
        }
    if (present) *present = false;
    return {};
}

QByteArray Resource(const char* name) {
    QFile file(QString(":/remote/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Error(const char* why) { return "{\"error\":" + QByteArray::fromStdString(JsonString(why)) + "}"; }

} // namespace

// The HTTP side: every request that is not an upgrade comes to Handle.
class RemoteServer::Http final : public QAbstractHttpServer {
public:
    explicit Http(RemoteServer* owner) : owner_(owner) {}
    using QAbstractHttpServer::makeResponder;

protected:
    // An upgrade to a WebSocket that passes the checks is taken (true, nothing written:
    // the server then makes the socket and hands it to TakeWebSockets, which checks it
    // again); one that does not is refused (false: the connection is dropped).
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        if (IsUpgrade(request)) return owner_->CheckUpgrade(request);
        owner_->Handle(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    static bool IsUpgrade(const QHttpServerRequest& request) {
        return Header(request.headers(), "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    }

private:
    RemoteServer* owner_;
};

RemoteServer::RemoteServer(Hooks hooks, RandomBytes random) : hooks_(std::move(hooks)), random_(std::move(random)) {}

RemoteServer::~RemoteServer() { Stop(); }

bool RemoteServer::Start(const QHostAddress& address, quint16 port, QString& error) {
    Stop();
    const auto pin = NewPin(random_);
    if (!pin) {
        error = "the system's random source failed";
        return false;
    }
    auto http = std::make_unique<Http>(this);
    auto* tcp = new QTcpServer(http.get());
    if (!tcp->listen(address, port)) {
        error = tcp->errorString();
        return false; // `http` and its listener go, so nothing listens
    }
    http->bind(tcp);
    connect(http.get(), &QAbstractHttpServer::newWebSocketConnection, this, &RemoteServer::TakeWebSockets);
    http_ = std::move(http);
    pin_ = *pin;
    lock_ = PairingLock();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                              : address.toString();
    shownHost_ = host + ":" + QString::number(tcp->serverPort());
    return true;
}

void RemoteServer::Stop() {
    for (Live& live : live_) {
        live.socket->disconnect(this);
        live.socket->abort();
    }
    live_.clear();
    http_.reset(); // its listener and every connection it holds close with it
    sessions_.Clear();
    pin_.clear();
    shownHost_.clear();
    lastState_.clear();
}

bool RemoteServer::CheckUpgrade(const QHttpServerRequest& request) const {
    const auto headers = request.headers();
    Request r;
    r.path = request.url().path().toStdString();
    r.host = Header(headers, "Host").toStdString();
    bool hasOrigin = false;
    const QByteArray origin = Header(headers, "Origin", &hasOrigin);
    if (hasOrigin) r.origin = origin.toStdString();
    r.webSocket = true;
    r.session = SessionOf(Header(headers, "Cookie"));
    const Verdict v = CheckRequest(r, shownHost_.toStdString());
    return v.status == 200 && v.route == Route::WebSocket && live_.size() < kMaxLiveSockets;
}

bool RemoteServer::SessionOf(const QByteArray& cookieHeader) const {
    const std::string token = SessionFromCookie(cookieHeader.toStdString());
    return !token.empty() && sessions_.Valid(token);
}

void RemoteServer::Handle(const QHttpServerRequest& request, QTcpSocket* socket) {
    const auto headers = request.headers();
    Request r;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: r.method = Method::Get; break;
    case QHttpServerRequest::Method::Post: r.method = Method::Post; break;
    default: r.method = Method::Other; break;
    }
    r.path = request.url().path().toStdString();
    r.host = Header(headers, "Host").toStdString();
    bool hasOrigin = false;
    const QByteArray origin = Header(headers, "Origin", &hasOrigin);
    if (hasOrigin) r.origin = origin.toStdString();
    Header(headers, QByteArray(kCommandHeader.data(), qsizetype(kCommandHeader.size())), &r.commandHeader);
    r.bodySize = std::size_t(request.body().size());
    r.session = SessionOf(Header(headers, "Cookie"));

    const Verdict v = CheckRequest(r, shownHost_.toStdString());
    const QByteArray json = "application/json";
    if (v.status != 200) {
        Answer(request, socket, v.status, json, Error(v.status == 401 ? "not paired" : "refused"));
        return;
    }
    switch (v.route) {
    case Route::Page: Answer(request, socket, 200, "text/html; charset=utf-8", Resource("index.html")); return;
    case Route::Script: Answer(request, socket, 200, "text/javascript; charset=utf-8", Resource("remote.js")); return;
    case Route::Style: Answer(request, socket, 200, "text/css; charset=utf-8", Resource("remote.css")); return;
    case Route::State: Answer(request, socket, 200, json, hooks_.state()); return;
    case Route::Pair: {
        const auto now = PairingLock::Clock::now();
        if (!lock_.Open(now)) {
            Answer(request, socket, 429, json,
                   "{\"error\":\"locked\",\"seconds\":" + QByteArray::number(qlonglong(lock_.LockedFor(now).count())) +
                       "}");
            return;
        }
        const auto typed = ParsePin(request.body().toStdString());
        if (!typed) {
            Answer(request, socket, 400, json, Error("malformed"));
            return;
        }
        if (!SameSecret(*typed, pin_)) {
            lock_.Wrong(now);
            Answer(request, socket, 403, json, Error("wrong PIN"));
            return;
        }
        lock_.Right();
        const auto token = sessions_.Add(random_);
        if (!token) {
            Answer(request, socket, 403, json, Error("four phones are paired already"));
            return;
        }
        Answer(request, socket, 200, json, "{}", QByteArray::fromStdString(SessionCookie(*token)));
        return;
    }
    case Route::Command: {
        const Parsed parsed = ParseCommand(request.body().toStdString(), hooks_.sizes());
        if (!parsed.command) {
            Answer(request, socket, 400, json, Error(parsed.error.c_str()));
            return;
        }
        const QByteArray answer = hooks_.run(*parsed.command);
        if (answer.isEmpty())
            Answer(request, socket, 409, json, Error("not now"));
        else
            Answer(request, socket, 200, json, answer);
        Publish();
        return;
    }
    case Route::WebSocket: break; // upgrades never come here
    }
    Answer(request, socket, 400, json, Error("refused"));
}

void RemoteServer::Answer(const QHttpServerRequest& request, QTcpSocket* socket, int status, const QByteArray& type,
                          const QByteArray& body, const QByteArray& cookie) {
    QHttpServerResponder responder = Http::makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self' ws://" +
                              shownHost_.toLatin1() + "; img-src 'self' data:; form-action 'none'; frame-ancestors 'none'; "
                              "base-uri 'none'");
    if (!cookie.isEmpty()) responder.writeHeader("Set-Cookie", cookie);
    responder.writeBody(body);
}

void RemoteServer::TakeWebSockets() {
    while (http_ && http_->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = http_->nextPendingWebSocketConnection();
        if (!socket) continue;
        const QNetworkRequest handshake = socket->request();
        Request r;
        r.path = socket->requestUrl().path().toStdString();
        r.host = handshake.rawHeader("Host").toStdString();
        if (!socket->origin().isEmpty()) r.origin = socket->origin().toStdString();
        r.webSocket = true;
        const std::string token = SessionFromCookie(handshake.rawHeader("Cookie").toStdString());
        r.session = !token.empty() && sessions_.Valid(token);
        const Verdict v = CheckRequest(r, shownHost_.toStdString());
        if (v.status != 200 || v.route != Route::WebSocket || live_.size() >= kMaxLiveSockets) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket.release()->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(kMaxBody);
        socket->setMaxAllowedIncomingFrameSize(kMaxBody);
        QWebSocket* raw = socket.get();
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            for (auto it = live_.begin(); it != live_.end(); ++it)
                if (it->socket.get() == raw) {
                    it->socket.release()->deleteLater();
                    live_.erase(it);
                    return;
                }
        });
        raw->sendTextMessage(QString::fromUtf8(hooks_.state()));
        live_.push_back({std::move(socket), token});
    }
}

void RemoteServer::Publish() {
    if (live_.empty()) return;
    const QByteArray state = hooks_.state();
    if (state == lastState_) return;
    lastState_ = state;
    const QString text = QString::fromUtf8(state);
    for (Live& live : live_) live.socket->sendTextMessage(text);
}

QHostAddress LocalNetworkAddress() {
    QHostAddress fallback;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress a = entry.ip();
            if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal()) continue;
            if (a.isInSubnet(QHostAddress("10.0.0.0"), 8) || a.isInSubnet(QHostAddress("172.16.0.0"), 12) ||
                a.isInSubnet(QHostAddress("192.168.0.0"), 16))
                return a;
            if (fallback.isNull()) fallback = a;
        }
    }
    return fallback;
}

QImage QrCode(const QByteArray& text, int scale) {
    QRcode* code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return {};
    constexpr int kQuiet = 4;
    const int modules = code->width + 2 * kQuiet;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel((x + kQuiet) * scale + dx, (y + kQuiet) * scale + dy, qRgb(0, 0, 0));
    QRcode_free(code);
    return image;
}

} // namespace lyrimo::remote
