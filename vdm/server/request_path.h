// The path of a request target: split from its query, percent-decoded for routing, and encoded
// again for a request the manager sends on.
//
// Threads: plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdm::server {

struct TargetParts {
    std::string_view path;   // as it came, still encoded
    std::string_view query;  // after "?", without it; empty when none
    bool hasQuery = false;
};

TargetParts SplitTarget(std::string_view target);

// Every "%XX" decoded; nothing for a bad escape.
std::optional<std::string> DecodePath(std::string_view path);

// A decoded path written for a request line: letters, digits and - _ . ~ $ & + , / : ; = @ stay,
// every other byte (blanks, CR, LF, "?", "#", "%", quotes, non-ASCII) becomes "%XX".
std::string EncodePath(std::string_view path);

}  // namespace vdm::server
