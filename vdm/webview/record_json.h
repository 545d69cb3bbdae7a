// The records exchanged with the pages as nlohmann values, for the binding adapter: objects whose
// keys are the field names. From a page, a missing key leaves its field empty (zero, false, empty
// text) and an unknown key is ignored; a key of the wrong JSON type fails with a message naming
// it. A secret travels as the placeholder or nothing, and one coming from a page is taken as the
// records take it (the placeholder kept, any other text encrypted at once).
//
// Threads: plain conversions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "vdm/devices/device.h"
#include "vdm/parameters/records.h"

namespace nlohmann {

template <>
struct adl_serializer<vdm::devices::WebDevice> {
    static void to_json(json& value, const vdm::devices::WebDevice& device);
    static void from_json(const json& value, vdm::devices::WebDevice& device);
};

template <>
struct adl_serializer<vdm::parameters::WebParameters> {
    static void to_json(json& value, const vdm::parameters::WebParameters& parameters);
    static void from_json(const json& value, vdm::parameters::WebParameters& parameters);
};

template <>
struct adl_serializer<vdm::parameters::UserParameters> {
    static void to_json(json& value, const vdm::parameters::UserParameters& parameters);
    static void from_json(const json& value, vdm::parameters::UserParameters& parameters);
};

}  // namespace nlohmann
