// A client's JSON requests to an instance.
//   {"set":{"name":value,...}}  → {"set":"OK"}, or {"ERROR":"..."} (nothing is set then)
//   {"get":{"name":null,...}}   → {"get":{"name":value,...}}
//   anything else               → {"ERROR":"..."}
#pragma once

#include <string>

namespace vdm::refengine {

class Instance;

struct JsonAnswer {
    std::string text;
    bool ok;
};

JsonAnswer AnswerRequest(Instance& instance, const std::string& request);

}  // namespace vdm::refengine
