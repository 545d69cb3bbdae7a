/*
 * Starts programs through the Windows shell and sets the access list of a path. The three
 * launching functions convert their texts to UTF-16 and go through ShellRun, which turns the
 * shell's result into a SystemError. GrantSessionUserAccess asks the terminal services for the
 * session's user and domain, resolves them to a SID and writes a list built around that SID.
 */
#include "platform/desktop/shell_launch.h"

#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <memory>

#include "platform/core/process.h"
#include "platform/core/text.h"

namespace vdm::platform {

namespace {

// An empty verb is passed as null, which selects the file type's default action, and empty
// parameters are passed as null as well.
SystemError ShellRun(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters,
                     const wchar_t* folder) {
    // ShellExecuteW returns a number above 32 on success; the result is not waited for.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, verb.empty() ? nullptr : verb.c_str(), file.c_str(),
                      parameters.empty() ? nullptr : parameters.c_str(), folder, SW_SHOWNORMAL));
    if (result > 32) return kErrorSuccess;
    const DWORD error = GetLastError();
    // A failure with no last error set must not come out as code 0, so it becomes a general
    // failure.
    return error != 0 ? SystemError(static_cast<std::int32_t>(error)) : SystemError(kErrorGenFailure);
}

// A text of the terminal services API for the current session, freed after conversion.
SystemResult<std::wstring> SessionText(WTS_INFO_CLASS what) {
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text, &bytes)) {
        return std::unexpected(SystemError(static_cast<std::int32_t>(GetLastError())));
    }
    // Copied before WTSFreeMemory releases the text; a null text becomes an empty string.
    std::wstring copy = text != nullptr ? text : L"";
    WTSFreeMemory(text);
    return copy;
}

}  // namespace

SystemError OpenWithDesktop(const std::string& url) { return ShellRun(L"open", ToUtf16(url), L"", nullptr); }

SystemError OpenEventViewerFor(const std::string& source) {
    return ShellRun(L"runas", L"eventvwr.msc", ToUtf16(EventViewerParameters(source)), nullptr);
}

SystemError StartSelf(const std::string& verb, const std::string& arguments) {
    const std::filesystem::path executable = ExecutablePath();
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    // Without a known current folder the start is refused rather than made from some other place.
    if (executable.empty() || error) return kErrorFileNotFound;
    return ShellRun(ToUtf16(verb), executable.wstring(), ToUtf16(arguments), folder.c_str());
}

SystemError GrantSessionUserAccess(const std::filesystem::path& path, std::uint32_t access) {
    const auto user = SessionText(WTSUserName);
    if (!user) return user.error();
    const auto domain = SessionText(WTSDomainName);
    if (!domain) return domain.error();

    DWORD sidBytes = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use{};
    // This first call has no buffers and is expected to fail; it only fills in the sizes needed. A
    // SID size still at 0 means that the account was not resolved.
    LookupAccountNameW(domain->c_str(), user->c_str(), nullptr, &sidBytes, nullptr, &domainChars, &use);
    if (sidBytes == 0) return static_cast<std::int32_t>(GetLastError());
    std::vector<BYTE> sid(sidBytes);
    std::vector<wchar_t> referencedDomain(domainChars + 1);
    if (!LookupAccountNameW(domain->c_str(), user->c_str(), sid.data(), &sidBytes, referencedDomain.data(),
                            &domainChars, &use)) {
        return static_cast<std::int32_t>(GetLastError());
    }

    // Reading the path's security information only proves that it is reachable. It asks for the
    // access list, which its owner may always read: Wine refuses a request for no parts at all.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = path.wstring();
    DWORD status = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return static_cast<std::int32_t>(status);
    LocalFree(descriptor);

    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name, so `sid` must live
    // until the list is built.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL list = nullptr;
    // No old list is passed in, so the new one holds this entry alone and does not merge the
    // path's present entries.
    status = SetEntriesInAclW(1, &entry, nullptr, &list);
    if (status != ERROR_SUCCESS) return static_cast<std::int32_t>(status);
    // Only the access list is named in the flags, so the owner and group stay as they are. Entries
    // inherited from the parent folder still apply, as protection from inheritance is not
    // requested.
    status = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, list,
                                   nullptr);
    // SetEntriesInAclW allocated the list, and it is freed whether or not setting it succeeded.
    LocalFree(list);
    return static_cast<std::int32_t>(status);
}

}  // namespace vdm::platform
