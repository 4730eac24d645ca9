// The phone remote through the real window, offscreen, with the null sound device: 'r'
// on and off (kept in the settings, shown in the corner, the box closed by the next
// key), commands run through the window's handlers, the state pushed to a live socket,
// and the attacks answered as they must be, with nothing changed.

#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include "remote/remote_server.h"
#include "timed_play/show_window.h"
#include "ui/lyrics_window.h"
#include "ui/stage_settings.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// Drives the real window by key presses, HTTP requests and a live socket, then compares the
// replies with what the window, its lists and its stored settings hold. The fixture clears the
// stored settings, fills the lists and stores a free port. TurnOn then presses R and records the
// host, which Request needs in its headers. Pair trades the shown PIN for a cookie, and that
// cookie goes with later commands and live sockets. Waiting is done with the event loop running,
// because the client sockets and the window under test share this thread. The settings are the
// user's stored ones, shared between tests, so they are cleared before and after each fixture.
QSettings Settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lyrimo", "Lyrimo"); }

// A port nobody listens on right now.
quint16 FreePort() {
    // Port 0 lets the system choose a free port. The probe's destructor closes the listener on
    // return, so the window, or a test's own listener, can then take that number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The status stays 0 when no status line came. `refused` is set only when nothing accepted the
// connection, so a closed port can be told from a server that answered with an error.
struct Reply {
    int status = 0;
    QByteArray head, body;
    bool refused = false;
    QByteArray Header(const QByteArray& name) const {
        // Splitting at the newline leaves a carriage return on each line, which trimmed() takes
        // off the value. The colon is part of the match, so a longer header name that begins the
        // same way does not count. The first match wins, and no match gives an empty value.
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":")) return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// One request over a fresh connection, the event loop running meanwhile (the server
// lives on this thread).
Reply Send(quint16 port, const QByteArray& raw) {
    QTcpSocket socket;
    Reply reply;
    QByteArray data;
    bool done = false;
    // Splits what has come so far into head and body, and tells whether the reply is whole. It is
    // not whole before the blank line; after that, the body must reach Content-Length. Without
    // that header the length converts to 0, so the reply counts as whole as soon as the head ends.
    auto complete = [&] {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0) return false;
        reply.head = data.left(end);
        reply.body = data.mid(end + 4);
        const QByteArray length = reply.Header("Content-Length");
        return reply.body.size() >= length.toLongLong();
    };
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(raw); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        data += socket.readAll();
        done = done || complete();
    });
    // A server that closes the connection also raises an error here, which ends the wait early
    // instead of after the full 10 seconds.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::ConnectionRefusedError) reply.refused = true;
        done = true;
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    // Splits once more, so bytes that came after `done` was set are in the reply too, and a reply
    // cut short still keeps the part that arrived.
    complete();
    // "HTTP/1.1 200 OK" split at spaces gives "200" as its second part. An empty head gives a
    // single empty part, so the status stays 0.
    const QList<QByteArray> first = reply.head.left(reply.head.indexOf('\r')).split(' ');
    if (first.size() >= 2) reply.status = first[1].toInt();
    return reply;
}

// Settings an earlier run left (the offset a phone moved, the remote left on) are gone
// before the window starts.
struct CleanSettings {
    CleanSettings() {
        Settings().remove("stage");
        Settings().remove("remote");
    }
};

