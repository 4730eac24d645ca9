#pragma once
// The session's requests to quit, taken on the event loop: SIGTERM (kill, logging out),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal or the session gone).
//
// The handler does the one thing a signal handler may safely do here: it writes the
// signal's number into a pipe. The pipe's read end is watched by the event loop, which
// runs `onSignal` there like any other event, so the caller can close the main window
// and the application ends as it does on Escape (a recording saved, the player closed).
//
// The handlers are installed before any sound is opened; a library that installs its
// own only where it finds the default (SDL does) leaves them alone. One instance at a
// time; the destructor puts back the handlers that were there before.

#include <QObject>
#include <csignal>
#include <functional>
#include <iterator>
#include <string>

class QSocketNotifier;

namespace lyrimo {

class QuitSignals final : public QObject {
public:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    // Installs the handlers. When that cannot be done (no pipe), Error() says why and
    // the signals keep their default action (they end the process at once).
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    const std::string& Error() const { return error_; }
    // How many of the signals have come and been handed on.
    int Received() const { return received_; }

private:
    void Drain();

    std::function<void(int)> onSignal_;
    std::string error_;
    int readFd_ = -1;
    int writeFd_ = -1;
    int received_ = 0;
    bool installed_ = false;
    struct sigaction previous_[std::size(kSignals)] = {};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace lyrimo
