/*
 * Hooks the device and parameter records into nlohmann's conversions, so that `get<T>()` and
 * building a json value work on them directly. Records go out through their own JSON text, which
 * is parsed back into a value. Coming in, a device is decoded from text as a whole, while the two
 * parameter records share a template that walks their field lists. Failures leave as
 * `std::invalid_argument`.
 */
#include "vdm/webview/record_json.h"

#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include "vdm/devices/web_device_json.h"
#include "vdm/parameters/json_record.h"

namespace nlohmann {

namespace {

// Every present key decoded into its field with the parameters' own rules; missing keys keep the
// record's empty values.
template <class T>
T RecordFromObject(const json& value) {
    if (!value.is_object()) throw std::invalid_argument(std::string("expected an object, got ") + value.type_name());
    T record{};
    // Unpacks the field list and decodes the fields in its order; the first bad one throws, so no
    // half-filled record is returned. Looking up by field name is what makes unknown keys
    // harmless.
    std::apply(
        [&](const auto&... field) {
            const auto decode = [&](const auto& one) {
                const auto found = value.find(std::string(one.name));
                if (found == value.end()) return;
                if (auto taken = vdm::parameters::json_detail::DecodeValue(one.name, *found, one.Of(record)); !taken) {
                    throw std::invalid_argument(taken.error().text);
                }
            };
            (decode(field), ...);
        },
        RegistryFields(std::type_identity<T>{}));
    return record;
}

template <class T>
json RecordToObject(const T& record) {
    // The writer gives text, so it is parsed again to get a value.
    return json::parse(vdm::parameters::ToJson(record));
}

}  // namespace

void adl_serializer<vdm::devices::WebDevice>::to_json(json& value, const vdm::devices::WebDevice& device) {
    value = json::parse(vdm::devices::WebDeviceToJson(device));
}

void adl_serializer<vdm::devices::WebDevice>::from_json(const json& value, vdm::devices::WebDevice& device) {
    // Tested before decoding so that the message names the type: an array gives "expected an
    // object, got array".
    if (!value.is_object()) throw std::invalid_argument(std::string("expected an object, got ") + value.type_name());
    auto decoded = vdm::devices::WebDeviceFromJson(value.dump());
    if (!decoded) throw std::invalid_argument(decoded.error().text);
    // Reached only after a successful decode; on failure the caller's device keeps its old
    // content.
    device = std::move(*decoded);
}

void adl_serializer<vdm::parameters::WebParameters>::to_json(json& value,
                                                             const vdm::parameters::WebParameters& parameters) {
    value = RecordToObject(parameters);
}

void adl_serializer<vdm::parameters::WebParameters>::from_json(const json& value,
                                                               vdm::parameters::WebParameters& parameters) {
    // A throw comes before the assignment, so `parameters` is then unchanged.
    parameters = RecordFromObject<vdm::parameters::WebParameters>(value);
}

void adl_serializer<vdm::parameters::UserParameters>::to_json(json& value,
                                                              const vdm::parameters::UserParameters& parameters) {
    value = RecordToObject(parameters);
}

void adl_serializer<vdm::parameters::UserParameters>::from_json(const json& value,
                                                                vdm::parameters::UserParameters& parameters) {
    // Same rule as for the global parameters: replaced whole or not at all.
    parameters = RecordFromObject<vdm::parameters::UserParameters>(value);
}

}  // namespace nlohmann
