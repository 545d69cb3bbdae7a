/*
 * Walks the registry from the product key to the global parameters and then through the subkeys of
 * the instances key, and stops at the first value that looks encrypted or the first read that
 * fails. A missing key or value counts as holding nothing, whereas another registry error becomes
 * an error text, so a failed read is not reported as false. Values are judged by shape, so the
 * walk works without the key setting.
 */
#include "tools/crypto/encrypted_secrets_in_store.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "service/config/layout.h"
#include "tools/crypto/encrypted_look.h"

namespace vdm::crypto {

namespace {

namespace layout = service::layout;

std::string ProductKeyPath() {
    return std::string(layout::kMakerKeyPath) + "\\" + std::string(layout::kProductKeyName);
}

std::unexpected<std::string> Unreadable(std::string_view what, const platform::SystemError& error) {
    return std::unexpected(std::string(what) + " cannot be read (error " + std::to_string(error.code()) + ")");
}

// The text of a REG_SZ or REG_EXPAND_SZ value without its terminating nulls; other types hold no
// stored secret.
std::string TextOf(std::uint32_t type, const std::vector<std::byte>& data) {
    // The empty text returned here does not look encrypted, so a value of another type ends up as
    // false.
    if (type != platform::kRegSz && type != platform::kRegExpandSz) return {};
    std::u16string text;
    // Joins two bytes, low byte first, into one UTF-16 unit; an odd last byte is dropped, so 41 00
    // 42 gives "A".
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text.push_back(static_cast<char16_t>(std::to_integer<unsigned>(data[i]) | (std::to_integer<unsigned>(data[i + 1]) << 8)));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return platform::ToUtf8(text);
}

// Whether the "AdminPassword" of `subKey` under `key` looks encrypted; a missing key or value does not.
std::expected<bool, std::string> ValueLooksEncrypted(const platform::RegistryKey& key, std::string_view subKey,
                                                     std::string_view where) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    // Any type is let through so that TextOf can sort them out.
    const platform::SystemError read =
        platform::ReadValue(key, subKey, layout::kAdminPasswordValue, platform::kRrfRtAny | platform::kRrfNoExpand, type, data);
    if (read == platform::kErrorFileNotFound) return false;
    if (read != platform::kErrorSuccess) return Unreadable("the \"AdminPassword\" of " + std::string(where), read);
    return LooksEncrypted(TextOf(type, data));
}

}  // namespace

std::expected<bool, std::string> StoreHoldsEncryptedSecrets() {
    const std::string productPath = ProductKeyPath();
    platform::RegistryKey product;
    const platform::SystemError opened =
        platform::RegistryKey::Root(platform::RegistryHive::localMachine).Open(productPath, platform::kKeyRead, product);
    if (opened == platform::kErrorFileNotFound) return false;
    if (opened != platform::kErrorSuccess) return Unreadable("the configuration key", opened);

    const auto global = ValueLooksEncrypted(product, layout::kParametersKeyName, "the global parameters");
    // Hands on an error as well as a hit; only false leads on to the devices.
    if (!global || *global) return global;

    platform::RegistryKey instances;
    const platform::SystemError openedInstances = product.Open(layout::kInstancesKeyName, platform::kKeyRead, instances);
    if (openedInstances == platform::kErrorFileNotFound) return false;
    if (openedInstances != platform::kErrorSuccess) return Unreadable("the \"instances\" key", openedInstances);
    // The loop has no bound of its own: it ends when the items run out, on an error or on a hit.
    for (std::uint32_t index = 0;; ++index) {
        std::string device;
        const platform::SystemError listed =
            instances.EnumKey(index, static_cast<std::uint32_t>(platform::kMaxKeyNameLength + 1), device);
        if (listed == platform::kErrorNoMoreItems) return false;
        if (listed != platform::kErrorSuccess) return Unreadable("the list of devices", listed);
        const auto looks = ValueLooksEncrypted(instances, device, "device " + device);
        if (!looks || *looks) return looks;
    }
}

}  // namespace vdm::crypto
