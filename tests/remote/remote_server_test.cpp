// The remote's server on the loopback, as a stranger on the network meets it: each
// connection bounded in what it may send and how long it may take, a few at a time from
// one address, wrong PINs locking only their sender, and the network served while the
// window's thread is busy. The clients here are plain blocking sockets on this thread,
// which runs no event loop while they wait: everything they get comes from the server's
// own thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "remote/remote_server.h"

using namespace lyrimo::remote;
using Clock = std::chrono::steady_clock;

namespace {

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A plain client socket from a loopback address of its own (127.0.0.x), so several
// "phones" can be told apart.
struct Client {
    int fd = -1;
    Client(quint16 port, const char* from = "127.0.0.1") {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(fd); }
    bool connected = false;
    bool closed = false; // the server closed (or reset) the connection

    // Sends what the socket takes within `ms`; the bytes sent.
    std::size_t Send(const std::string& bytes, int ms = 2000) {
        std::size_t sent = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (sent < bytes.size() && Clock::now() < end) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        return sent;
    }
    // What comes within `ms`, until the server closes, or until `enough` bytes came.
    std::string Receive(int ms = 5000, std::size_t enough = SIZE_MAX) {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end && got.size() < enough) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buffer, std::size_t(n));
        }
        return got;
    }
};

int Status(const std::string& reply) { return reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0; }

struct Server {
    quint16 port = FreePort();
    std::string host = "127.0.0.1:" + std::to_string(port);
    int pinChanges = 0;
    RemoteServer server;
    explicit Server(ServerLimits limits = {})
        : server(RemoteServer::Hooks{[] { return ShowSizes{}; }, [](const Command&) { return QByteArray("{}"); },
                                     [] { return QByteArray(R"({"playing":false})"); }, [this] { ++pinChanges; }},
                 SystemRandomBytes, limits) {
        QString error;
        EXPECT_TRUE(server.Start(QHostAddress::LocalHost, port, error)) << error.toStdString();
    }
    std::string Get(const std::string& path, const std::string& extra = {}) const {
        return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    std::string Post(const std::string& path, const std::string& body, const std::string& extra = {}) const {
        return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
               "\r\nX-Lyrimo-Remote: 1\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    std::string PinBody(bool right) const {
        std::string pin = server.Pin().toStdString();
        if (!right) pin[0] = pin[0] == '9' ? '0' : char(pin[0] + 1);
        return "{\"pin\":\"" + pin + "\"}";
    }
};

TEST(RemoteServer, EachRequestIsBoundedAndAnsweredOrClosed) {
    Server s;
    const std::string host = "Host: " + s.host + "\r\n";
    const std::string command = "POST /command HTTP/1.1\r\n" + host + "Origin: http://" + s.host +
                                "\r\nX-Lyrimo-Remote: 1\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"a header line that never ends", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'a'), 431},
        {"a body no memory holds", command + "Content-Length: 9000000000000000000\r\n\r\n" + std::string(1000, 'x'),
         413},
        {"a body over 4 KB, sent whole", command + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'x'), 413},
        {"a body in chunks", command + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4096, 'x'), 411},
        {"an upgrade without Connection: upgrade",
         "GET /live HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", 400},
        {"not HTTP", "\x16\x03\x01\x02\x01\x01\xfc\x03\x03\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        Client client(s.port);
        client.Send(c.bytes);
        const std::string reply = client.Receive();
        EXPECT_EQ(Status(reply), c.status) << c.what << ": " << reply.substr(0, 80);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_TRUE(client.closed) << c.what;
    }

    // A body that goes on and on: answered at once, and the server stops taking it.
    Client flood(s.port);
    flood.Send(command + "Content-Length: 536870912\r\n\r\n", 500);
    const std::size_t sent = flood.Send(std::string(64 << 20, 'x'), 2000);
    EXPECT_LT(sent, std::size_t(16) << 20) << "the rest is never read";
    EXPECT_EQ(Status(flood.Receive()), 413);

    // What passes the limits is still served, two requests on one connection.
    Client page(s.port);
    page.Send(s.Get("/") + s.Get("/remote.css"));
    const std::string both = page.Receive(3000);
    EXPECT_EQ(Status(both), 200);
    EXPECT_NE(both.find("HTTP/1.1 200 OK", 20), std::string::npos) << "the second answer";
}

