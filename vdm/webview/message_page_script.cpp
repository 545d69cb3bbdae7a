/*
 * Builds the scripts that give a page its callable functions and settle their promises. In the
 * page, a call takes the next number, stores its resolve and reject under it and posts the call as
 * JSON; the answer script finds that entry by number, removes it and settles it. The define and
 * answer scripts use window properties that the page script installs, so that one has to run
 * first.
 */
#include "vdm/webview/message_page_script.h"

#include <nlohmann/json.hpp>

#include "vdm/webview/page_call.h"

namespace vdm::webview {

namespace {

using Json = nlohmann::json;

// A second run returns at once, which keeps the calls still pending. Without a message handler
// `postMessage` throws, so the call is rejected immediately instead of waiting forever.
constexpr std::string_view kMessageScript = R"js((function () {
  "use strict";
  if (typeof window.__vdmDefine === "function") return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__HANDLER__;
  var nextId = 1;
  var pending = new Map();   // id -> {resolve, reject}

  function call(name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        handler.postMessage(JSON.stringify({ id: id, name: name, args: args }));
      } catch (e) {
        pending.delete(id);
        reject("the manager can not be reached");
      }
    });
  }

  function define(name) {
    if (typeof name !== "string" || typeof window[name] === "function") return;
    window[name] = function () { return call(name, Array.prototype.slice.call(arguments)); };
  }

  // Fixed in place: no script of a page can take the answers.
  Object.defineProperty(window, "__vdmAnswer", { value: function (id, ok, value) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value); else entry.reject(value);
  } });
  Object.defineProperty(window, "__vdmDefine", { value: define });
  __NAMES__.forEach(define);
})();
)js";

}  // namespace

std::string MessagePageScript(const std::vector<std::string>& names) {
    std::string script(kMessageScript);
    // 11 and 9 are the lengths of the two marks. Names go in last, so a name that contains a mark
    // is not rewritten.
    script.replace(script.find("__HANDLER__"), 11, kMessageHandlerName);
    script.replace(script.find("__NAMES__"), 9, ScriptJson(Json(names)));
    return script;
}

std::string DefineFunctionScript(const std::string& name) {
    return "window.__vdmDefine && window.__vdmDefine(" + ScriptJson(Json(name)) + ");";
}

// Id 7 with the error "gone" gives window.__vdmAnswer(7,false,"gone"); an id no longer pending is
// ignored by the page.
std::string AnswerScript(std::int64_t id, const BoundResult& result) {
    return "window.__vdmAnswer(" + std::to_string(id) + "," + (result ? "true," : "false,") +
           (result ? ScriptJson(*result) : ScriptJson(Json(result.error()))) + ");";
}

}  // namespace vdm::webview
