/*
 * Polls a condition against a deadline on the steady clock, which changes to the system time do
 * not move.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace vdm::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so even a zero timeout asks once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vdm::test
