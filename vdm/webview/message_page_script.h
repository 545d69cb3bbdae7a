// The page's side of the desktop window's bridge: the same global "go_..." functions as browser
// mode's script, each returning a promise, carried by the window's script message handler instead of
// a WebSocket, so the page cannot tell the two apart.
//
// Wire form: page -> manager, one message per call through
// window.webkit.messageHandlers.<kMessageHandlerName>.postMessage(<text>), the text
// {"id":<n>,"name":"go_...","args":[...]}; manager -> page, the answer as the script
// AnswerScript(id, result), which settles the call's promise. Pushes are scripts run in the page.
//
// Threads: plain functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vdm/webview/bound_function.h"

namespace vdm::webview {

inline constexpr std::string_view kMessageHandlerName = "vdm";

// The script that defines the functions `names` in the page.
std::string MessagePageScript(const std::vector<std::string>& names);

// The script that defines one more function in a page that runs the script above already.
std::string DefineFunctionScript(const std::string& name);

// The script that settles the page's call `id` with `result`.
std::string AnswerScript(std::int64_t id, const BoundResult& result);

}  // namespace vdm::webview
