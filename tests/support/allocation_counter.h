// Counting the allocations of a piece of code, for code that must not allocate (the real-time
// paths). Only binaries that link vdm_allocation_counter count: it replaces the global operator
// new, which counts the calls made on each thread.
#pragma once

#include <cstddef>
#include <functional>

namespace vdm::test {

// How many times `action` called the global operator new on the calling thread.
std::size_t NewCallsDuring(const std::function<void()>& action);

}  // namespace vdm::test
