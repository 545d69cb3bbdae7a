#include "service/config/registry.h"

#include <cstddef>
#include <utility>

#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/config/layout.h"
#include "service/errors.h"

namespace vdm::service {

CRegistry::CRegistry(platform::RegistryKey key) noexcept : key_(std::move(key)) {}

CRegistry::~CRegistry() { key_.Close().ignore(); }  // a destructor has no one to tell

CRegistry::CRegistry(CRegistry&& other) noexcept : key_(std::move(other.key_)) { other.key_ = platform::RegistryKey(); }

CRegistry& CRegistry::operator=(CRegistry&& other) noexcept {
    if (this != &other) {
        key_.Close().ignore();  // as in the destructor
        key_ = std::move(other.key_);
        other.key_ = platform::RegistryKey();
    }
    return *this;
}

void CRegistry::Close() noexcept {
    key_.Close().ignore();  // nothing to report it to: the key is released either way
    key_ = platform::RegistryKey();
}

CRegistry CRegistry::CreateSubKey(const platform::RegistryKey& parent, std::string_view name) {
    if (!parent.IsOpen()) return CRegistry();
    platform::RegistryKey created;
    if (const platform::SystemError status = parent.Create(name, layout::kWriteAccess, created);
        status != platform::kErrorSuccess) {
        throw RegistryError("Cannot open from registry.", status);
    }
    return CRegistry(std::move(created));
}

CRegistry CRegistry::CreateSubKey(const CRegistry& parent, std::string_view name) {
    return CreateSubKey(parent.key_, name);
}

CRegistry CRegistry::OpenSubKey(const platform::RegistryKey& parent, std::string_view name, std::uint32_t access) {
    if (!parent.IsOpen()) return CRegistry();
    platform::RegistryKey opened;
    if (const platform::SystemError status = parent.Open(name, access, opened); status != platform::kErrorSuccess) {
        throw RegistryError("Cannot open from registry.", status);
    }
    return CRegistry(std::move(opened));
}

CRegistry CRegistry::OpenSubKey(const CRegistry& parent, std::string_view name, std::uint32_t access) {
    return OpenSubKey(parent.key_, name, access);
}

std::string CRegistry::ReadString(std::string_view name) const {
    constexpr const char* kFailure = "Cannot read string from registry";
    std::uint32_t size = 0;
    platform::SystemError status = key_.GetValue({}, name, platform::kRrfRtRegSz, nullptr, nullptr, &size);
    if (status != platform::kErrorSuccess) throw RegistryError(kFailure, status);

    // Whole UTF-16 units, and at least one so that an empty value has somewhere to go.
    std::u16string buffer(size / 2 + 1, u'\0');
    status = key_.GetValue({}, name, platform::kRrfRtRegSz, nullptr, buffer.data(), &size);
    if (status != platform::kErrorSuccess) throw RegistryError(kFailure, status);

    const std::size_t characters = size >= 2 ? size / 2 - 1 : 0;
    buffer.resize(characters);
    return platform::ToUtf8(buffer);
}

bool CRegistry::HasString(std::string_view name) const {
    std::uint32_t size = 0;
    const platform::SystemError status =
        key_.GetValue({}, name, platform::kRrfRtRegSz, nullptr, nullptr, &size);
    if (status == platform::kErrorFileNotFound) return false;
    if (status != platform::kErrorSuccess) throw RegistryError("Cannot found string from registry", status);
    return true;
}

std::uint32_t CRegistry::ReadDword(std::string_view name) const {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    const platform::SystemError status =
        key_.GetValue({}, name, platform::kRrfRtRegDword, nullptr, &value, &size);
    if (status != platform::kErrorSuccess) throw RegistryError("Cannot read DWORD from registry.", status);
    return value;
}

void CRegistry::WriteString(std::string_view name, std::string_view text) const {
    // Written without a terminating null: readers take the length from the data size.
    if (const platform::SystemError status =
            key_.SetValue(name, platform::kRegSz, platform::TextValueData(text, /*terminated=*/false));
        status != platform::kErrorSuccess) {
        throw RegistryError("Cannot write String to registry.", status);
    }
}

void CRegistry::DeleteSubKey(std::string_view name) const {
    if (const platform::SystemError status = key_.DeleteSubKey(name); status != platform::kErrorSuccess) {
        throw RegistryError("Cannot delete key from the registry", status);
    }
}

std::vector<std::string> CRegistry::SubKeyNames() const {
    platform::RegistryKeyInfo info;
    if (const platform::SystemError status = key_.QueryInfo(info); status != platform::kErrorSuccess) {
        throw RegistryError("Cannot query key info from the registry", status);
    }
    std::vector<std::string> names;
    names.reserve(info.subKeys);
    for (std::uint32_t index = 0; index < info.subKeys; ++index) {
        std::string name;
        if (const platform::SystemError status = key_.EnumKey(index, info.maxSubKeyLength + 1, name);
            status != platform::kErrorSuccess) {
            throw RegistryError("Cannot get value info from the registry", status);
        }
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace vdm::service
