/*
 * Builds the mapper's error values: FromSystem keeps the registry's code beside its text, while
 * the other two builders leave the code at its default, which stands for success.
 */
#include "tools/winregistry/error.h"

#include <utility>

namespace vdm::winregistry {

std::string UnmarshalTypeError::Message() const {
    std::string message = "reg: cannot unmarshal " + Value;
    if (!Struct.empty() || !Field.empty()) {
        message += " into field " + Struct + "." + Field + " of type " + Type;
    } else {
        message += " into value of type " + Type;
    }
    return message;
}

Error Error::FromSystem(platform::SystemError code) {
    std::string text = code.text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();  // the system's line end
    return Error{std::move(text), code, std::nullopt};
}

Error Error::FromUnmarshal(UnmarshalTypeError error) {
    // The message must be built before error is moved into the result, since Message reads its
    // strings.
    std::string text = error.Message();
    return Error{std::move(text), platform::SystemError{}, std::move(error)};
}

Error Error::FromText(std::string text) { return Error{std::move(text), platform::SystemError{}, std::nullopt}; }

}  // namespace vdm::winregistry
