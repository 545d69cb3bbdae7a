// The second start finds the first one's window by its exact title and brings it back.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/desktop/instance_lock.h"
#include "tests/support/running_under_wine.h"
#include "tests/support/unique_name.h"

namespace vdm::app {
namespace {

// A top-level window with the given title that lives as long as the object. Get returns null when
// the window could not be made, so callers check it before relying on the window.
class TitledWindow {
public:
    explicit TitledWindow(const std::wstring& title) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VdmSingleInstanceTest";
        RegisterClassW(&windowClass);  // a second registration fails harmlessly
        window_ = CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 300, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
    }
    ~TitledWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    HWND Get() const { return window_; }

private:
    HWND window_ = nullptr;
};

TEST(ComeForward, TheWindowWithExactlyTheTitleIsRestoredAndShown) {
    const std::string title = "VDM test " + vdm::test::UniqueName();
    // Copies char by char, which is a correct widening as long as the title is plain ASCII.
    const std::wstring wide(title.begin(), title.end());
    // Its title begins with the wanted one, so a search by prefix or by part of the title would
    // have a wrong window to pick.
    const TitledWindow longer(wide + L" - Administrator");
    const TitledWindow window(wide);
    // A missing window is excused under Wine alone; elsewhere the assertion below fails with the
    // system's error code.
    if (window.Get() == nullptr && vdm::test::RunningUnderWine()) {
        GTEST_SKIP() << "wine without a display has no windows";
    }
    ASSERT_NE(window.Get(), nullptr) << GetLastError();
    ShowWindow(longer.Get(), SW_MINIMIZE);
    ShowWindow(window.Get(), SW_MINIMIZE);
    // Without a minimized start, the later check that the window is restored would prove nothing.
    ASSERT_TRUE(IsIconic(window.Get()));

    EXPECT_EQ(platform::AskInstanceToComeForward({}, "unused", title), platform::kErrorSuccess);
    EXPECT_FALSE(IsIconic(window.Get()));
    EXPECT_TRUE(IsWindowVisible(window.Get()));
    EXPECT_TRUE(IsIconic(longer.Get())) << "only the exact title counts";

    // A hidden window is shown.
    ShowWindow(window.Get(), SW_HIDE);
    // The window was restored before it was hidden, so this call has to make it visible, not bring
    // it back from the minimized state.
    EXPECT_EQ(platform::AskInstanceToComeForward({}, "unused", title), platform::kErrorSuccess);
    EXPECT_TRUE(IsWindowVisible(window.Get()));

    EXPECT_EQ(platform::AskInstanceToComeForward({}, "unused", title + " (no such window)"), platform::kErrorNotFound);
}

}  // namespace
}  // namespace vdm::app
