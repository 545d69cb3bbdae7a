// The supervisor's client of the audio endpoint notifications. It only has to be registered: its
// handlers do nothing, but being registered keeps the audio system's endpoint information fresh
// for the naming of endpoints.
#pragma once

#include <memory>

namespace vdm::service {

class CAudioDriver_Watcher {
public:
    CAudioDriver_Watcher();
    // Unregisters, then balances the COM initialisation this object made.
    ~CAudioDriver_Watcher();
    CAudioDriver_Watcher(const CAudioDriver_Watcher&) = delete;
    CAudioDriver_Watcher& operator=(const CAudioDriver_Watcher&) = delete;

    bool Register();
    void Unregister();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vdm::service