TEST(RemoteServer, SlowAndIdleConnectionsAreLetGo) {
    ServerLimits limits;
    limits.requestMs = 400;
    limits.idleMs = 300;
    Server s(limits);
    Client silent(s.port);
    Client slow(s.port);
    const std::string request = s.Get("/");
    for (int i = 0; i < 8; ++i) { // a byte every 100 ms: the whole request would take 3 s
        slow.Send(request.substr(std::size_t(i), 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(Status(slow.Receive(2000)), 408);
    EXPECT_TRUE(slow.closed);
    silent.Receive(2000);
    EXPECT_TRUE(silent.closed) << "a connection that never sends is closed";

    Client kept(s.port);
    kept.Send(request);
    EXPECT_EQ(Status(kept.Receive(2000, 100)), 200);
    kept.Receive(2000);
    EXPECT_TRUE(kept.closed) << "idle after its answer";
}

TEST(RemoteServer, AFewConnectionsFromEachAddressAndAFewInAll) {
    Server s;
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<Client>(s.port, "127.0.0.2"));
    Client ninth(s.port, "127.0.0.2");
    ninth.Receive(2000);
    EXPECT_TRUE(ninth.closed) << "the ninth from one address is refused at once";
    for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<Client>(s.port, from));
    // 32 are open: one more from anywhere is refused, but never the ones held.
    Client extra(s.port, "127.0.0.6");
    extra.Receive(2000);
    EXPECT_TRUE(extra.closed);
    held[0]->Send(s.Get("/remote.css"));
    EXPECT_EQ(Status(held[0]->Receive(3000, 100)), 200);
    // Room again once they go.
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Client later(s.port, "127.0.0.6");
    later.Send(s.Get("/remote.css"));
    EXPECT_EQ(Status(later.Receive(3000, 100)), 200);
}

TEST(RemoteServer, WrongPinsLockTheirSenderAndManyChangeThePin) {
    Server s;
    for (int i = 0; i < 5; ++i) {
        Client c(s.port, "127.0.0.7");
        c.Send(s.Post("/pair", s.PinBody(false)));
        EXPECT_EQ(Status(c.Receive(3000, 12)), 403);
    }
    {
        Client c(s.port, "127.0.0.7");
        c.Send(s.Post("/pair", s.PinBody(true)));
        const std::string reply = c.Receive(3000, 200);
        EXPECT_EQ(Status(reply), 429) << "locked: even the right PIN";
        EXPECT_NE(reply.find(R"({"error":"locked","seconds":60})"), std::string::npos) << reply;
    }
    std::string cookie;
    {
        Client c(s.port, "127.0.0.8");
        c.Send(s.Post("/pair", s.PinBody(true)));
        const std::string reply = c.Receive(3000, 200);
        EXPECT_EQ(Status(reply), 200) << "the singer's phone pairs";
        const std::size_t at = reply.find("lyrimo_session=");
        ASSERT_NE(at, std::string::npos);
        cookie = reply.substr(at, reply.find(';', at) - at);
    }

    // 50 wrong PINs from ten addresses within a minute: a new PIN, shown on the laptop.
    const QString before = s.server.Pin();
    for (int a = 0; a < 10; ++a)
        for (int i = 0; i < 5; ++i) {
            Client c(s.port, ("127.0.1." + std::to_string(a + 1)).c_str());
            std::string body = "{\"pin\":\"" + before.toStdString() + "\"}";
            body[8] = body[8] == '9' ? '0' : char(body[8] + 1);
            c.Send(s.Post("/pair", body));
            EXPECT_EQ(Status(c.Receive(3000, 12)), 403);
        }
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.pinChanges == 1; }, 3000));
    EXPECT_NE(s.server.Pin(), before);
    Client old(s.port, "127.0.0.9");
    old.Send(s.Post("/pair", "{\"pin\":\"" + before.toStdString() + "\"}"));
    EXPECT_EQ(Status(old.Receive(3000, 12)), 403) << "the old PIN is over";
    EXPECT_EQ(s.server.Phones(), 1u) << "a paired phone stays paired";

    // A paired phone's request for the state is answered by the show's thread.
    Client state(s.port, "127.0.0.8");
    state.Send(s.Get("/state", "Cookie: " + cookie + "\r\n"));
    std::string reply;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (reply += state.Receive(10, 1000)).find("playing") != std::string::npos; },
                                5000));
    EXPECT_EQ(Status(reply), 200);
}

TEST(RemoteServer, ThePageIsServedWhileTheWindowsThreadIsBusy) {
    Server s;
    std::string reply;
    std::thread phone([&] {
        Client c(s.port);
        c.Send(s.Get("/"));
        reply = c.Receive(3000, 2000);
    });
    // This thread, the window's, runs no event loop for a second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    phone.join();
    EXPECT_EQ(Status(reply), 200);
}

TEST(RemoteServer, ALiveSocketAnswersPingsAndCloses) {
    Server s;
    Client pair(s.port);
    pair.Send(s.Post("/pair", s.PinBody(true)));
    const std::string reply = pair.Receive(3000, 300);
    const std::size_t at = reply.find("lyrimo_session=");
    ASSERT_NE(at, std::string::npos);
    QWebSocket live;
    QByteArray first, pong;
    bool closed = false;
    QObject::connect(&live, &QWebSocket::textMessageReceived, [&](const QString& m) { first = m.toUtf8(); });
    QObject::connect(&live, &QWebSocket::pong, [&](quint64, const QByteArray& p) { pong = p; });
    QObject::connect(&live, &QWebSocket::disconnected, [&] { closed = true; });
    QNetworkRequest request(QUrl(QString::fromStdString("ws://" + s.host + "/live")));
    request.setRawHeader("Cookie", QByteArray::fromStdString(reply.substr(at, reply.find(';', at) - at)));
    live.open(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.isEmpty(); }, 5000));
    EXPECT_EQ(first, R"({"playing":false})");
    EXPECT_EQ(s.server.LiveSockets(), 1);
    live.ping("hello");
    EXPECT_TRUE(QTest::qWaitFor([&] { return pong == "hello"; }, 5000));
    live.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.server.LiveSockets() == 0; }, 5000));
}

} // namespace
