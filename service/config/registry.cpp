/*
 * Ties one open registry key to its path and turns failing status codes into exceptions that carry
 * the code. The static helpers build a chain of keys from a root: each result can be the parent of
 * the next, and the path grows along with it for use in log lines. Failed reads go through
 * FailRead, which singles out damage; the other operations throw directly. An object owns its key
 * alone and gives it up by move, Close or destruction. No lock is taken here, so callers arrange
 * any sharing between threads.
 */
#include "service/config/registry.h"

#include <cstddef>
#include <utility>

#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/config/layout.h"
#include "service/errors.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

namespace {

// An empty parent adds no leading backslash: "" and "instances" give "instances", while "a\b" and
// "instances" give "a\b\instances".
std::string SubKeyPath(const std::string& parent, std::string_view name) {
    return parent.empty() ? std::string(name) : parent + "\\" + std::string(name);
}

}  // namespace

CRegistry::CRegistry(platform::RegistryKey key, std::string path) noexcept
    : key_(std::move(key)), path_(std::move(path)) {}

CRegistry::~CRegistry() { key_.Close().ignore(); }  // a destructor has no one to tell

CRegistry::CRegistry(CRegistry&& other) noexcept : key_(std::move(other.key_)), path_(std::move(other.path_)) {
    // Both members are reset explicitly because a moved-from string has an unspecified value, and
    // a key still held here would be closed again by the destructor.
    other.key_ = platform::RegistryKey();
    other.path_.clear();
}

CRegistry& CRegistry::operator=(CRegistry&& other) noexcept {
    // Without this test, self-assignment would close the only key and then clear the object.
    if (this != &other) {
        key_.Close().ignore();  // as in the destructor
        key_ = std::move(other.key_);
        path_ = std::move(other.path_);
        other.key_ = platform::RegistryKey();
        other.path_.clear();
    }
    return *this;
}

void CRegistry::Close() noexcept {
    key_.Close().ignore();  // nothing to report it to: the key is released either way
    key_ = platform::RegistryKey();
    path_.clear();
}

// A raw key has no path to extend, so the result is named by `name` alone; the CRegistry overload
// below replaces that with the full path.
CRegistry CRegistry::CreateSubKey(const platform::RegistryKey& parent, std::string_view name) {
    if (!parent.IsOpen()) return CRegistry();
    platform::RegistryKey created;
    if (const platform::SystemError status = parent.Create(name, layout::kWriteAccess, created);
        status != platform::kErrorSuccess) {
        throw RegistryError("Cannot open from registry.", status);
    }
    return CRegistry(std::move(created), std::string(name));
}

CRegistry CRegistry::CreateSubKey(const CRegistry& parent, std::string_view name) {
    CRegistry created = CreateSubKey(parent.key_, name);
    // An empty result keeps an empty path, so it doesn't carry the name of a key it never opened.
    if (created.IsOpen()) created.path_ = SubKeyPath(parent.path_, name);
    return created;
}

CRegistry CRegistry::OpenSubKey(const platform::RegistryKey& parent, std::string_view name, std::uint32_t access) {
    if (!parent.IsOpen()) return CRegistry();
    platform::RegistryKey opened;
    if (const platform::SystemError status = parent.Open(name, access, opened); status != platform::kErrorSuccess) {
        throw RegistryError("Cannot open from registry.", status);
    }
    return CRegistry(std::move(opened), std::string(name));
}

CRegistry CRegistry::OpenSubKey(const CRegistry& parent, std::string_view name, std::uint32_t access) {
    CRegistry opened = OpenSubKey(parent.key_, name, access);
    if (opened.IsOpen()) opened.path_ = SubKeyPath(parent.path_, name);
    return opened;
}

