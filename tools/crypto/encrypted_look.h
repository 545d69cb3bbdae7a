// Whether a stored secret has the shape of an encrypted one: strict standard base64 of a non-empty
// multiple of 16 bytes. Plain text typed into the registry almost never has it, so a value of this
// shape that fails its check is taken for a secret of another key (or a damaged one), not for a
// password someone typed by hand. Re-entrant.
#pragma once

#include <string_view>

namespace vdm::crypto {

bool LooksEncrypted(std::string_view stored);

}  // namespace vdm::crypto
