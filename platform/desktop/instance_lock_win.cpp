/*
 * Keeps one instance per name by holding a file open without sharing, and brings the first
 * instance's window forward for a later start. Acquire relies on Windows refusing to delete or
 * recreate a file that is held this way. The two sides share no channel: AskInstanceToComeForward
 * walks the top-level windows, and CompareTitle leaves its match in a WindowSearch on the caller's
 * stack.
 */
#include "platform/desktop/instance_lock.h"

#include <windows.h>

#include <array>
#include <system_error>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

class WinInstanceLock final : public InstanceLock {
public:
    WinInstanceLock(std::filesystem::path lockFile, HANDLE file) : lockFile_(std::move(lockFile)), file_(file) {}
    ~WinInstanceLock() override { Release(); }

    void Release() noexcept override {
        if (file_ == INVALID_HANDLE_VALUE) return;
        // The handle is closed first because it would block our own delete. If another start takes
        // the name in between, its open file makes the delete fail and stays in place.
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        DeleteFileW(lockFile_.c_str());  // failures are ignored
    }

private:
    std::filesystem::path lockFile_;
    HANDLE file_;
};

struct WindowSearch {
    std::wstring title;
    HWND found = nullptr;
};

// Returning TRUE moves on to the next window; FALSE ends the enumeration at the first match.
BOOL CALLBACK CompareTitle(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    // The title is read into 200 UTF-16 units, as the window search always did.
    std::array<wchar_t, 200> text{};
    // The count includes the terminating null, so at most 199 units are compared and a longer
    // wanted title cannot match.
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    if (length <= 0) return TRUE;
    if (search->title == std::wstring_view(text.data(), static_cast<std::size_t>(length))) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

SystemResult<std::filesystem::path> InstanceLockFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(SystemError(kErrorPathNotFound));
    return folder;
}

SystemResult<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(const std::filesystem::path& folder,
                                                                  const std::string& name, ComeForward /*comeForward*/) {
    const std::filesystem::path lockFile = folder / ToUtf16(name + ".lock");
    // A file left by a crashed instance goes; one that a running instance keeps open does not.
    if (!DeleteFileW(lockFile.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(SystemError(kErrorAlreadyExists));
    }
    // CREATE_NEW decides between two starts that both got past the delete: only one can create the
    // file.
    const HANDLE file = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(SystemError(kErrorAlreadyExists));
    return std::make_unique<WinInstanceLock>(lockFile, file);
}

SystemError AskInstanceToComeForward(const std::filesystem::path& /*folder*/, const std::string& /*name*/,
                                     const std::string& title) {
    WindowSearch search{ToUtf16(title)};
    // The return value is no guide, since EnumWindows also returns FALSE when the callback stops
    // it; `found` tells the outcome.
    EnumWindows(CompareTitle, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return kErrorNotFound;
    // A minimized window can still count as visible, so it needs a test of its own.
    if ((GetWindowLongPtrW(search.found, GWL_STYLE) & WS_MINIMIZE) != 0) ShowWindow(search.found, SW_RESTORE);
    if (!IsWindowVisible(search.found)) ShowWindow(search.found, SW_SHOW);
    SetForegroundWindow(search.found);
    return kErrorSuccess;
}

}  // namespace vdm::platform
