/*
 * Turns JSON texts into calls and checks results on the way back, with parser and encoder
 * exceptions becoming error texts. The array check is left to the entry itself, so valid non-array
 * JSON still reaches it.
 */
#include "vdm/webview/bound_function.h"

namespace vdm::webview {

BoundResult CheckedValue(nlohmann::json value) {
    try {
        static_cast<void>(value.dump());  // throws on a text that is no valid UTF-8
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }
    return value;
}

BoundResult CallBound(const BoundFunction& function, std::string_view argumentsJson) {
    nlohmann::json arguments;
    try {
        arguments = nlohmann::json::parse(argumentsJson);
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }
    return function(arguments);
}

}  // namespace vdm::webview
