/*
 * Wraps the Win32 registry calls: names go in as UTF-16, enumerated names come back as UTF-8, and
 * the Win32 status is handed on as a SystemError. A caller starts from Root, which borrows a
 * predefined hive, and reaches keys it owns through Open or Create. The handle sits in heap-held
 * state, so a move passes ownership by pointer. A default-constructed or moved-from key gives
 * Win32 a null handle, and the failure comes back as a status.
 */
#include "platform/registry/registry.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::platform {

struct RegistryKeyState {
    // Atomic because Close may clear it while another thread reads it for a call.
    std::atomic<HKEY> handle{nullptr};
    // Set for Root's hives, which Close leaves alone, so IsOpen stays true for them even after
    // Close.
    bool predefined = false;
};

namespace {

HKEY HandleOf(const std::unique_ptr<RegistryKeyState>& state) {
    return state ? state->handle.load() : nullptr;
}

// Win32 takes a null for "no subkey" where the API takes "".
const wchar_t* OptionalName(const std::wstring& name) { return name.empty() ? nullptr : name.c_str(); }

SystemError Status(LSTATUS status) { return static_cast<std::int32_t>(status); }

}  // namespace

RegistryKey::RegistryKey() noexcept = default;

RegistryKey::RegistryKey(std::unique_ptr<RegistryKeyState> state) noexcept : state_(std::move(state)) {}

RegistryKey::~RegistryKey() { Close().ignore(); }  // a destructor has no one to tell

RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        // RegistryKeyState has no destructor that closes the handle, so replacing the state
        // without this would leak it.
        Close().ignore();  // as in the destructor
        state_ = std::move(other.state_);
    }
    return *this;
}

RegistryKey RegistryKey::Root(RegistryHive hive) {
    auto state = std::make_unique<RegistryKeyState>();
    state->handle = hive == RegistryHive::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    state->predefined = true;
    return RegistryKey(std::move(state));
}

bool RegistryKey::IsOpen() const noexcept { return HandleOf(state_) != nullptr; }

SystemError RegistryKey::Close() noexcept {
    if (!state_ || state_->predefined) return kErrorSuccess;
    // Of two racing Close calls, one gets the handle and the other null, so it is closed once and
    // the second call still succeeds.
    const HKEY handle = state_->handle.exchange(nullptr);
    // Closing wakes a synchronous RegNotifyChangeKeyValue in another thread.
    return handle != nullptr ? Status(RegCloseKey(handle)) : kErrorSuccess;
}

SystemError RegistryKey::Open(std::string_view subKey, std::uint32_t access, RegistryKey& opened) const {
    HKEY result = nullptr;
    const LSTATUS status = RegOpenKeyExW(HandleOf(state_), ToUtf16(subKey).c_str(), 0, access, &result);
    if (status != ERROR_SUCCESS) return Status(status);
    auto state = std::make_unique<RegistryKeyState>();
    state->handle = result;
    // Reached only on success; the assignment closes whatever opened held before. This key's
    // handle has been used by then, so opened may be this very key.
    opened = RegistryKey(std::move(state));
    return kErrorSuccess;
}

SystemError RegistryKey::Create(std::string_view subKey, std::uint32_t access, RegistryKey& result,
                                bool* created) const {
    HKEY handle = nullptr;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(HandleOf(state_), ToUtf16(subKey).c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, access, nullptr, &handle, &disposition);
    if (status != ERROR_SUCCESS) return Status(status);
    auto state = std::make_unique<RegistryKeyState>();
    state->handle = handle;
    result = RegistryKey(std::move(state));
    // Tells a new key from one that was already there; on failure *created keeps its old value.
    if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
    return kErrorSuccess;
}

// RegDeleteKeyW refuses a key that still has subkeys; DeleteTree takes those.
SystemError RegistryKey::DeleteSubKey(std::string_view subKey) const {
    return Status(RegDeleteKeyW(HandleOf(state_), ToUtf16(subKey).c_str()));
}

// An empty subKey becomes null, on which RegDeleteTreeW clears this key's subkeys and values but
// keeps the key itself.
SystemError RegistryKey::DeleteTree(std::string_view subKey) const {
    const std::wstring name = ToUtf16(subKey);
    // RegDeleteTreeW lists the keys it deletes with a buffer sized before it starts, and gives up
    // with ERROR_MORE_DATA when a longer name appears meanwhile: go round again then.
    LSTATUS status = ERROR_MORE_DATA;
    // The starting status lets the first round in; after 16 rounds ERROR_MORE_DATA goes to the
    // caller.
    for (int attempt = 0; attempt < 16 && status == ERROR_MORE_DATA; ++attempt) {
        status = RegDeleteTreeW(HandleOf(state_), OptionalName(name));
    }
    return Status(status);
}

SystemError RegistryKey::SetValue(std::string_view name, std::uint32_t type, std::span<const std::byte> data) const {
    // RegSetValueExW counts a string's terminating null itself when the caller left it out and the
    // next character in memory happens to be one. A copy with a non-null guard after it keeps
    // the bytes exactly as given.
    std::vector<std::byte> copy(data.begin(), data.end());
    // Two bytes make one non-null wchar_t. The size passed on is data.size(), so 4 bytes give a
    // 6-byte copy of which 4 are stored.
    copy.push_back(std::byte{0xFF});
    copy.push_back(std::byte{0xFF});
    return Status(RegSetValueExW(HandleOf(state_), ToUtf16(name).c_str(), 0, type,
                                 reinterpret_cast<const BYTE*>(copy.data()), static_cast<DWORD>(data.size())));
}

