/*
 * Turns one WebSocket message into one JSON answer. The shape of the message is checked first,
 * then the command name, then the access, and the first check that fails decides the error. Only
 * then are the instance's variables read or written.
 */
#include "reference/engine/web/wscloud_protocol.h"

#include <nlohmann/json.hpp>

#include "reference/engine/variables.h"

namespace vdm::refengine {
namespace {

// Before a command is known its name is sent as empty text.
std::string Error(const std::string& command, const std::string& message) {
    return nlohmann::json{{"ERROR", {{"command", command}, {"message", message}}}}.dump();
}

std::string Read(const Instance& instance, const std::string& command, const nlohmann::json& wanted) {
    if (!wanted.is_null() && !wanted.is_object()) {
        return Error(command, command + " needs an object of variables or null");
    }
    return nlohmann::json{{command, ReadVariables(instance, wanted)}}.dump();
}

}  // namespace

std::string AnswerWsCloud(Instance& instance, Access access, std::string_view message) {
    // The last argument makes a parse error come back as a discarded value instead of an
    // exception.
    const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Error("", "the message is not a JSON object");
    }
    // Refuses {} as well as two commands at once, so the first entry read below exists.
    if (parsed.size() != 1) {
        return Error("", "one command per message: change, get or set");
    }
    const std::string& command = parsed.begin().key();
    const nlohmann::json& value = parsed.begin().value();
    const bool known = command == "change" || command == "get" || command == "set";
    if (!known) {
        return Error(command, "unknown command");
    }
    if (access == Access::None) {
        return Error(command, "log-in required");
    }
    // "change" and "get" share one path and differ only in the name echoed in the answer.
    if (command != "set") {
        return Read(instance, command, value);
    }
    if (access != Access::Admin) {
        return Error(command, "administrator log-in required");
    }
    // Empty text means the write was accepted; otherwise it is the reason sent to the client.
    if (const std::string refused = WriteVariables(instance, value); !refused.empty()) {
        return Error(command, refused);
    }
    return nlohmann::json{{"set", "OK"}}.dump();
}

}  // namespace vdm::refengine
