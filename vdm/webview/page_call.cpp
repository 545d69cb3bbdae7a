/*
 * Keeps the table of bound functions, decodes a page's call and writes JSON for use inside a
 * script. The table holds names in a vector for their order and functions in a map for lookup, and
 * the two change together.
 */
#include "vdm/webview/page_call.h"

#include <utility>

namespace vdm::webview {

using Json = nlohmann::json;

std::expected<void, std::string> FunctionTable::Bind(std::string name, BoundFunction function) {
    // Checked before either container changes, so a refused name leaves both as they were.
    if (functions_.contains(name)) return std::unexpected("\"" + name + "\" is already bound");
    names_.push_back(name);
    functions_.emplace(std::move(name), std::move(function));
    return {};
}

std::expected<BoundFunction, std::string> FunctionTable::Find(const std::string& name) const {
    const auto found = functions_.find(name);
    if (found == functions_.end()) return std::unexpected("no function named \"" + name + "\"");
    return found->second;
}

void FunctionTable::Clear() {
    names_.clear();
    functions_.clear();
}

std::optional<PageCall> ParsePageCall(std::string_view text) {
    // With exceptions off, broken JSON gives a discarded value, which is no object and ends here
    // too.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return std::nullopt;
    PageCall call;
    call.id = id->get<std::int64_t>();
    const auto name = message.find("name");
    const auto args = message.find("args");
    if (name == message.end() || !name->is_string() || args == message.end() || !args->is_array()) {
        // The id is known by now, so the caller can still reject the page's promise with this
        // text.
        call.malformed = "a call needs a \"name\" text and an \"args\" array";
        return call;
    }
    call.name = name->get<std::string>();
    call.args = *args;
    return call;
}

std::string ScriptJson(const Json& value) {
    // Invalid UTF-8 is replaced instead of throwing; non-ASCII stays raw, so the separators below
    // appear as three bytes.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '<') {
            escaped += "\\u003c";
        } else if (text.compare(at, 3, "\xE2\x80\xA8") == 0) {
            escaped += "\\u2028";
            // Two here and one from the loop step over the three bytes.
            at += 2;
        } else if (text.compare(at, 3, "\xE2\x80\xA9") == 0) {
            escaped += "\\u2029";
            at += 2;
        } else {
            escaped += text[at];
        }
    }
    return escaped;
}

}  // namespace vdm::webview
