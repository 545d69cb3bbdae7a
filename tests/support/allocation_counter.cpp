#include "tests/support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t tNewCalls = 0;
}

// The replacement pairs malloc with free; mingw's g++ sees operator new's block reach free and
// calls it a mismatch, though both replaced operators are this file's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++tNewCalls;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace vdm::test {

std::size_t NewCallsDuring(const std::function<void()>& action) {
    const std::size_t before = tNewCalls;
    action();
    return tNewCalls - before;
}

}  // namespace vdm::test
