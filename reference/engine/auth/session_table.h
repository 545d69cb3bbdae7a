// The log-in sessions of the web pages: which session tokens are live. A session ends when it is
// removed, when the table is cleared, after twelve hours without use, or when too many newer ones
// push it out (the least recently used goes first).
//
// Tokens are kept as their SHA-256 digests: a lookup compares digests, so how long it takes tells
// nothing about how much of a guessed token is right, and the table holds no usable token.
//
// Not thread-safe: the account store calls it under its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "reference/engine/auth/sha256.h"

namespace vdm::refengine {

class SessionTable {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::hours kIdleLimit{12};
    static constexpr std::size_t kMostSessions = 32;

    explicit SessionTable(Now now = &Clock::now);

    void Add(const std::string& token);
    // True for a live session; its idle time starts again.
    bool Touch(const std::string& token);
    void Remove(const std::string& token);
    void Clear();
    std::size_t Size() const;

private:
    Now now_;
    std::map<Sha256::Digest, Clock::time_point> lastUse_;
};

}  // namespace vdm::refengine
