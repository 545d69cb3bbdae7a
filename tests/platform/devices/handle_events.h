// The handle actions (query-remove, removal complete, ...) a control file's callback reported, for
// the tests to wait on from their own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/control_file.h"
#include "platform/devices/device_interface.h"

namespace vdm::test {

class HandleEvents {
public:
    platform::ControlFile::HandleCallback Callback() {
        return [this](platform::HandleEvent event) {
            const std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }

    // The events once `count` came, or after 10 s.
    std::vector<platform::HandleEvent> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
        return events_;
    }
    // Whether `event` came within 20 s.
    bool WaitFor(platform::HandleEvent event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }
    // The events once `count` came and a moment passed in which no other one did.
    std::vector<platform::HandleEvent> Settle(std::size_t count) {
        WaitFor(count);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return Events();
    }
    std::vector<platform::HandleEvent> Events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::HandleEvent> events_;
};

}  // namespace vdm::test
