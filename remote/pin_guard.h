#pragma once
// Wrong PINs counted per address, so a stranger on the network locks out only himself:
// each address has its own lock (the fifth wrong try in a row locks it for 60 s, each
// further lock twice as long). Behind that, a count of wrong tries from every address
// together: when 50 come within a minute, the PIN is changed (a new one is shown on
// the laptop) rather than pairing locked for everyone, so guesses spread over many
// addresses never aim at one PIN for long.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "remote/remote_core.h"

namespace lyrimo::remote {

class PinGuard {
public:
    using Clock = PairingLock::Clock;
    static constexpr int kBackstop = 50;
    static constexpr std::chrono::seconds kBackstopPeriod{60};
    // At most this many addresses are remembered. While that many are locked, a new
    // address is refused until one of them opens: memory stays bounded whatever comes.
    static constexpr std::size_t kMaxAddresses = 1024;

    // True when `address` may try a PIN at `now`.
    bool Open(const std::string& address, Clock::time_point now);
    // How long `address` stays locked from `now` (at least 1 s while refused).
    std::chrono::seconds LockedFor(const std::string& address, Clock::time_point now) const;
    // A wrong PIN from `address`. True when it was the backstop's 50th: the caller
    // shows a new PIN (the count starts again).
    bool Wrong(const std::string& address, Clock::time_point now);
    // A right PIN from `address`: its count of wrong tries starts again.
    void Right(const std::string& address);

private:
    void Forget(Clock::time_point now);

    std::map<std::string, PairingLock> locks_;
    std::deque<Clock::time_point> recent_; // the wrong tries of the last period
};

} // namespace lyrimo::remote
