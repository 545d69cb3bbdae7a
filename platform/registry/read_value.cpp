#include "platform/registry/registry.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

SystemError ReadValue(const RegistryKey& key, std::string_view subKey, std::string_view name, std::uint32_t flags,
                      std::uint32_t& type, std::vector<std::byte>& data) {
    std::uint32_t size = 0;
    if (const SystemError status = key.GetValue(subKey, name, flags, &type, nullptr, &size);
        status != kErrorSuccess) {
        return status;
    }
    // The value may grow between asking its size and reading it: ask again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        data.resize(size);
        std::uint32_t got = size;
        std::byte spare{};  // an empty value still needs somewhere to go
        const SystemError status =
            key.GetValue(subKey, name, flags, &type, data.empty() ? &spare : data.data(), &got);
        if (status == kErrorSuccess) {
            data.resize(got);
            return status;
        }
        if (status != kErrorMoreData) return status;
        size = got + got / 2;  // room for it to grow a little more
    }
    return kErrorMoreData;
}

}  // namespace vdm::platform
