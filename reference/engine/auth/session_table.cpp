/*
 * Tracks sessions in a map from token digest to time of last use. Add and Touch read the injected
 * clock and drop entries that have reached the idle limit; no timer does so in between.
 */
#include "reference/engine/auth/session_table.h"

#include <algorithm>
#include <utility>

#include "reference/engine/auth/pbkdf2.h"

namespace vdm::refengine {
namespace {

Sha256::Digest KeyOf(const std::string& token) { return Sha256::Of(BytesOf(token)); }

}  // namespace

SessionTable::SessionTable(Now now) : now_(std::move(now)) {}

void SessionTable::Add(const std::string& token) {
    const Clock::time_point now = now_();
    std::erase_if(lastUse_, [now](const auto& entry) { return now - entry.second >= kIdleLimit; });
    // Runs after the expired entries are gone, so they never cost a live session its place; it
    // stops at 31, leaving room for the new one.
    while (lastUse_.size() >= kMostSessions) {
        lastUse_.erase(std::ranges::min_element(lastUse_, {}, [](const auto& entry) { return entry.second; }));
    }
    lastUse_[KeyOf(token)] = now;
}

bool SessionTable::Touch(const std::string& token) {
    const auto found = lastUse_.find(KeyOf(token));
    if (found == lastUse_.end()) {
        return false;
    }
    const Clock::time_point now = now_();
    if (now - found->second >= kIdleLimit) {
        lastUse_.erase(found);
        return false;
    }
    found->second = now;
    return true;
}

void SessionTable::Remove(const std::string& token) { lastUse_.erase(KeyOf(token)); }

void SessionTable::Clear() { lastUse_.clear(); }

// May still count expired sessions that no Add or Touch has dropped yet.
std::size_t SessionTable::Size() const { return lastUse_.size(); }

}  // namespace vdm::refengine
