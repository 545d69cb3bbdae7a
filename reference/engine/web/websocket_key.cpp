/*
 * Judges an upgrade key by its decoded length; text that doesn't decode is refused.
 */
#include "reference/engine/web/websocket_key.h"

#include "reference/engine/auth/base64.h"

namespace vdm::refengine {

bool IsValidWebSocketKey(std::string_view key) {
    const auto bytes = DecodeBase64(key);
    return bytes && bytes->size() == kWebSocketKeyBytes;
}

}  // namespace vdm::refengine
