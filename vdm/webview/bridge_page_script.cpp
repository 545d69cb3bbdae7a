/*
 * Builds the script that gives a page its bound functions over a WebSocket. The text is constant
 * but for one placeholder, which receives the function names. In the page, a call is stored under
 * a rising id, sent once the server's list of functions has arrived, and settled by the message
 * with the same id. A message naming an event goes to a handler on document instead.
 */
#include "vdm/webview/bridge_page_script.h"

#include <nlohmann/json.hpp>

#include "vdm/webview/page_call.h"

namespace vdm::webview {

namespace {

// A closed socket rejects the calls already sent, while unsent ones stay in pending for the next
// connection. Reconnects wait 250, 500, 1000, 2000, 4000 and then 5000 ms; the list of functions
// sets the delay back to 250. That list comes again on each connection, so define skips names that
// window already holds as functions.
constexpr std::string_view kBridgeScript = R"js((function () {
  "use strict";
  var TOKEN_KEY = "vdm.bridge.token";
  var token = null;
  var found = /(?:^#|&)token=([A-Za-z0-9_-]+)/.exec(location.hash);
  if (found) {
    token = found[1];
    try { sessionStorage.setItem(TOKEN_KEY, token); } catch (e) {}
    // Out of the address bar, the history and any bookmark.
    history.replaceState(history.state, "", location.pathname + location.search);
  } else {
    try { token = sessionStorage.getItem(TOKEN_KEY); } catch (e) {}
  }

  var socket = null;
  var ready = false;
  var nextId = 1;
  var pending = new Map();   // id -> {resolve, reject, text, sent}
  var retryDelay = 250;

  function sendPending(entry) {
    entry.sent = true;
    socket.send(entry.text);
  }

  function call(name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var entry = { resolve: resolve, reject: reject, sent: false,
                    text: JSON.stringify({ id: id, name: name, args: args }) };
      pending.set(id, entry);
      if (ready) sendPending(entry);
    });
  }

  function define(name) {
    if (typeof name !== "string" || typeof window[name] === "function") return;
    window[name] = function () { return call(name, Array.prototype.slice.call(arguments)); };
  }
  __NAMES__.forEach(define);

  function receive(event) {
    var message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (message === null || typeof message !== "object") return;
    if (Array.isArray(message.functions)) {
      message.functions.forEach(define);
      ready = true;
      retryDelay = 250;
      pending.forEach(function (entry) { if (!entry.sent) sendPending(entry); });
      return;
    }
    if (typeof message.event === "string") {
      var handler = document[message.event];
      if (typeof handler === "function") handler.apply(document, Array.isArray(message.args) ? message.args : []);
      return;
    }
    var entry = pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    if (Object.prototype.hasOwnProperty.call(message, "error")) entry.reject(message.error);
    else entry.resolve(message.value);
  }

  function connect() {
    if (!token) {
      console.error("No bridge token: open the address the manager shows, with its #token=...");
      return;
    }
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/_bridge");
    socket.onopen = function () { socket.send(JSON.stringify({ token: token })); };
    socket.onmessage = receive;
    socket.onclose = function () {
      socket = null;
      ready = false;
      // A call already sent may or may not have run: it is not sent again.
      pending.forEach(function (entry, id) {
        if (entry.sent) {
          pending.delete(id);
          entry.reject("the connection to the manager was lost");
        }
      });
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 5000);
    };
  }
  connect();
})();
)js";

}  // namespace

std::string BridgePageScript(const std::vector<std::string>& names) {
    // Works on a copy, so the constant keeps its placeholder for the next call. The 9 below is the
    // length of __NAMES__ and must change with it; if the placeholder were gone, find would give
    // npos and replace would throw.
    std::string script(kBridgeScript);
    // Names are identifiers; they are escaped all the same, since the script sits inside <script>.
    script.replace(script.find("__NAMES__"), 9, ScriptJson(nlohmann::json(names)));
    return script;
}

}  // namespace vdm::webview
