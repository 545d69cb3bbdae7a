// The asynchronous statement of a real-time thread must not allocate in the common case. This
// binary replaces the global operator new to count the calls made by the test's own thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "service/log/async_log.h"
#include "service/log/logger.h"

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

namespace vdm::log {
namespace {

std::size_t NewCallsDuring(const std::function<void()>& action) {
    const std::size_t before = tNewCalls;
    action();
    return tNewCalls - before;
}

TEST(AsyncLogAllocationTest, CommonStatementsDoNotAllocateOnTheProducer) {
    ResetLoggersForTesting();
    {
        AsyncQueue queue;
        AsyncAppender appender(queue);
        InitLogger(kAsyncLogger, 10, appender);
        ALOG_INFO << "warm-up";  // first use of the thread's id

        const std::string cellFull(AsyncQueue::kInlineText, 'c');
        const std::string longText(2000, 'x');
        const struct {
            const char* label;
            std::function<void()> statement;
            bool allocates;
        } cases[] = {
            {"short text", [] { ALOG_INFO << "short"; }, false},
            {"text and numbers", [] { ALOG_WARN << "late by " << 480 << " frames, " << 1.5 << " ms"; }, false},
            {"message that fills the cell", [&] { ALOG_INFO << cellFull; }, false},
            {"full queue drops", [] { for (std::size_t i = 0; i < AsyncQueue::kCells + 10; ++i) ALOG_INFO << "drop"; }, false},
            // Shows the counter sees allocations at all.
            {"long message spills", [&] { ALOG_INFO << longText; }, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const std::size_t calls = NewCallsDuring(c.statement);
            if (c.allocates)
                EXPECT_GT(calls, 0U);
            else
                EXPECT_EQ(calls, 0U);
        }
        ResetLoggersForTesting();
    }
}

}  // namespace
}  // namespace vdm::log
