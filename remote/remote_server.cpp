/*
 * Runs the phone remote's connections on a thread of their own, while the show's hooks are called
 * on the thread this object lives on. Start builds a ServerWorker and moves it to the new thread;
 * its jobs come back as queued calls to Run, which asks the hooks and queues the answer to the
 * worker. Publish sends the current state to live connections in the same way. Stop deletes the
 * worker on its thread before ending that thread. Two helpers find an address to listen on and
 * draw a text as a QR code.
 */
#include "remote/remote_server.h"

#include <QFile>
#include <QNetworkInterface>
#include <QThread>
#include <qrencode.h>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lyrimo::remote {

namespace {

// A resource that can't be opened gives an empty array, so Start goes on without a page instead of
// failing.
QByteArray Resource(const char* name) {
    QFile file(QString(":/remote/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The network thread gives way to the window and the sound when the machine is busy: a
// flood of requests then costs the show as little as it can.
void LowerThisThread() {
    // Linux keeps a nice value for each thread, so the thread's own id lowers this one and leaves
    // the rest of the process alone.
    const auto tid = id_t(::syscall(SYS_gettid));
    // getpriority may rightly return -1, so only errno, cleared first, tells an error from a
    // value.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && nice < 10) (void)::setpriority(PRIO_PROCESS, tid, 10);
}

} // namespace

// Opens nothing: the thread, the worker and the PIN come with Start.
RemoteServer::RemoteServer(Hooks hooks, RandomBytes random, ServerLimits limits)
    : hooks_(std::move(hooks)), random_(std::move(random)), limits_(limits) {}

// The worker's callbacks hold a pointer to this object, so its thread must have ended before the
// members go.
RemoteServer::~RemoteServer() { Stop(); }

bool RemoteServer::Start(const QHostAddress& address, quint16 port, QString& error) {
    // Starting again replaces a running server; its connections are closed and a new PIN is drawn.
    Stop();
    const auto pin = NewPin(random_);
    if (!pin) {
        error = "the system's random source failed";
        return false;
    }
    ServerWorker::Setup setup;
    setup.limits = limits_;
    setup.random = random_;
    setup.pin = *pin;
    setup.page = Resource("index.html");
    setup.script = Resource("remote.js");
    setup.style = Resource("remote.css");
    setup.counts = counts_;
    // The worker's calls to this thread are queued on this object, so none comes after
    // it is gone; one that comes after a Stop, or from before a new Start, is dropped.
    const std::uint64_t generation = ++generation_;
    // Called on the worker's side, so it only queues. The generation is compared inside the queued
    // call, on this object's thread, where it is also changed.
    setup.post = [this, generation](Job job) {
        QMetaObject::invokeMethod(this, [this, generation, job = std::move(job)] {
            if (generation == generation_) Run(job);
        }, Qt::QueuedConnection);
    };
    setup.pinChanged = [this, generation](std::string fresh) {
        QMetaObject::invokeMethod(this, [this, generation, fresh = std::move(fresh)] {
            if (!worker_ || generation != generation_) return;
            pin_ = fresh;
            if (hooks_.pinChanged) hooks_.pinChanged();
        }, Qt::QueuedConnection);
    };

    auto* thread = new QThread();
    thread->setObjectName("lyrimo-remote");
    auto* worker = new ServerWorker(std::move(setup));
    worker->moveToThread(thread);
    thread->start();
    bool listening = false;
    QString shown;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                              : address.toString();
    // The lambda may write to these locals and to `error` because the call waits until it has run.
    // That needs the thread's event loop, hence the start above; calling Start from the worker's
    // thread would wait forever.
    QMetaObject::invokeMethod(worker, [&] {
        LowerThisThread();
        quint16 bound = 0;
        listening = worker->Listen(address.toString(), port, error, bound);
        // Uses the port really bound, which differs from `port` when 0 asked the system to choose.
        // Requests are compared with this text, so an IPv6 address needs its brackets.
        shown = host + ":" + QString::number(bound);
        if (listening) worker->SetShownHost(shown.toStdString());
    }, Qt::BlockingQueuedConnection);
    // Set before the check below, as Stop finds what to clean up through these members.
    thread_ = thread;
    worker_ = worker;
    if (!listening) {
        Stop(); // the thread and the worker go, so nothing listens
        return false;
    }
    // A PIN change from the worker is still waiting in this thread's queue at this point, so it
    // comes after this line and isn't overwritten.
    pin_ = *pin;
    shownHost_ = shown;
    return true;
}

void RemoteServer::Stop() {
    if (thread_) {
        // The worker closes its port and every connection on its own thread.
        ServerWorker* worker = worker_;
        // Must come before quit: once the event loop has ended, the queued deletion would never
        // run and this call would wait forever.
        QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
    // Makes calls already queued by the old worker stale, even if a new server starts before they
    // arrive.
    ++generation_;
    thread_ = nullptr;
    worker_ = nullptr;
    // The worker had the same counters; with its thread ended, nothing changes them after this.
    counts_->phones = 0;
    counts_->live = 0;
    pin_.clear();
    shownHost_.clear();
}

void RemoteServer::Run(const Job& job) {
    if (!worker_) return;
    int status = 200;
    QByteArray body;
    switch (job.kind) {
    case Job::Kind::State:
    case Job::Kind::Live: body = hooks_.state(); break;
    case Job::Kind::Command: {
        // The sizes are asked for at the moment the command runs, so a row or song number is
        // checked against the show as it is now.
        const Parsed parsed = ParseCommand(job.body.toStdString(), hooks_.sizes());
        if (!parsed.command) {
            status = 400;
            body = QByteArray::fromStdString(ErrorJson(parsed.error));
            break;
        }
        body = hooks_.run(*parsed.command);
        // An empty result is the hook's way to say that a valid command can't be carried out at
        // the moment.
        if (body.isEmpty()) {
            status = 409;
            body = QByteArray::fromStdString(ErrorJson("not now"));
        }
        break;
    }
    }
    // The command may have stopped the server (the remote turned off by it).
    if (!worker_) return;
    Answer(job.connection, status, body);
    // Queued after the answer to the same thread, so the sender's answer is handled before the new
    // state goes out.
    if (job.kind == Job::Kind::Command) Publish();
}

void RemoteServer::Answer(std::uint64_t connection, int status, const QByteArray& body) {
    ServerWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, connection, status, body] { worker->Deliver(connection, status, body); },
                              Qt::QueuedConnection);
}

void RemoteServer::Publish() {
    // Without a live connection the state isn't even built.
    if (!worker_ || counts_->live.load() == 0) return;
    ServerWorker* worker = worker_;
    // The state is taken here, on this object's thread, and the worker gets the finished bytes.
    QMetaObject::invokeMethod(worker, [worker, state = hooks_.state()] { worker->Push(state); },
                              Qt::QueuedConnection);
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
            // Link-local addresses are left out because they show that no network gave the machine
            // an address.
            if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal()) continue;
            if (a.isInSubnet(QHostAddress("10.0.0.0"), 8) || a.isInSubnet(QHostAddress("172.16.0.0"), 12) ||
                a.isInSubnet(QHostAddress("192.168.0.0"), 16))
                return a;
            // The first other IPv4 address is used only when no interface has a private one. The
            // result is null when there is neither.
            if (fallback.isNull()) fallback = a;
        }
    }
    return fallback;
}

QImage QrCode(const QByteArray& text, int scale) {
    // Version 0 lets the library choose the smallest code that fits, and the last argument keeps
    // upper and lower case apart. The text is read up to its first zero byte.
    QRcode* code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return {};
    constexpr int kQuiet = 4;
    // The standard asks for a white border four modules wide, which readers need to find the code.
    // A code of 21 modules becomes 29, so 116 pixels at scale 4.
    const int modules = code->width + 2 * kQuiet;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel((x + kQuiet) * scale + dx, (y + kQuiet) * scale + dy, qRgb(0, 0, 0));
    // Freed only after the drawing, which reads `code->data` directly.
    QRcode_free(code);
    return image;
}

} // namespace lyrimo::remote
