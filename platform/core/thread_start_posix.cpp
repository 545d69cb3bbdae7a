#include "platform/core/thread_start.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/posix/signal_mask.h"

namespace vdm::platform {

struct Thread::Handle {
    pthread_t id{};
};

namespace {

using Body = std::move_only_function<void()>;

void* Run(void* argument) noexcept {
    const std::unique_ptr<Body> body(static_cast<Body*>(argument));
    // The nice value is per thread on Linux and the attributes do not cover it: a creator that fell
    // back to a negative nice (no real-time policy allowed) would pass it on. Raising it back to 0
    // needs no privilege; a creator above 0 keeps its value, as the whole process then runs there.
    errno = 0;
    const id_t self = static_cast<id_t>(gettid());
    if (const int nice = getpriority(PRIO_PROCESS, self); errno == 0 && nice < 0) {
        static_cast<void>(setpriority(PRIO_PROCESS, self, 0));
    }
    (*body)();  // noexcept: an escaping exception ends the program
    return nullptr;
}

void Check(int status, const char* what) {
    if (status != 0) throw std::system_error(status, std::generic_category(), what);
}

}  // namespace

Thread::Thread() noexcept = default;

Thread::Thread(std::move_only_function<void()> body) : handle_(std::make_unique<Handle>()) {
    pthread_attr_t attributes;
    Check(pthread_attr_init(&attributes), "pthread_attr_init");
    const sched_param parameters{};
    int status = pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    if (status == 0) status = pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    if (status == 0) status = pthread_attr_setschedparam(&attributes, &parameters);
    auto owned = std::make_unique<Body>(std::move(body));
    if (status == 0) {
        // The new thread inherits the mask in effect here: the interrupt signals blocked.
        sigset_t creatorMask;
        pthread_sigmask(SIG_BLOCK, &InterruptSignals(), &creatorMask);
        status = pthread_create(&handle_->id, &attributes, Run, owned.get());
        pthread_sigmask(SIG_SETMASK, &creatorMask, nullptr);
    }
    pthread_attr_destroy(&attributes);
    Check(status, "pthread_create");
    static_cast<void>(owned.release());  // the new thread owns it now
}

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

bool Thread::IsCurrent() const noexcept { return handle_ != nullptr && pthread_equal(handle_->id, pthread_self()) != 0; }

void Thread::Join() {
    if (!Joinable()) throw std::system_error(EINVAL, std::generic_category(), "Thread::Join");
    if (IsCurrent()) {
        throw std::system_error(EDEADLK, std::generic_category(), "Thread::Join");
    }
    Check(pthread_join(handle_->id, nullptr), "pthread_join");
    handle_.reset();
}

void Thread::Detach() {
    if (!Joinable()) throw std::system_error(EINVAL, std::generic_category(), "Thread::Detach");
    Check(pthread_detach(handle_->id), "pthread_detach");
    handle_.reset();
}

}  // namespace vdm::platform
