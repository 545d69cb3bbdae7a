// What both browser windows share of the bridge's calls: the bound functions by name, a page's
// call as it arrives ({"id":<n>,"name":"go_...","args":[...]}), and JSON written into a script.
//
// Threads: FunctionTable is not locked; its owner guards it. The functions are plain.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vdm/webview/bound_function.h"

namespace vdm::webview {

// The bound functions in the order they were bound.
class FunctionTable {
public:
    // A name can be bound once.
    std::expected<void, std::string> Bind(std::string name, BoundFunction function);
    // A copy of the function `name` (the caller may run it after the table changed), or the error
    // the page's call gets.
    std::expected<BoundFunction, std::string> Find(const std::string& name) const;
    const std::vector<std::string>& Names() const { return names_; }
    // Drops the functions (they refer to records that may go after this).
    void Clear();

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, BoundFunction> functions_;
};

// A page's call. `malformed` not empty: the call can't be made, and that is its answer's error.
struct PageCall {
    std::int64_t id = 0;
    std::string name;
    nlohmann::json args;
    std::string malformed;
};

// The call in `text`; nothing when it carries no id to answer to.
std::optional<PageCall> ParsePageCall(std::string_view text);

// `value` as JSON for a script: "<" escaped, since a page may hold it inside <script>, and the
// line separators that older engines refuse inside texts.
std::string ScriptJson(const nlohmann::json& value);

}  // namespace vdm::webview
