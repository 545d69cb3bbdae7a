// Waiting for something another process or thread does, for tests and benches.
#pragma once

#include <chrono>
#include <functional>

namespace vdm::test {

// Asks `condition` every 10 ms until it holds (true) or `timeout` has passed (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace vdm::test
