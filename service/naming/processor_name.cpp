/*
 * Assembles the request as text, escaping the name so that a quote in it does not end the JSON
 * string.
 */
#include "service/naming/processor_name.h"

#include "service/engine/json_escape.h"

namespace vdm::service {

std::string BuildProcessorNameRequest(std::string_view name) {
    std::string request = R"({ "set": { "processorname":")";
    request += EscapeForJsonString(name);
    request += R"("}})";
    return request;
}

}  // namespace vdm::service
