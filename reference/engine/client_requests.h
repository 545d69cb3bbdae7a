// A client's JSON requests to an instance.
//   {"set":{"name":value,...}}  → {"set":"OK"}, or {"ERROR":"..."} (nothing is set then)
//   {"get":{"name":null,...}}   → {"get":{"name":value,...}}
//   {"_auth":{"init":{...}}}    → {"_auth":"OK"}: the host sets up the account (see AccountStore)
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

// The instance's metadata as one JSON object of texts.
std::string MetadataJson(const Instance& instance);
// Sets every key of a JSON object of texts; false, with nothing set, when `json` is not one.
bool SetMetadataFromJson(Instance& instance, const char* json);

}  // namespace vdm::refengine
