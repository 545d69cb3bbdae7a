/*
 * Finds the audio endpoints that belong to a device and writes a text property on one of them.
 * GetDeviceChildren turns an interface path into a device instance id, looks that device up and
 * cuts its children's ids down to endpoint ids, the form SetEndpointProperty compares with the
 * active endpoints. The two share no state: each call looks everything up afresh, and a failure
 * comes back as an empty list or false, not as an exception of their own.
 */
#include "service/naming/endpoint_names.h"

#include <cstdint>

#include "platform/devices/audio_endpoints.h"
#include "platform/devices/device_setup.h"
#include "platform/core/system_error.h"
#include "service/config/device_key_name.h"
#include "service/naming/result_code_text.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

// An endpoint id is the last part of the child's device instance id ("SWD\MMDEVAPI\<id>").
std::string EndpointIdOfChild(const std::string& child) {
    // "SWD\MMDEVAPI\abc" gives "abc"; a text without a backslash is taken whole.
    const std::size_t separator = child.rfind('\\');
    return separator == std::string::npos ? child : child.substr(separator + 1);
}

platform::EndpointPropertyKey ToEndpointPropertyKey(const PropertyKey& property) {
    return platform::EndpointPropertyKey{property.formatId, property.propertyId};
}

// Writes `text` into `property` of `endpoint`; the log line tells which step refused it.
bool SetOnEndpoint(platform::EndpointPropertyStore& store, const PropertyKey& property, std::string_view text) {
    const auto written = store.SetString(ToEndpointPropertyKey(property), text);
    if (written) return true;
    if (written.error().step == platform::PropertyWriteFailure::Step::buildValue) {
        LOG_ERROR << "InitPropVariantFromString failed";
    } else {
        LOG_ERROR << "Set PKEY_... failed: " << ResultCodeText(written.error().code);
    }
    return false;
}

}  // namespace

std::vector<std::string> GetDeviceChildren(const std::string& interfacePath, const platform::Guid& interfaceClass) {
    std::vector<std::string> endpointIds;
    const std::string instanceId = InstanceIdFromDeviceKeyName(DeviceKeyNameFromInterfacePath(interfacePath));

    auto devices = platform::DeviceInfoSet::DeviceWithInterface(interfaceClass, instanceId);
    if (!devices) {
        LOG_ERROR << "SetupDiGetClassDevs failed: " << devices.error().text();
        return endpointIds;
    }
    // The set holds that one device or nothing.
    const auto present = devices->HasElement(0);
    // A failed query and a plain "no" both end here; the log line shows the query's own error, or
    // "no more items" for the "no".
    if (!present || !*present) {
        LOG_ERROR << "SetupDiEnumDeviceInfo failed: "
                  << (present ? platform::kErrorNoMoreItems : present.error()).text();
        return endpointIds;
    }
    LOG_VERB5 << "Found ID " << instanceId << " for " << interfacePath;

    const auto children = devices->Children(0);
    if (!children) return endpointIds;
    // The type is checked before the strings are read, as only a string list names children.
    if (children->type != platform::kDevPropTypeStringList) {
        LOG_ERROR << "SetupDiGetDeviceProperty for PKEY_Device_Children did not return a string list";
        return endpointIds;
    }
    for (const std::string& child : children->strings) {
        endpointIds.push_back(EndpointIdOfChild(child));
        LOG_VERB5 << " + Found child " << child << " for " << instanceId;
    }
    return endpointIds;
}

bool SetEndpointProperty(const std::string& endpointId, const PropertyKey& property, std::string_view text) {
    // COM has to be initialised on this thread for the calls below. Declared first, the apartment
    // is also left last, after the endpoint objects are gone.
    const auto apartment = platform::ComApartment::Enter();
    if (!apartment) return false;
    const auto endpoints = platform::ActiveAudioEndpoints::Enumerate();
    if (!endpoints) return false;
    const auto count = endpoints->Count();
    // Tests whether the count could be read, not whether it is zero; with zero endpoints the loop
    // is passed over and the result is false.
    if (!count) return false;

    for (std::uint32_t index = 0; index < *count; ++index) {
        const auto endpoint = endpoints->Item(index);
        // An endpoint that can not be read is skipped, so the search still reaches the ones after
        // it.
        if (!endpoint) continue;
        auto store = endpoint->OpenPropertyStoreForWriting();
        if (!store) {
            LOG_ERROR << "OpenPropertyStore failed";
            continue;
        }
        const auto id = endpoint->Id();
        if (!id) continue;
        // Endpoint ids are compared exactly, letter case included.
        if (*id == endpointId) return SetOnEndpoint(*store, property, text);
    }
    return false;
}

}  // namespace vdm::service