// The order of the bases matters: CleanSettings is built first, so the window of ShowWindow starts
// without an earlier run's settings. Swapped, it could start with the remote already on.
struct RemoteWindow : CleanSettings, ShowWindow {
    quint16 port = FreePort();
    QString host;
    RemoteWindow() {
        // The library and set 1: a1, a2, a3; set 2: b1.
        for (const char* name : {"a1", "a2", "a3", "b1", "b2"}) state.AliasList.push_back(Entry(name));
        for (const char* name : {"a1", "a2", "a3"}) state.SetList[1].push_back(Entry(name));
        // b2 is in neither set, so playing it shows that the choice came from the library. Library
        // indexes run from 0 (a1) to 4 (b2), which makes 5 the first one out of range.
        state.SetList[2].push_back(Entry("b1"));
        w().SaveList(state.AppDir + "/set1.dat", state.SetList[1]);
        w().SaveList(state.AppDir + "/set2.dat", state.SetList[2]);
        Settings().setValue("remote/port", port);
        w().RemoteAddress = [] { return QHostAddress(QHostAddress::LocalHost); };
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    ~RemoteWindow() {
        // The window goes first, so that anything it stores while closing is removed by the lines
        // below as well.
        form.reset();
        Settings().remove("stage");
        Settings().remove("remote");
    }
    void Press(Qt::Key key) {
        QTest::keyClick(w().windowHandle(), key);
        QCoreApplication::processEvents();
    }
    // ASSERT_NE needs a void function, and a failure leaves only this helper, not the test that
    // called it. The host is read from the running remote, so requests built before this call
    // would carry an empty Host.
    void TurnOn() {
        Press(Qt::Key_R);
        ASSERT_NE(w().Remote(), nullptr);
        host = w().Remote()->ShownHost();
    }
    // A missing label and a hidden one both give an empty text, so tests can compare with "" for
    // "nothing shown".
    QString Corner() {
        const auto* label = w().findChild<QLabel*>("StageStatus");
        return label && label->isVisible() ? label->text() : QString();
    }
    // A request as the page sends it; `change` edits the request's text before it goes.
    QByteArray Request(const QByteArray& method, const QByteArray& path, const QByteArray& cookie = {},
                       const QByteArray& body = {}) const {
        // Only a POST carries the Origin and the X-Lyrimo-Remote header. The cookie is the whole
        // "name=value" text as Pair returns it, and an empty one leaves the header out.
        QByteArray r = method + " " + path + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\n";
        if (method == "POST") r += "Origin: http://" + host.toLatin1() + "\r\nX-Lyrimo-Remote: 1\r\n";
        if (!cookie.isEmpty()) r += "Cookie: " + cookie + "\r\n";
        r += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        return r + body;
    }
    Reply Post(const QByteArray& path, const QByteArray& body, const QByteArray& cookie = {}) {
        return Send(port, Request("POST", path, cookie, body));
    }
    // Pairs a phone: its cookie ("lyrimo_session=...").
    QByteArray Pair() {
        // The PIN is read at the moment of pairing, so this works after the remote was turned off
        // and on again. A refusal fails the check but does not stop the test; the cookie is then
        // empty.
        const Reply r = Post("/pair", "{\"pin\":\"" + w().Remote()->Pin().toLatin1() + "\"}");
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return r.Header("Set-Cookie").split(';').first();
    }
    QByteArray Wrong() {
        // A PIN that is not the one shown.
        QByteArray pin = w().Remote()->Pin().toLatin1();
        // Changes the first digit only, so the result keeps the length and form of a PIN but can
        // never equal it: 123456 becomes 223456, and 912345 becomes 012345.
        pin[0] = pin[0] == '9' ? '0' : char(pin[0] + 1);
        return "{\"pin\":\"" + pin + "\"}";
    }
};

TEST(RemoteWindow, RTurnsItOnAndOffKeptInTheSettingsBoxClosedByTheNextKey) {
    RemoteWindow f;
    EXPECT_EQ(f.w().Remote(), nullptr) << "off by default: no port";
    EXPECT_EQ(Send(f.port, "GET / HTTP/1.1\r\n\r\n").refused, true);
    f.TurnOn();
    EXPECT_TRUE(LoadRemoteOn());
    EXPECT_EQ(f.Corner(), "Remote");
    ASSERT_NE(f.w().RemoteBox(), nullptr);
    const auto* pin = f.w().RemoteBox()->findChild<QLabel*>("RemotePin");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->text(), "PIN " + f.w().Remote()->Pin());
    EXPECT_EQ(f.w().RemoteBox()->findChild<QLabel*>("RemoteAddress")->text(),
              "http://127.0.0.1:" + QString::number(f.port) + "/");
    EXPECT_FALSE(f.w().RemoteBox()->findChild<QLabel*>("RemoteQr")->pixmap().isNull());
    f.Press(Qt::Key_C); // the next key closes the box and still does its own work
    EXPECT_EQ(f.w().RemoteBox(), nullptr);
    EXPECT_TRUE(f.w().Panel2->isHidden());
    const QString firstPin = f.w().Remote()->Pin();

    // The page answers, with no outside resource.
    const Reply page = Send(f.port, f.Request("GET", "/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<script src=\"/remote.js\""));
    // A broad check: the letters "http" anywhere in the page fail it, even in a comment or in
    // plain text.
    EXPECT_FALSE(page.body.contains("http")) << "no outside resource";

