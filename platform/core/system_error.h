// The system's status codes, numbered as Windows numbers them on every target, and their texts.
// The registry and the other stand-ins report these codes on Linux too, so callers handle one set.
// Every platform call that fails with a system code reports a SystemError, or a SystemResult when
// it yields a value.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>

namespace vdm::platform {

inline constexpr std::int32_t kErrorSuccess = 0;
inline constexpr std::int32_t kErrorInvalidFunction = 1;
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorPathNotFound = 3;
inline constexpr std::int32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorNotEnoughMemory = 8;
inline constexpr std::int32_t kErrorInvalidData = 13;
inline constexpr std::int32_t kErrorOutOfMemory = 14;
inline constexpr std::int32_t kErrorGenFailure = 31;
inline constexpr std::int32_t kErrorSharingViolation = 32;
inline constexpr std::int32_t kErrorDevNotExist = 55;
inline constexpr std::int32_t kErrorNotSupported = 50;
inline constexpr std::int32_t kErrorFileExists = 80;
inline constexpr std::int32_t kErrorInvalidParameter = 87;
inline constexpr std::int32_t kErrorBrokenPipe = 109;
inline constexpr std::int32_t kErrorDiskFull = 112;
inline constexpr std::int32_t kErrorInsufficientBuffer = 122;
inline constexpr std::int32_t kErrorModNotFound = 126;
inline constexpr std::int32_t kErrorProcNotFound = 127;
inline constexpr std::int32_t kErrorDirNotEmpty = 145;
inline constexpr std::int32_t kErrorBusy = 170;
inline constexpr std::int32_t kErrorBadPathname = 161;
inline constexpr std::int32_t kErrorAlreadyExists = 183;
inline constexpr std::int32_t kErrorFilenameExcedRange = 206;
inline constexpr std::int32_t kErrorMoreData = 234;
inline constexpr std::int32_t kErrorWaitTimeout = 258;
inline constexpr std::int32_t kErrorNoMoreItems = 259;
inline constexpr std::int32_t kErrorOperationAborted = 995;
inline constexpr std::int32_t kErrorIoIncomplete = 996;
inline constexpr std::int32_t kErrorIoPending = 997;
inline constexpr std::int32_t kErrorNoAccess = 998;
inline constexpr std::int32_t kErrorBadDb = 1009;
inline constexpr std::int32_t kErrorBadKey = 1010;
inline constexpr std::int32_t kErrorCantOpen = 1011;
inline constexpr std::int32_t kErrorCantRead = 1012;
inline constexpr std::int32_t kErrorCantWrite = 1013;
inline constexpr std::int32_t kErrorRegistryCorrupt = 1015;
inline constexpr std::int32_t kErrorRegistryIoFailed = 1016;
inline constexpr std::int32_t kErrorKeyDeleted = 1018;
inline constexpr std::int32_t kErrorServiceRequestTimeout = 1053;
inline constexpr std::int32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::int32_t kErrorServiceDisabled = 1058;
inline constexpr std::int32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::int32_t kErrorServiceCannotAcceptControl = 1061;
inline constexpr std::int32_t kErrorServiceNotActive = 1062;
inline constexpr std::int32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::int32_t kErrorServiceSpecificError = 1066;
inline constexpr std::int32_t kErrorProcessAborted = 1067;
inline constexpr std::int32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr std::int32_t kErrorServiceExists = 1073;
inline constexpr std::int32_t kErrorNotFound = 1168;
inline constexpr std::int32_t kErrorCancelled = 1223;
inline constexpr std::int32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::int32_t kErrorTimeout = 1460;
inline constexpr std::int32_t kErrorDatatypeMismatch = 1629;
inline constexpr std::int32_t kErrorUnsupportedType = 1630;
inline constexpr std::int32_t kErrorElevationRequired = 740;
inline constexpr std::int32_t kErrorSuccessRebootRequired = 3010;

// The system's text for `code`, line end included: 0 gives "No error". Windows asks the system
// (FormatMessageW, the user's language); elsewhere the English texts Windows gives for the codes
// above. Codes the system has no text for give "Unknown error <code> (0x<hex>).\r\n".
std::string SystemErrorText(std::int32_t code);

// The status a platform call reports: a code above (or any other the system gives), 0 for
// success. A code converts to it implicitly, so `status == kErrorMoreData` and
// `return kErrorAccessDenied;` read as plain codes do; it never turns back into a number on its
// own (code() does that), so a status cannot slip into arithmetic or an unrelated integer.
// Ignoring one is a warning: say so with ignore() where a failure changes nothing.
class [[nodiscard]] SystemError {
public:
    constexpr SystemError() noexcept = default;
    constexpr SystemError(std::int32_t code) noexcept : code_(code) {}
    // A flag is no status: `return false;` must not compile into success.
    SystemError(bool) = delete;

    constexpr std::int32_t code() const noexcept { return code_; }
    constexpr bool ok() const noexcept { return code_ == kErrorSuccess; }
    constexpr bool failed() const noexcept { return code_ != kErrorSuccess; }
    // Made when asked for, so passing a status around costs nothing.
    std::string text() const { return SystemErrorText(code_); }
    // The text without the line end the system's texts carry, to go inside a message or a log line.
    std::string textWithoutLineEnd() const {
        std::string line = text();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }
    // For best-effort calls whose failure the caller can do nothing about.
    constexpr void ignore() const noexcept {}

    constexpr bool operator==(const SystemError&) const noexcept = default;

    // The code as a number, for test diagnostics and streams.
    template <typename Char, typename Traits>
    friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, SystemError error) {
        return out << error.code_;
    }

private:
    std::int32_t code_ = kErrorSuccess;
};

// What a call that yields a value gives: the value, or the status it failed with. It is a
// std::expected, marked so that ignoring it is a warning too.
template <typename T>
class [[nodiscard]] SystemResult : public std::expected<T, SystemError> {
    using Base = std::expected<T, SystemError>;

public:
    using Base::Base;
    using Base::operator=;

    // For best-effort calls whose failure the caller can do nothing about.
    constexpr void ignore() const noexcept {}
};

}  // namespace vdm::platform
