// An owned Windows handle to a kernel object (a file, pipe, event, process, thread, token),
// closed with CloseHandle. The header is free of <windows.h> so that code outside the layer may
// hold one. Win32 reports a failed open with a null handle or with INVALID_HANDLE_VALUE, depending
// on the call: the owner takes either as "nothing owned".
#pragma once

#include <cstdint>

namespace vdm::platform {

class UniqueHandle {
public:
    using Native = void*;  // HANDLE

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Native handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Native Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return IsOwnable(handle_); }

    // Hands the handle over without closing it; the owner is empty afterwards.
    [[nodiscard]] Native Release() noexcept {
        const Native handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    // Closes the handle owned so far, if any, and owns `handle` instead.
    void Reset(Native handle = nullptr) noexcept;
    // Closes now and tells whether CloseHandle succeeded, for callers that report it. False for an
    // empty owner; empty afterwards either way.
    bool Close() noexcept;

private:
    static bool IsOwnable(Native handle) noexcept {
        return handle != nullptr && handle != reinterpret_cast<Native>(static_cast<std::intptr_t>(-1));
    }

    Native handle_ = nullptr;
};

}  // namespace vdm::platform
