/*
 * Implements Thread on std::thread, with a non-null handle_ as the only sign that a thread is
 * still to be joined or detached. Join and Detach clear it once they succeed, which lets the
 * destructor and assignment pass.
 */
#include "platform/core/thread_start.h"

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace vdm::platform {

// A new Windows thread starts at THREAD_PRIORITY_NORMAL whatever its creator's priority: the
// standard thread already is what Thread promises.
struct Thread::Handle {
    std::thread thread;
};

Thread::Thread() noexcept = default;

// The lambda is mutable because calling the body needs non-const access to it.
Thread::Thread(std::move_only_function<void()> body)
    : handle_(std::make_unique<Handle>(Handle{std::thread([body = std::move(body)]() mutable { body(); })})) {}

Thread::~Thread() {
    if (Joinable()) std::terminate();
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (Joinable()) std::terminate();
    handle_ = std::move(other.handle_);
    return *this;
}

bool Thread::Joinable() const noexcept { return handle_ != nullptr; }

bool Thread::IsCurrent() const noexcept {
    return handle_ != nullptr && handle_->thread.get_id() == std::this_thread::get_id();
}

void Thread::Join() {
    if (!Joinable()) throw std::system_error(EINVAL, std::generic_category(), "Thread::Join");
    handle_->thread.join();
    // Reached only if join succeeded; when it throws, the object still holds its thread and stays
    // joinable.
    handle_.reset();
}

void Thread::Detach() {
    if (!Joinable()) throw std::system_error(EINVAL, std::generic_category(), "Thread::Detach");
    handle_->thread.detach();
    handle_.reset();
}

}  // namespace vdm::platform
