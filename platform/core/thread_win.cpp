#include "platform/core/thread.h"

#include <windows.h>

#include <string>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

thread_local std::string threadName;

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later have it; older systems and wine may not, so it is looked up at run time
// and the executables still load without it.
SetThreadDescriptionFunction ResolveSetThreadDescription() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    // Through void(*)() because a FARPROC is not the function's real type.
    return reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
}

}  // namespace

std::uint32_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }

void SetCurrentThreadName(std::string_view name) {
    threadName = name;
    static const SetThreadDescriptionFunction setThreadDescription = ResolveSetThreadDescription();
    if (setThreadDescription != nullptr) {
        setThreadDescription(GetCurrentThread(), ToUtf16(name).c_str());  // a debugging aid: failure ignored
    }
}

const std::string& CurrentThreadName() noexcept { return threadName; }

bool SetCurrentThreadPriority(ThreadPriority priority) noexcept {
    int value = THREAD_PRIORITY_NORMAL;
    switch (priority) {
        case ThreadPriority::normal: value = THREAD_PRIORITY_NORMAL; break;
        case ThreadPriority::aboveNormal: value = THREAD_PRIORITY_ABOVE_NORMAL; break;
        case ThreadPriority::timeCritical: value = THREAD_PRIORITY_TIME_CRITICAL; break;
    }
    return SetThreadPriority(GetCurrentThread(), value) != FALSE;
}

}  // namespace vdm::platform