// The status goes into the exception unchanged because callers branch on it: LoadGlobalParameters
// leaves a corrupt value alone but rewrites a missing one.
void CRegistry::FailRead(const char* message, std::string_view name, platform::SystemError status) const {
    if (status == platform::kErrorRegistryCorrupt) {
        LOG_ERROR << "Registry value \"" << name << "\" of \"" << path_
                  << "\" is damaged: it was not read and counts as unreadable";
    }
    throw RegistryError(message, status);
}

std::string CRegistry::ReadString(std::string_view name) const {
    constexpr const char* kFailure = "Cannot read string from registry";
    std::uint32_t size = 0;
    // The empty subkey name means this key itself, and the null data pointer asks for the size in
    // bytes only.
    platform::SystemError status = key_.GetValue({}, name, platform::kRrfRtRegSz, nullptr, nullptr, &size);
    if (status != platform::kErrorSuccess) FailRead(kFailure, name, status);

    // Whole UTF-16 units, and at least one so that an empty value has somewhere to go.
    std::u16string buffer(size / 2 + 1, u'\0');
    // `size` still holds the first answer, which is less than the buffer's bytes, so it bounds
    // what this call may write.
    status = key_.GetValue({}, name, platform::kRrfRtRegSz, nullptr, buffer.data(), &size);
    if (status != platform::kErrorSuccess) FailRead(kFailure, name, status);

    // The second call has updated `size`, terminating null included: 8 bytes give 3 characters, 2
    // bytes give none. The test keeps a size of 0 from wrapping round in the unsigned subtraction.
    const std::size_t characters = size >= 2 ? size / 2 - 1 : 0;
    buffer.resize(characters);
    return platform::ToUtf8(buffer);
}

bool CRegistry::HasString(std::string_view name) const {
    std::uint32_t size = 0;
    const platform::SystemError status =
        key_.GetValue({}, name, platform::kRrfRtRegSz, nullptr, nullptr, &size);
    // Absence is an answer here, not an error, so it is sorted out before FailRead can throw.
    if (status == platform::kErrorFileNotFound) return false;
    if (status != platform::kErrorSuccess) FailRead("Cannot found string from registry", name, status);
    return true;
}

std::uint32_t CRegistry::ReadDword(std::string_view name) const {
    std::uint32_t value = 0;
    // Passed in as the room available, 4 bytes.
    std::uint32_t size = sizeof value;
    const platform::SystemError status =
        key_.GetValue({}, name, platform::kRrfRtRegDword, nullptr, &value, &size);
    if (status != platform::kErrorSuccess) FailRead("Cannot read DWORD from registry.", name, status);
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

void CRegistry::WatchOnce(platform::ManualResetEvent& changed) const {
    // The thread-agnostic flag keeps the watch from ending with the thread that armed it.
    constexpr std::uint32_t kChanges =
        platform::kRegNotifyChangeName | platform::kRegNotifyChangeLastSet | platform::kRegNotifyThreadAgnostic;
    const platform::SystemError status = key_.NotifyChange(false, kChanges, &changed, true);
    if (status != platform::kErrorSuccess) {
        throw RegistryError("Cannot watch the registry", status);
    }
}

std::vector<std::string> CRegistry::SubKeyNames() const {
    platform::RegistryKeyInfo info;
    if (const platform::SystemError status = key_.QueryInfo(info); status != platform::kErrorSuccess) {
        throw RegistryError("Cannot query key info from the registry", status);
    }
    std::vector<std::string> names;
    names.reserve(info.subKeys);
    // The count is taken once, before the loop. If a subkey goes away meanwhile, a late index can
    // fail, and the call then throws instead of returning a partial list.
    for (std::uint32_t index = 0; index < info.subKeys; ++index) {
        std::string name;
        // The longest name's length leaves out the terminating null, hence the extra one: 12
        // characters need room for 13.
        if (const platform::SystemError status = key_.EnumKey(index, info.maxSubKeyLength + 1, name);
            status != platform::kErrorSuccess) {
            throw RegistryError("Cannot get value info from the registry", status);
        }
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace vdm::service
