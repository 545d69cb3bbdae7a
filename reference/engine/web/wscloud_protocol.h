// The "wscloud" WebSocket protocol: one JSON text message in, one JSON text answer out.
//
//   {"change":{...}}  the named variables (a tree with null leaves) → {"change":{...}} with values
//   {"get":{...}}     the same, answered {"get":{...}}; {"get":null} answers every variable
//   {"set":{...}}     a tree with values → {"set":"OK"}, for a logged-in administrator only
//   anything else     {"ERROR":{"command":"<name or empty>","message":"..."}}
//
// Names this engine does not have (other engines' plugins) are left out of an answer, not refused.
// The client paces a subscription: it sends the next "change" after each answer.
#pragma once

#include <string>
#include <string_view>

#include "reference/engine/auth/account_store.h"

namespace vdm::refengine {

class Instance;

// The answer to one message from a client with `access`.
std::string AnswerWsCloud(Instance& instance, Access access, std::string_view message);

}  // namespace vdm::refengine
