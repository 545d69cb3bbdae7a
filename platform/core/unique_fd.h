// An owned POSIX file descriptor, closed with its owner. The header is free of system headers so
// that code outside the layer may hold one; the descriptor is only meaningful on POSIX systems.
#pragma once

namespace vdm::platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Hands the descriptor over without closing it; the owner is empty afterwards.
    [[nodiscard]] int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor owned so far, if any, and owns `fd` instead.
    void Reset(int fd = -1) noexcept;
    // Closes now and tells whether close(2) succeeded: it reports late write errors, which matter
    // when written data must have arrived. False for an empty owner; empty afterwards either way.
    bool Close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace vdm::platform