    // Paired before the remote goes off, so that the same cookie can be tried on the next start.
    const QByteArray cookie = f.Pair();
    f.Press(Qt::Key_R);
    EXPECT_EQ(f.w().Remote(), nullptr);
    EXPECT_FALSE(LoadRemoteOn());
    EXPECT_EQ(f.Corner(), "");
    // `host` still holds the address from TurnOn, so the request is well formed although no remote
    // is running.
    EXPECT_TRUE(Send(f.port, f.Request("GET", "/")).refused) << "the port closed after off";

    // On again: a new PIN, and the old pairing is gone.
    f.TurnOn();
    EXPECT_EQ(Send(f.port, f.Request("GET", "/state", cookie)).status, 401);
    (void)firstPin; // a new PIN may, once in a million, equal the old one

    // The key works in the lyrics window too, which shows the corner as well.
    f.Press(Qt::Key_W);
    ASSERT_NE(f.w().LyricsWin, nullptr);
    EXPECT_EQ(f.w().LyricsWin->Status(), "Remote");
    // Sent to the lyrics window's own handle, yet it must turn off the remote that the main window
    // owns.
    QTest::keyClick(f.w().LyricsWin->windowHandle(), Qt::Key_R);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.w().Remote(), nullptr);
    EXPECT_EQ(f.w().LyricsWin->Status(), "");
    f.w().LyricsWin->close();
}

TEST(RemoteWindow, KeptOnAcrossAStartAndATakenPortLeavesItOffWithOneMessage) {
    QTcpServer squatter;
    {
        RemoteWindow f;
        // Takes the port after the fixture has chosen it and before R asks for it, so the start is
        // bound to fail.
        ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, f.port));
        f.Press(Qt::Key_R);
        EXPECT_EQ(f.w().Remote(), nullptr);
        // A failed start must not be stored as on, or the next start of the program would try it
        // again.
        EXPECT_FALSE(LoadRemoteOn());
        EXPECT_EQ(f.Corner(), "");
        const auto texts = f.messages.Texts();
        ASSERT_EQ(texts.size(), 1u);
        // find() giving 0 means that the message begins with this text; what follows it is left
        // open.
        EXPECT_TRUE(texts[0].find("The remote cannot listen on port " + std::to_string(f.port)) == 0) << texts[0];
        squatter.close();
        // With the port free again, one press is enough. Had the failed try counted as on, this
        // press would have turned the remote off.
        f.Press(Qt::Key_R);
        EXPECT_NE(f.w().Remote(), nullptr);
        EXPECT_TRUE(LoadRemoteOn());
    }
}

