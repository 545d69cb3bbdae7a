#include "reference/engine/auth/login_throttle.h"

#include <algorithm>
#include <utility>

namespace vdm::refengine {

LoginThrottle::LoginThrottle(Now now) : now_(std::move(now)) {}

std::chrono::seconds LoginThrottle::DelayAfter(unsigned failures) const {
    // Doubling past the cap would only overflow: 2^9 s is already longer.
    const unsigned doublings = std::min(failures - kFreeFailures, 9u);
    return std::min(kFirstDelay * (1 << doublings), kLongestDelay);
}

std::chrono::seconds LoginThrottle::Admit() {
    if (failures_ + checking_ < kFreeFailures) {
        ++checking_;
        return std::chrono::seconds{0};
    }
    if (checking_ > 0) {
        // The outcome of an attempt in progress decides the next delay; until then nobody else.
        const auto remaining = std::chrono::ceil<std::chrono::seconds>(waitUntil_ - now_());
        return failures_ >= kFreeFailures ? std::max(remaining, kFirstDelay) : kFirstDelay;
    }
    const auto remaining = std::chrono::ceil<std::chrono::seconds>(waitUntil_ - now_());
    if (remaining > std::chrono::seconds{0}) {
        return remaining;
    }
    ++checking_;
    return std::chrono::seconds{0};
}

void LoginThrottle::Failed() {
    checking_ = checking_ > 0 ? checking_ - 1 : 0;
    ++failures_;
    if (failures_ >= kFreeFailures) {
        waitUntil_ = now_() + DelayAfter(failures_);
    }
}

void LoginThrottle::Succeeded() {
    checking_ = checking_ > 0 ? checking_ - 1 : 0;
    Reset();
}

void LoginThrottle::Reset() {
    failures_ = 0;
    waitUntil_ = {};
}

}  // namespace vdm::refengine
