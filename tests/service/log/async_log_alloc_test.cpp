// The asynchronous statement of a real-time thread must not allocate in the common case. This
// binary links the allocation counter, which counts the calls made by the test's own thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service/log/async_log.h"
#include "tests/support/allocation_counter.h"
#include "tools/plog/core/logger.h"

namespace vdm::log {
namespace {

using test::NewCallsDuring;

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