TEST(RemoteWindow, CommandsRunThroughTheWindowsHandlersAndTheStateIsPushedLive) {
    RemoteWindow f;
    f.TurnOn();
    const QByteArray cookie = f.Pair();

    QWebSocket live;
    QList<QByteArray> pushed;
    // Pushes pile up in arrival order and the checks read the last one. The first must be waited
    // for, since last() may not be called on an empty list.
    QObject::connect(&live, &QWebSocket::textMessageReceived, [&](const QString& m) { pushed << m.toUtf8(); });
    QNetworkRequest request(QUrl("ws://" + f.host + "/live"));
    request.setRawHeader("Cookie", cookie);
    request.setRawHeader("Origin", "http://" + f.host.toLatin1());
    live.open(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pushed.isEmpty(); }, 5000)) << "the state on connecting";
    EXPECT_TRUE(pushed.last().contains("\"list\":[\"a1\",\"a2\",\"a3\"]")) << pushed.last().constData();

    // A key on the window reaches the page.
    f.Press(Qt::Key_Plus);
    // The window changes at once, but the push travels over the socket, so it has to be waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pushed.last().contains("\"key\":1"); }, 5000));

    // Play from the phone: the space bar's path.
    Reply r = f.Post("/command", R"({"do":"space"})", cookie);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(f.Playing(), "a1");
    // The position already points at the row after the one playing: a1 is row 0, so it reads 1.
    EXPECT_EQ(f.state.SetPosition, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pushed.last().contains("\"playing\":true"); }, 5000));
    // Read after playback began, because choosing a song sets the key anew. The check is therefore
    // relative to this value and not to the 1 set by the plus key.
    const int key = f.w().Stage.keySemitones; // the chosen song's own
    EXPECT_EQ(f.Post("/command", R"({"do":"key","step":-1})", cookie).status, 200);
    EXPECT_EQ(f.w().Stage.keySemitones, key - 1);
    EXPECT_EQ(f.Post("/command", R"({"do":"offset","step":1})", cookie).status, 200);
    // One step is 20 ms, counted from 0 because the fixture removed any stored offset. It must
    // reach the settings at once, not only the stage.
    EXPECT_EQ(f.w().Stage.lyricsOffsetMs, 20);
    EXPECT_EQ(LoadLyricsOffset(), 20);
    EXPECT_EQ(f.Post("/command", R"({"do":"space"})", cookie).status, 200);
    EXPECT_EQ(f.Playing(), "");
    f.RunEvents();

    // A row of set 2 next, then a search result next.
    EXPECT_EQ(f.Post("/command", R"({"do":"row","set":2,"row":0})", cookie).status, 200);
    EXPECT_EQ(f.state.CurrentSet, 2);
    EXPECT_EQ(f.state.SetPosition, 0);
    EXPECT_EQ(f.w().CheckedSet(), 2);
    r = f.Post("/command", R"({"do":"search","text":"A"})", cookie);
    EXPECT_EQ(r.status, 200);
    // The search ignores case: "A" finds the three lower-case names. `song` is the index in the
    // library, which is what the `next` command takes.
    EXPECT_EQ(r.body, R"({"results":[{"song":0,"name":"a1"},{"song":1,"name":"a2"},{"song":2,"name":"a3"}]})");
    // Index 4 is b2. The position still stands on b1, so b2 playing after the space proves that
    // the chosen song goes before the set's row.
    EXPECT_EQ(f.Post("/command", R"({"do":"next","song":4})", cookie).status, 200);
    EXPECT_EQ(f.Post("/command", R"({"do":"space"})", cookie).status, 200);
    EXPECT_EQ(f.Playing(), "b2") << "the chosen result plays next";
    EXPECT_EQ(f.Post("/command", R"({"do":"timer"})", cookie).status, 200);
    EXPECT_TRUE(f.w().CheckBox2->isChecked());
    EXPECT_TRUE(f.w().CheckBox3->isChecked());
    f.PlayToEnd();
    live.close();
    f.Press(Qt::Key_R);
}

