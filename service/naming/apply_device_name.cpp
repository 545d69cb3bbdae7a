/*
 * Puts a device's name in three places in turn, discarding the results of the first two so that a
 * reported failure does not stop the next step.
 */
#include "service/naming/apply_device_name.h"

#include "service/naming/endpoint_names.h"
#include "service/naming/pin_names.h"
#include "service/naming/processor_name.h"

namespace vdm::service {

void ApplyDeviceName(const std::string& interfacePath, const tolvix::CInstance& engine, std::string_view name) {
    {
        // The block limits the client's life to this one request.
        const auto client = engine.NewClient();
        static_cast<void>(client->ProcessJson(BuildProcessorNameRequest(name)));
    }
    for (const std::string& endpointId : GetDeviceChildren(interfacePath, kVirtualDeviceInterfaceClass)) {
        static_cast<void>(SetEndpointProperty(endpointId, kEndpointDescriptionProperty, name));
    }
    SetPinNames(interfacePath, name);
}

}  // namespace vdm::service
