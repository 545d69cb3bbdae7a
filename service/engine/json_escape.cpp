/*
 * Builds the escaped copy of a text in one walk over its bytes, swapping in an escape wherever
 * JSON does not allow the bare character.
 */
#include "service/engine/json_escape.h"

namespace vdm::service {

std::string EscapeForJsonString(std::string_view utf8) {
    std::string escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
            case '\b': escaped += "\\b"; break;
            case '\f': escaped += "\\f"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            case '\t': escaped += "\\t"; break;
            case '"': escaped += "\\\""; break;
            case '\\': escaped += "\\\\"; break;
            default:
                // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it
                // would count as below 0x20.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // Any other control character: JSON allows it only escaped.
                    static constexpr char kHex[] = "0123456789abcdef";
                    escaped += "\\u00";
                    escaped += kHex[static_cast<unsigned char>(c) >> 4];
                    escaped += kHex[static_cast<unsigned char>(c) & 0x0F];
                } else {
                    escaped += c;
                }
                break;
        }
    }
    return escaped;
}

}  // namespace vdm::service