TEST(RemoteWindow, AttacksAreRefusedAndChangeNothing) {
    RemoteWindow f;
    f.TurnOn();
    const QByteArray cookie = f.Pair();
    // Taken after pairing, so a difference found later can come only from the requests below.
    const QByteArray before = f.w().RemoteState();
    const std::string set1 = ReadFile(f.state.AppDir + "/set1.dat");
    const QByteArray h = f.host.toLatin1();
    auto raw = [&](const QByteArray& text) { return Send(f.port, text); };
    const QByteArray space = R"({"do":"space"})";
    // Every part of the request can be set or left out on its own. A case spoils one part and
    // keeps the rest right, so the status it gets is due to that part.
    auto post = [&](const QByteArray& host, const QByteArray& origin, const QByteArray& header, const QByteArray& body,
                    const QByteArray& c) {
        QByteArray r = "POST /command HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!origin.isEmpty()) r += "Origin: " + origin + "\r\n";
        if (!header.isEmpty()) r += header + "\r\n";
        if (!c.isEmpty()) r += "Cookie: " + c + "\r\n";
        return r + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
               body;
    };
    const QByteArray origin = "http://" + h;
    const QByteArray header = "X-Lyrimo-Remote: 1";
    // The limits are tried right at their edge: song 5 with five songs in the library, row 3 with
    // three rows in set 1. The long body is the 14 bytes of a valid command plus 4100 spaces, 4114
    // in all, so its size is the only thing wrong with it.
    struct Case {
        const char* what;
        QByteArray request;
        int status;
    } cases[] = {
        {"a command without a session", post(h, origin, header, space, {}), 401},
        {"a forged session", post(h, origin, header, space, "lyrimo_session=00000000000000000000000000000000"), 401},
        {"the state without a session", f.Request("GET", "/state"), 401},
        {"a cross-origin POST", post(h, "http://evil.example", header, space, cookie), 403},
        {"a form's POST (no header)", post(h, origin, {}, space, cookie), 403},
        {"a wrong Host", post("evil.example:" + QByteArray::number(f.port), origin, header, space, cookie), 403},
        {"a wrong Host for the page", "GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 403},
        {"a body over 4 KB", post(h, origin, header, R"({"do":"space"})" + QByteArray(4100, ' '), cookie), 413},
        {"an index past the library", post(h, origin, header, R"({"do":"next","song":5})", cookie), 400},
        {"a path for an index", post(h, origin, header, R"({"do":"next","song":")" + QByteArray::fromStdString(f.Path("a1")) + "\"}", cookie), 400},
        {"a row past the set", post(h, origin, header, R"({"do":"row","set":1,"row":3})", cookie), 400},
        {"an unknown command", post(h, origin, header, R"({"do":"quit"})", cookie), 400},
        {"not JSON", post(h, origin, header, "do=space", cookie), 400},
    };
    for (const Case& c : cases) {
        const Reply r = raw(c.request);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.constData();
        // Compared after each case, so a change is reported under the request that caused it.
        EXPECT_EQ(f.w().RemoteState(), before) << c.what;
        EXPECT_FALSE(f.state.IsPlaying) << c.what;
        EXPECT_FALSE(f.state.PlayNextPending) << c.what;
    }
    EXPECT_EQ(ReadFile(f.state.AppDir + "/set1.dat"), set1);
    EXPECT_TRUE(f.messages.shown.empty());

    // The live socket is closed on a stranger: no session, or another site's page.
    for (const auto& [what, c, o] : {std::tuple{"no session", QByteArray(), origin},
                                     std::tuple{"another site", cookie, QByteArray("http://evil.example")}}) {
        QWebSocket live;
        bool got = false, closed = false;
        QObject::connect(&live, &QWebSocket::textMessageReceived, [&] { got = true; });
        QObject::connect(&live, &QWebSocket::disconnected, [&] { closed = true; });
        QNetworkRequest request(QUrl("ws://" + f.host + "/live"));
        if (!c.isEmpty()) request.setRawHeader("Cookie", c);
        request.setRawHeader("Origin", o);
        live.open(request);
        // The connection must end and no state may come before it does; a close after a first push
        // would still have shown the show to a stranger.
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000)) << what;
        EXPECT_FALSE(got) << what;
    }

    // Four phones at most: the fifth and sixth are refused.
    for (int i = 0; i < 3; ++i) f.Pair();
    EXPECT_EQ(f.w().Remote()->Phones(), 4u);
    // These carry the right PIN and are refused only for lack of room. They must not count towards
    // the lock: if they did, the fourth wrong PIN below would already get 429 instead of 403.
    for (int i = 0; i < 2; ++i) {
        const Reply r = f.Post("/pair", "{\"pin\":\"" + f.w().Remote()->Pin().toLatin1() + "\"}");
        EXPECT_EQ(r.status, 403) << r.body.constData();
        EXPECT_TRUE(r.Header("Set-Cookie").isEmpty());
    }

    // Five wrong PINs from one address lock pairing for it: then even the right one is
    // refused there.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.Post("/pair", f.Wrong()).status, 403);
    // With four phones paired, the right PIN would get 403 for lack of room. The 429 shows that
    // the lock is looked at first.
    const Reply locked = f.Post("/pair", "{\"pin\":\"" + f.w().Remote()->Pin().toLatin1() + "\"}");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, R"({"error":"locked","seconds":60})");
    EXPECT_EQ(f.Post("/command", space, cookie).status, 200) << "a paired phone goes on";
    // The command just above started playback; the space bar stops it before the remote is turned
    // off.
    f.Press(Qt::Key_Space);
    f.RunEvents();
    f.Press(Qt::Key_R);
}

TEST(RemoteWindow, TheSessionCookieIsHttpOnlyAndStrict) {
    RemoteWindow f;
    f.TurnOn();
    // Posted directly, because Pair cuts the cookie at its first semicolon and the attributes
    // after it are what is checked here.
    const Reply r = f.Post("/pair", "{\"pin\":\"" + f.w().Remote()->Pin().toLatin1() + "\"}");
    ASSERT_EQ(r.status, 200);
    const QByteArray cookie = r.Header("Set-Cookie");
    EXPECT_TRUE(cookie.startsWith("lyrimo_session=")) << cookie.constData();
    // The name with its equals sign is 15 characters and the session value 32, so 47 in all.
    EXPECT_EQ(cookie.split(';').first().size(), qsizetype(std::string("lyrimo_session=").size() + 32));
    EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.constData();
    EXPECT_TRUE(cookie.contains("; SameSite=Strict")) << cookie.constData();
    f.Press(Qt::Key_R);
}

} // namespace
