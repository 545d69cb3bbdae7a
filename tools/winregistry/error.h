// The mapper's error value: a registry failure passed on unchanged, a load error naming the field
// and type that could not take the stored value, or a text of the mapper's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/system_error.h"

namespace vdm::winregistry {

inline constexpr std::string_view kInvalidStringValueText = "invalid string value";
inline constexpr std::string_view kNullInTextText = "reg: a text holding a null character cannot be stored";

// A stored value the target could not take. `Value` is the kind word of the field ("bool", "int",
// "uint", "float", "string", "slice", "map") or, for a map key, the name that did not parse;
// `Type` the target type; `Struct` the record type (or the map type for a key); `Field` the field's
// name (or "[key]").
struct UnmarshalTypeError {
    std::string Value;
    std::string Type;
    std::string Struct;
    std::string Field;

    // "reg: cannot unmarshal <Value> into field <Struct>.<Field> of type <Type>", or without a
    // record field "reg: cannot unmarshal <Value> into value of type <Type>".
    std::string Message() const;
};

struct Error {
    std::string text;
    // The registry's own code when the registry failed; kErrorSuccess otherwise.
    platform::SystemError system{};
    std::optional<UnmarshalTypeError> unmarshal;

    static Error FromSystem(platform::SystemError code);
    static Error FromUnmarshal(UnmarshalTypeError error);
    static Error FromText(std::string text);
};

}  // namespace vdm::winregistry
