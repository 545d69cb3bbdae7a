// Slows down password guessing on the log-in page. The first few failures in a row cost nothing;
// after them every attempt has to wait out a delay that starts at one second and doubles with each
// further failure, up to five minutes. Attempts inside the delay are turned away before the
// password is looked at, so guessing faster gains nothing. A success starts over.
//
// Attempts being checked count as possible failures: parallel guesses can not get past the free
// failures or a delay that has just run out.
//
// One throttle per account store, shared by every client: the server listens on the loopback only,
// where every client has the same address and whatever else could tell clients apart (source port,
// connection, cookie, header) is the client's own choice, so a per-client count would let a guesser
// start afresh at will. Someone locked out by another local process's guesses gets in again through
// a set-up, which starts over.
//
// Not thread-safe: the account store calls it under its lock.
#pragma once

#include <chrono>
#include <functional>

namespace vdm::refengine {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr unsigned kFreeFailures = 5;
    static constexpr std::chrono::seconds kFirstDelay{1};
    static constexpr std::chrono::seconds kLongestDelay{300};

    explicit LoginThrottle(Now now = &Clock::now);

    // Zero when an attempt may check its password now; it then reports Failed or Succeeded exactly
    // once. Otherwise how long to wait, in whole seconds rounded up (at least one).
    std::chrono::seconds Admit();
    void Failed();
    void Succeeded();
    // Forgets the failures, e.g. when a new password makes earlier guesses moot. Attempts being
    // checked still report.
    void Reset();

private:
    std::chrono::seconds DelayAfter(unsigned failures) const;

    Now now_;
    unsigned failures_ = 0;  // in a row
    unsigned checking_ = 0;  // admitted, not reported yet
    Clock::time_point waitUntil_{};
};

}  // namespace vdm::refengine
