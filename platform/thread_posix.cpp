#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <string>

namespace vdm::platform {

namespace {

thread_local std::string threadName;

// The kernel keeps 15 bytes of a thread name; cut before a UTF-8 continuation byte so the name
// debuggers show stays valid text.
std::string SystemThreadName(std::string_view name) {
    constexpr std::size_t kMaxBytes = 15;
    if (name.size() <= kMaxBytes) return std::string(name);
    std::size_t length = kMaxBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) --length;
    return std::string(name.substr(0, length));
}

}  // namespace

std::uint32_t CurrentThreadId() noexcept { return static_cast<std::uint32_t>(gettid()); }

void SetCurrentThreadName(std::string_view name) {
    threadName = name;
    pthread_setname_np(pthread_self(), SystemThreadName(name).c_str());  // a debugging aid: failure ignored
}

const std::string& CurrentThreadName() noexcept { return threadName; }

}  // namespace vdm::platform
