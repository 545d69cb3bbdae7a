#include "tools/plog/core/record.h"

#include "platform/core/thread.h"

namespace vdm::log {

namespace {

// Asked once per thread: the system call behind it would otherwise be most of a statement's cost.
std::uint32_t CachedThreadId() noexcept {
    thread_local const std::uint32_t id = platform::CurrentThreadId();
    return id;
}

}  // namespace

Record::Record(int severity, const char* function, std::uint32_t line, const void* object,
               std::string_view message)
    : time_(Clock::now()),
      severity_(severity),
      threadId_(CachedThreadId()),
      line_(line),
      object_(object),
      function_(function ? function : ""),
      message_(message) {}

}  // namespace vdm::log
