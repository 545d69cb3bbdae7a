/*
 * Converts web devices to and from JSON text. Decoding fills a fresh WebDevice field by field and
 * stops at the first one refused, so the caller gets a complete result or one error, not a
 * half-filled device. Encoding a single device and encoding a list share one object builder, which
 * keeps their shapes the same. The secret's own type handles its JSON form in both directions.
 */
#include "vdm/devices/web_device_json.h"

#include <nlohmann/json.hpp>

namespace vdm::devices {

namespace {

using Json = nlohmann::json;

std::unexpected<DeviceError> Refused(std::string text) { return std::unexpected(DeviceError{std::move(text)}); }

// A missing key succeeds and leaves `field` alone, but a key present with null is refused, since
// null is not a string.
std::expected<void, DeviceError> TakeText(const Json& object, const char* name, std::string& field) {
    const auto found = object.find(name);
    if (found == object.end()) return {};
    if (!found->is_string()) return Refused(std::string("json: ") + name + " must be a string");
    field = found->get<std::string>();
    return {};
}

std::expected<void, DeviceError> TakePort(const Json& object, std::uint32_t& field) {
    const auto found = object.find("HttpPort");
    if (found == object.end()) return {};
    // A number the parser kept as an unsigned integer is whole and not negative; a negative one is
    // a signed integer, one with a fraction or exponent (or beyond 64 bits) a float.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() > kMaxHttpPort) {
        return Refused("json: HttpPort must be a whole number from 0 to " + std::to_string(kMaxHttpPort) + ", not " +
                       found->dump());
    }
    field = static_cast<std::uint32_t>(found->get<std::uint64_t>());
    return {};
}

Json ToObject(const WebDevice& device) {
    // MarshalJson yields JSON text, so it is parsed back into a value; inserted as a plain string
    // it would be quoted a second time.
    return Json{{"UUID", device.UUID},
                {"Name", device.Name},
                {"AdminPassword", Json::parse(device.AdminPassword.MarshalJson())},
                {"Groups", device.Groups},
                {"HttpPort", device.HttpPort}};
}

}  // namespace

std::expected<WebDevice, DeviceError> WebDeviceFromJson(std::string_view json) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // refuses.
    const Json object = Json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return Refused("json: a device must be a JSON object");
    WebDevice device;
    if (auto taken = TakeText(object, "UUID", device.UUID); !taken) return std::unexpected(taken.error());
    if (auto taken = TakeText(object, "Name", device.Name); !taken) return std::unexpected(taken.error());
    if (auto taken = TakeText(object, "Groups", device.Groups); !taken) return std::unexpected(taken.error());
    if (auto taken = TakePort(object, device.HttpPort); !taken) return std::unexpected(taken.error());
    if (const auto secret = object.find("AdminPassword"); secret != object.end()) {
        // The value goes over as JSON text, quotes included; a value that is not a string is left
        // to UnmarshalJson to judge.
        if (auto taken = device.AdminPassword.UnmarshalJson(secret->dump()); !taken) {
            return Refused(taken.error().text);
        }
    }
    return device;
}

std::string WebDeviceToJson(const WebDevice& device) { return ToObject(device).dump(); }

std::string WebDevicesToJson(const std::vector<WebDevice>& devices) {
    // Starting from an array makes an empty list "[]"; a default Json value would print "null".
    Json list = Json::array();
    for (const WebDevice& device : devices) list.push_back(ToObject(device));
    return list.dump();
}

}  // namespace vdm::devices
