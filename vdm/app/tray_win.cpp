// The tray icon on Windows: Shell_NotifyIconW on a hidden window of the tray's own thread, which
// runs that window's message loop. A click opens; the menu (right click or the keyboard) has
// "Open" and "Close". Added again when Explorer restarts ("TaskbarCreated").
#include "vdm/app/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <future>
#include <utility>

#include "platform/core/text.h"
#include "platform/core/thread_start.h"
#include "vdm/app/app_icon_win.h"

namespace vdm::app {

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
// Command numbers start at 1 because TrackPopupMenu returns 0 when the menu is left without a
// choice.
constexpr UINT kCommandOpen = 1;
constexpr UINT kCommandClose = 2;
constexpr const wchar_t* kWindowClass = L"VdmManagerTray";

// Window, icon and message loop belong to one thread, which Start launches and the destructor
// ends. The object must stay at its address meanwhile, as both the thread and the window hold a
// pointer to it.
class NotifyIconTray final : public Tray {
public:
    NotifyIconTray(std::wstring title, Actions actions) : title_(std::move(title)), actions_(std::move(actions)) {}

    ~NotifyIconTray() override {
        // Only the thread that made a window can destroy it, so the request is posted. WM_CLOSE
        // removes the icon and destroys the window, WM_DESTROY posts the quit message, the loop
        // ends, and Join returns.
        if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (thread_.Joinable()) thread_.Join();
    }

    // Blocks until Loop reports through the promise. Loop has to set it exactly once on every
    // path: without a value this would wait on, and a second one would throw. After a failure the
    // thread is already on its way out and is joined here.
    std::expected<void, std::string> Start() {
        std::promise<std::expected<void, std::string>> started;
        auto result = started.get_future();
        thread_ = platform::Thread([this, &started] { Loop(started); });
        auto outcome = result.get();
        if (!outcome && thread_.Joinable()) thread_.Join();
        return outcome;
    }

private:
    void Loop(std::promise<std::expected<void, std::string>>& started) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &Procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExW(&windowClass);  // already registered: fine
        // A normal top-level window that is never shown, not a message-only one, since those do
        // not get broadcasts such as "TaskbarCreated". The last argument hands this object to
        // WM_NCCREATE.
        window_ = CreateWindowExW(0, kWindowClass, title_.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
        if (window_ == nullptr) {
            started.set_value(std::unexpected("the tray's window can not be made (error " +
                                              std::to_string(GetLastError()) + ")"));
            return;
        }
        taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
        // GetSystemMetrics returns 0 on failure; 16 pixels then serve as the size.
        icon_ = NewAppIconHandle(GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16);
        if (!AddIcon()) {
            // Read before DestroyWindow, which may overwrite the thread's last error.
            const DWORD error = GetLastError();
            DestroyWindow(window_);
            window_ = nullptr;
            started.set_value(std::unexpected("no notification area to put the icon in (error " +
                                              std::to_string(error) + ")"));
            return;
        }
        started.set_value({});
        MSG message;
        // GetMessageW returns 0 for the quit message and -1 for an error; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (icon_ != nullptr) DestroyIcon(icon_);
    }

    // Window and uID together identify the icon to the shell, so adding and deleting both take
    // their data from here.
    NOTIFYICONDATAW IconData() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = 1;
        // Under version 4 the shell shows the standard tooltip only with NIF_SHOWTIP.
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = icon_;
        // Cuts a long title to fit: szTip has 128 characters, so at most 127 are kept before the
        // terminating zero.
        lstrcpynW(data.szTip, title_.c_str(), static_cast<int>(std::size(data.szTip)));
        return data;
    }

    bool AddIcon() {
        NOTIFYICONDATAW data = IconData();
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
        // Version 4 puts the event into the low word of lParam, where Procedure reads it. The
        // setting belongs to the added icon and is lost with it, so it is made after each add.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        return true;
    }

    void ShowMenu() {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, kCommandOpen, L"Open");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kCommandClose, L"Close");
        SetMenuDefaultItem(menu, kCommandOpen, FALSE);
        POINT cursor{};
        GetCursorPos(&cursor);
        // Without the foreground the menu would not close when the user clicks elsewhere.
        SetForegroundWindow(window_);
        // TPM_RETURNCMD returns the chosen command instead of sending WM_COMMAND; Run ignores the
        // 0 of a dismissed menu.
        const auto chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, cursor.x, cursor.y, 0,
                                           window_, nullptr));
        // The usual companion of SetForegroundWindow: an empty message makes the menu's closing
        // take full effect, so that the next one does not vanish at once.
        PostMessageW(window_, WM_NULL, 0, 0);
        DestroyMenu(menu);
        Run(chosen);
    }

    void Run(UINT command) {
        if (command == kCommandOpen && actions_.open) actions_.open();
        if (command == kCommandClose && actions_.close) actions_.close();
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Stores the object's pointer with the window. Messages that arrive earlier find null
        // below and get the default handling.
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<NotifyIconTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
        if (message == kTrayMessage) {
            switch (LOWORD(lParam)) {
            case NIN_SELECT:
            case NIN_KEYSELECT:
            case WM_LBUTTONUP:
                self->Run(kCommandOpen);
                break;
            case WM_CONTEXTMENU:
            case WM_RBUTTONUP:
                self->ShowMenu();
                break;
            default:
                break;
            }
            return 0;
        }
        // The number is registered at run time, so it can not be a case label. The test against 0
        // keeps WM_NULL, which ShowMenu posts, from matching while taskbarCreated_ is 0.
        if (message == self->taskbarCreated_ && message != 0) {
            self->AddIcon();
            return 0;
        }
        if (message == WM_CLOSE) {
            // The icon is removed while its window still exists, as the shell identifies it by
            // that window.
            NOTIFYICONDATAW data = self->IconData();
            Shell_NotifyIconW(NIM_DELETE, &data);
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    std::wstring title_;
    Actions actions_;
    platform::Thread thread_;
    HWND window_ = nullptr;  // set on the tray's thread before Start returns
    HICON icon_ = nullptr;
    UINT taskbarCreated_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::Create(const std::string& title, const std::filesystem::path&,
                                                               Actions actions) {
    auto tray = std::make_unique<NotifyIconTray>(platform::ToUtf16(title), std::move(actions));
    // On failure the thread is joined and window_ is null, so destroying the tray here has nothing
    // left to stop.
    if (auto started = tray->Start(); !started) return std::unexpected(started.error());
    return tray;
}

}  // namespace vdm::app
