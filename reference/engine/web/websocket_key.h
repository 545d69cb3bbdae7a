// The Sec-WebSocket-Key of an upgrade request: a client sends 16 random bytes in base64 (24
// characters, padded). The server refuses anything else the way it refuses a missing key, so that
// an empty or garbled key never opens a WebSocket.
#pragma once

#include <cstddef>
#include <string_view>

namespace vdm::refengine {

inline constexpr std::size_t kWebSocketKeyBytes = 16;

// True for a key in that form: strict base64 that decodes to exactly 16 bytes. Any thread.
bool IsValidWebSocketKey(std::string_view key);

}  // namespace vdm::refengine