SystemError RegistryKey::GetValue(std::string_view subKey, std::string_view name, std::uint32_t flags,
                                  std::uint32_t* type, void* data, std::uint32_t* size) const {
    const std::wstring subKeyName = ToUtf16(subKey);
    DWORD valueType = 0;
    DWORD valueSize = size != nullptr ? *size : 0;
    const LSTATUS status = RegGetValueW(HandleOf(state_), OptionalName(subKeyName), ToUtf16(name).c_str(), flags,
                                        type != nullptr ? &valueType : nullptr, data,
                                        size != nullptr ? &valueSize : nullptr);
    // Written back on failure too: with ERROR_MORE_DATA the size is the number of bytes needed.
    if (type != nullptr) *type = valueType;
    if (size != nullptr) *size = valueSize;
    return Status(status);
}

SystemError RegistryKey::QueryValue(std::string_view name, std::uint32_t* type, void* data,
                                    std::uint32_t* size) const {
    // Starts from the caller's type, where GetValue starts from 0, so a failed call that sets no
    // type leaves *type as it was.
    DWORD valueType = type != nullptr ? *type : 0;
    DWORD valueSize = size != nullptr ? *size : 0;
    const LSTATUS status = RegQueryValueExW(HandleOf(state_), ToUtf16(name).c_str(), nullptr,
                                            type != nullptr ? &valueType : nullptr, static_cast<BYTE*>(data),
                                            size != nullptr ? &valueSize : nullptr);
    if (type != nullptr) *type = valueType;
    if (size != nullptr) *size = valueSize;
    return Status(status);
}

SystemError RegistryKey::DeleteValue(std::string_view name) const {
    return Status(RegDeleteValueW(HandleOf(state_), ToUtf16(name).c_str()));
}

SystemError RegistryKey::QueryInfo(RegistryKeyInfo& info) const {
    DWORD subKeys = 0;
    DWORD maxSubKeyLength = 0;
    DWORD values = 0;
    DWORD maxValueNameLength = 0;
    DWORD maxValueLength = 0;
    const LSTATUS status = RegQueryInfoKeyW(HandleOf(state_), nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLength,
                                            nullptr, &values, &maxValueNameLength, &maxValueLength, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Status(status);
    // Name lengths are in characters without the terminating null, so an enumeration buffer needs
    // one more; maxValueLength is in bytes.
    info = RegistryKeyInfo{subKeys, maxSubKeyLength, values, maxValueNameLength, maxValueLength};
    return kErrorSuccess;
}

SystemError RegistryKey::EnumKey(std::uint32_t index, std::uint32_t capacity, std::string& name) const {
    // One element at least, so data() is a real pointer, while length still tells Win32 the true
    // capacity. That capacity includes the terminating null and the returned length does not: a
    // 5-character name needs 6 and comes back as 5.
    std::vector<wchar_t> buffer(capacity > 0 ? capacity : 1);
    DWORD length = capacity;
    const LSTATUS status =
        RegEnumKeyExW(HandleOf(state_), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Status(status);
    name = ToUtf8(std::wstring_view(buffer.data(), length));
    return kErrorSuccess;
}

SystemError RegistryKey::EnumValue(std::uint32_t index, std::uint32_t nameCapacity, std::string& name,
                                   std::uint32_t* type, void* data, std::uint32_t* size) const {
    std::vector<wchar_t> buffer(nameCapacity > 0 ? nameCapacity : 1);
    DWORD length = nameCapacity;
    DWORD valueType = 0;
    DWORD valueSize = size != nullptr ? *size : 0;
    const LSTATUS status = RegEnumValueW(HandleOf(state_), index, buffer.data(), &length, nullptr,
                                         type != nullptr ? &valueType : nullptr, static_cast<BYTE*>(data),
                                         size != nullptr ? &valueSize : nullptr);
    // Both results fill the outputs, so a caller can read the needed size and retry the same
    // index. Others, such as ERROR_NO_MORE_ITEMS past the last value, leave them alone.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        // With a short data buffer the name still comes (when it fitted).
        if (length < nameCapacity) name = ToUtf8(std::wstring_view(buffer.data(), length));
        if (type != nullptr) *type = valueType;
        if (size != nullptr) *size = valueSize;
    }
    return Status(status);
}

// One call reports one change, so a watcher calls again after each. Without asynchronous it blocks
// until a change or until the key is closed.
SystemError RegistryKey::NotifyChange(bool watchSubtree, std::uint32_t filter, ManualResetEvent* event,
                                      bool asynchronous) const {
    return Status(RegNotifyChangeKeyValue(HandleOf(state_), watchSubtree ? TRUE : FALSE, filter,
                                          event != nullptr ? event->Native() : nullptr, asynchronous ? TRUE : FALSE));
}

}  // namespace vdm::platform
