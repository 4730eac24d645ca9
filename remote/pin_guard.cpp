/*
 * Keeps a bounded table of locks by address, and one list of recent failures from all addresses
 * together. Open tells whether an address may go ahead; Wrong adds to its lock and returns true
 * when the shared list reaches kBackstop within kBackstopPeriod.
 */
#include "remote/pin_guard.h"

#include <algorithm>

namespace lyrimo::remote {

void PinGuard::Forget(Clock::time_point now) {
    // Addresses that are not locked now give their place up (their doubling with it).
    for (auto it = locks_.begin(); it != locks_.end();)
        it = it->second.Open(now) ? locks_.erase(it) : std::next(it);
}

bool PinGuard::Open(const std::string& address, Clock::time_point now) {
    const auto it = locks_.find(address);
    if (it != locks_.end()) return it->second.Open(now);
    if (locks_.size() >= kMaxAddresses) Forget(now);
    return locks_.size() < kMaxAddresses;
}

std::chrono::seconds PinGuard::LockedFor(const std::string& address, Clock::time_point now) const {
    const auto it = locks_.find(address);
    if (it != locks_.end()) return it->second.LockedFor(now);
    // Refused for want of room: until the first of the locked addresses opens.
    std::chrono::seconds soonest{0};
    for (const auto& [_, lock] : locks_) {
        const auto s = lock.LockedFor(now);
        if (s.count() > 0 && (soonest.count() == 0 || s < soonest)) soonest = s;
    }
    // The answer is at least one second, even when no lock has time left.
    return std::max(soonest, std::chrono::seconds(1));
}

bool PinGuard::Wrong(const std::string& address, Clock::time_point now) {
    // An address already listed must not set off the purge, which could erase its own entry and
    // the doubling in it.
    if (locks_.size() >= kMaxAddresses && !locks_.count(address)) Forget(now);
    if (locks_.size() < kMaxAddresses || locks_.count(address)) locks_[address].Wrong(now);
    while (!recent_.empty() && now - recent_.front() >= kBackstopPeriod) recent_.pop_front();
    recent_.push_back(now);
    if (int(recent_.size()) < kBackstop) return false;
    // Counting starts afresh, so the next true needs another kBackstop failures.
    recent_.clear();
    return true;
}

// The entry keeps its place in the table, and failures already in recent_ still count.
void PinGuard::Right(const std::string& address) {
    const auto it = locks_.find(address);
    if (it != locks_.end()) it->second.Right();
}

} // namespace lyrimo::remote
