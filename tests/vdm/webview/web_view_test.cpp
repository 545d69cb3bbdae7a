// The manager's function table as a page uses it: through browser mode's bridge over real
// sockets, on the real device manager (vdm-service's stand-in adds devices) and the real
// parameters managers, in an installation of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/file_text.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/run_process.h"
#include "tests/support/stderr_to_file.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/unique_name.h"
#include "tests/vdm/webview/bridge_test_peer.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/plog/core/logger.h"
#include "tools/plog/log.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/device_driver.h"
#include "vdm/devices/driver_device_manager.h"
#include "vdm/devices/service_tool.h"
#include "vdm/webview/browser_window.h"
#include "vdm/webview/published_web_view.h"
#include "vdm/webview/web_view.h"

namespace vdm::webview {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::RegistryHive;
using platform::RegistryKey;

// Tests the manager's functions from the page's side while also looking at the managers behind
// them. A call goes from page_ through the server to the window's UI loop, which works on the
// device and parameters managers or on recorded system actions, and a JSON value or error returns.
// Changes flow the other way: a manager's callback goes to published_, which passes it to the view
// and so to the page as a push. SetUp builds this chain from the managers outward, and TearDown
// withdraws the view and stops the loop before anything they use is released.
const std::string kPlaceholder(crypto::kHiddenSecretPlaceholder);

std::string PageTokenOf(const BrowserWindow& window) {
    const std::string address = window.PageAddress();
    return address.substr(address.find("#token=") + 7);
}

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, because the managers created below work on the registry and must already
        // find the test's own.
        keySetting_.Install(test::TestKeySetting());
        // The device manager runs its tool from options.executableFolder, so the test's program is
        // copied there under the file name it expects.
        fs::copy_file(test::BuiltProgram("vdm_stand_in_service_tool"), toolFolder_.Path() / devices::ServiceToolFileName(),
                      fs::copy_options::overwrite_existing);

        devices::DeviceManagerOptions options;
        options.executableFolder = toolFolder_.Path();
        // Fixed here, so the tests do not depend on the rights they are run with.
        options.elevated = true;
        // The view does not exist yet, so the callbacks go through published_, which is given the
        // view later.
        devices_ = std::make_unique<devices::DriverDeviceManager>(
            product_, [this] { published_.ReloadDevices(); }, options);
        auto globals = parameters::NewParametersManager(product_, [this] { published_.ReloadParameters(); });
        ASSERT_TRUE(globals) << globals.error().text;
        globals_ = std::move(*globals);
        // No change callback, so the user's own parameters cause no push to the page.
        auto user = parameters::NewUserParametersManager(product_, nullptr);
        ASSERT_TRUE(user) << user.error().text;
        user_ = std::move(*user);

        auto window = BrowserWindow::Create(server_.Port());
        ASSERT_TRUE(window) << window.error();
        // Taken before the window is moved into the view. Moving the owner leaves the object where
        // it is, so the pointer stays good for as long as the view keeps the window.
        browser_ = window->get();
        app::ProductInfo product = app::BuiltInProductInfo();
        view_ = NewWebView(std::move(*window), *devices_, *globals_, *user_, product, Actions());
        published_.Publish(*view_);
        // The upgrade handler must be in place before the page's handshake below, which blocks
        // until it is answered.
        server_.Serve(browser_->UpgradeHandler());
        uiThread_ = std::thread([this] { browser_->Run(); });
        functions_ = page_.Open(PageTokenOf(*browser_));
    }

    void TearDown() override {
        // First, so that a manager noticing a change during the shutdown no longer reaches the
        // view.
        published_.Withdraw();
        browser_->Terminate();
        uiThread_.join();
        // Only after the join, when nothing runs on the UI loop any more.
        view_->Close();
        view_.reset();
        // The view was given references to the managers, so they are released after it.
        devices_.reset();
        globals_.reset();
        user_.reset();
        // Last, once the managers and their registry watches are gone. The product name is the
        // test's own, so only its keys are deleted, and results are ignored because a test need
        // not have created a key in both hives.
        for (const RegistryHive hive : {RegistryHive::localMachine, RegistryHive::currentUser}) {
            RegistryKey::Root(hive).DeleteTree("SOFTWARE\\TOLVIX\\" + product_ + ".drv").ignore();
            RegistryKey::Root(hive).DeleteSubKey("SOFTWARE\\TOLVIX\\" + product_ + ".drv").ignore();
        }
    }

    // Actions that only record what was asked for, so no test opens a browser, restarts the
    // program or changes a setting of the machine.
    SystemActions Actions() {
        SystemActions actions;
        actions.isElevated = [] { return true; };
        actions.startAsAdmin = [this] { ++restarts_; };
        actions.openUrl = [this](const std::string& url) -> std::expected<void, std::string> {
            opened_.push_back(url);
            return {};
        };
        actions.openEventViewer = [this] { ++eventViewers_; };
        // Asked again on each call from the UI thread while the test may change the flag, hence
        // the atomic.
        actions.serviceRunning = [this] { return serviceRunning_.load(); };
        actions.setTheme = [this](const std::string& theme) { theme_ = theme; };
        actions.setRefreshRate = [this](int rate) { refreshRate_ = rate; };
        return actions;
    }

    // The next push other than the global parameters' reloads, which their watch makes whenever
    // it sees the key written.
    Json NextPush() {
        // Reloads of the parameters come at times a test cannot foresee, so they are dropped here
        // instead of being expected.
        for (;;) {
            Json push = page_.NextPush();
            if (push.at("event") != "ReloadParameters") return push;
        }
    }

    // The stand-in's answer to the next "-a": it prints `keyName` and creates its key.
    void NextAddedDeviceIs(const std::string& keyName) {
        // The temporary stream is closed at the end of this statement, so the tool finds the
        // complete file: exit code, key name and product, one to a line.
        std::ofstream(toolFolder_.Path() / "behaviour.txt") << 0 << "\n" << keyName << "\n" << product_ << "\n";
    }
    // The next "-a" fails (exit code 1) and creates nothing.
    void NextAddFails() { std::ofstream(toolFolder_.Path() / "behaviour.txt") << 1 << "\n\n\n"; }

    // Declared first and so destroyed last, after everything that uses the registry.
    test::IsolatedKeySetting keySetting_;  // Linux: the test's own system root
    test::TemporaryFolder toolFolder_{"vdm-tool"};
    std::string product_ = "VDMTEST" + test::UniqueName();
    // Declared before the managers, so it outlives the callbacks they hold.
    PublishedWebView published_;
    std::unique_ptr<devices::DriverDeviceManager> devices_;
    std::unique_ptr<parameters::ParametersManager> globals_;
    std::unique_ptr<parameters::UserParametersManager> user_;
    test::BridgeServer server_;
    BrowserWindow* browser_ = nullptr;
    std::unique_ptr<WebView> view_;
    std::thread uiThread_;
    // Connects while the fixture is being constructed, so it must follow server_. The listening
    // socket holds the connection until Serve starts accepting in SetUp.
    test::BridgeClient page_{server_.Port()};
    std::vector<std::string> functions_;

    // Written by the actions on the UI thread; read by the test after the call's answer.
    std::vector<std::string> opened_;
    int restarts_ = 0;
    int eventViewers_ = 0;
    std::string theme_;
    int refreshRate_ = 0;
    std::atomic<bool> serviceRunning_{false};
};

TEST_F(WebViewTest, ThePagesSeeTheWholeFunctionTableInOrder) {
    // Pages call these names as text, so the spelling counts letter by letter, and the order is
    // that of the table.
    EXPECT_EQ(functions_, (std::vector<std::string>{
                              "go_console_error", "go_console_warn", "go_console_log", "go_isElevated",
                              "go_StartAsAdmin", "go_getDevicesCount", "go_getDeviceAt", "go_getDevice",
                              "go_getAllDevices", "go_removeDevice", "go_removeAllDevices", "go_addDevice",
                              "go_updateDevice", "go_getAllParameters", "go_setAllParameters",
                              "go_getUserAllParameters", "go_setUserAllParameters", "go_openDevice", "go_openBrower",
                              "go_openEventViewer", "go_getServiceRunning", "go_setTheme", "go_setRefreshRate"}));
    EXPECT_EQ(browser_->PageStartScript().find(PageInitScript()) + PageInitScript().size(),
              browser_->PageStartScript().size());
}

TEST_F(WebViewTest, AnEmptyConfigurationAndUnknownDevicesAnswerAsTheDeviceManagerDoes) {
    EXPECT_EQ(page_.Call("go_getAllDevices"), (Json{{"value", Json::array()}}));
    EXPECT_EQ(page_.Call("go_getDevicesCount"), (Json{{"value", 0}}));
    const std::string unknown = "ROOT#MEDIA#9999";
    // Compared with the manager's own error, so the test holds whatever the wording is and shows
    // that the bridge passes it on unchanged.
    EXPECT_EQ(page_.Call("go_getDevice", {unknown}), (Json{{"error", devices_->GetDevice(unknown).error().text}}));
    EXPECT_EQ(page_.Call("go_getDeviceAt", {0}), (Json{{"error", devices_->GetDeviceAt(0).error().text}}));
    // 4294967296 is 2 to the power of 32 and would turn into index 0 if it were cut to 32 bits; it
    // has to be refused instead.
    EXPECT_EQ(page_.Call("go_getDeviceAt", {4294967296}).at("error"),
              "4294967296 is not a whole number from -2147483648 to 2147483647");
    const auto removed = page_.Call("go_removeDevice", {unknown});
    ASSERT_TRUE(removed.contains("error")) << removed.dump();
    EXPECT_EQ(removed.at("error"), devices_->RemoveDevice(unknown).error().text);
    EXPECT_EQ(page_.Call("go_getDevicesCount"), (Json{{"value", 0}}));
}

TEST_F(WebViewTest, ADeviceSecretIsShownAsThePlaceholderAndKeptWhenSentBack) {
    const std::string keyName = "ROOT#MEDIA#0001";
    // The tool reports this key name, and the new device must then carry it as its UUID.
    NextAddedDeviceIs(keyName);
    // The outer braces make the argument array and the inner ones its single element, the device
    // object.
    const Json added = page_.Call(
        "go_addDevice", {{{"Name", "One"}, {"HttpPort", 42000}, {"AdminPassword", "s3cret"}, {"Groups", "g"}}});
    ASSERT_TRUE(added.contains("value")) << added.dump();
    // Compared as a whole, so an extra field, or the password in clear, would fail here.
    EXPECT_EQ(added.at("value"), (Json{{"UUID", keyName}, {"Name", "One"}, {"AdminPassword", kPlaceholder},
                                        {"Groups", "g"}, {"HttpPort", 42000}}));
    // Resuming the watch reloaded the list, and the page was told.
    EXPECT_EQ(NextPush(), (Json{{"event", "ReloadDevices"}, {"args", Json::array()}}));
    const auto stored = devices_->GetDevice(keyName);
    ASSERT_TRUE(stored) << stored.error().text;
    // Asked from the manager directly, as the page never gets to see the stored form.
    const std::string storedSecret = stored->AdminPassword.Stored();
    ASSERT_FALSE(storedSecret.empty());
    // What is stored must not contain the password as it was typed.
    EXPECT_EQ(storedSecret.find("s3cret"), std::string::npos);

    // Each way of reading a device has to hide the secret: the full list, by UUID and by position.
    for (const Json& shown : {page_.Call("go_getAllDevices").at("value").at(0), page_.Call("go_getDevice", {keyName}).at("value"),
                              page_.Call("go_getDeviceAt", {0}).at("value")}) {
        EXPECT_EQ(shown.at("AdminPassword"), kPlaceholder);
    }

    // Sends back exactly what a page was shown, placeholder included, with only the name changed.
    Json renamed = added.at("value");
    renamed["Name"] = "Renamed";
    // Json::array is spelled out, because braces around a single Json value can be taken as a copy
    // of it and not as an array of one.
    EXPECT_EQ(page_.Call("go_updateDevice", Json::array({renamed})).at("value").at("Name"), "Renamed");
    const auto updated = devices_->GetDevice(keyName);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->Name, "Renamed");
    // The placeholder means "leave the secret alone"; taken literally, it would have replaced the
    // stored value.
    EXPECT_EQ(updated->AdminPassword.Stored(), storedSecret);
}

TEST_F(WebViewTest, AFailedAddStillResumesFollowingTheRegistry) {
    NextAddFails();
    EXPECT_EQ(page_.Call("go_addDevice", Json::array({Json{{"Name", "Two"}, {"HttpPort", 42001}}})),
              (Json{{"error", "Faile to add Device \"Two\""}}));
    // Following the registry is suspended during an add, and resuming it reloads the list even
    // though nothing was created.
    EXPECT_EQ(NextPush(), (Json{{"event", "ReloadDevices"}, {"args", Json::array()}}));
    // A device made meanwhile by someone else shows: the watch runs again.
    RegistryKey instances;
    // Written straight to the registry, past the manager, so only a running watch can notice it.
    ASSERT_EQ(RegistryKey::Root(RegistryHive::localMachine)
                  .Create(devices::InstancesKeyPath(product_), platform::kKeyAllAccess, instances),
              platform::kErrorSuccess);
    devices::Device byHand;
    byHand.UUID = "ROOT#MEDIA#0002";
    byHand.Name = "By hand";
    ASSERT_TRUE(winregistry::Save(instances, byHand.UUID, byHand));
    // Blocks until the watch reports a change; reading the list sooner could still show it without
    // the new device.
    EXPECT_EQ(NextPush(), (Json{{"event", "ReloadDevices"}, {"args", Json::array()}}));
    EXPECT_EQ(page_.Call("go_getAllDevices").at("value").at(0).at("Name"), "By hand");
}

TEST_F(WebViewTest, ParametersTravelInThePagesFormWithTheirSecretHidden) {
    EXPECT_EQ(page_.Call("go_setAllParameters", {{{"AdminPassword", "pw"}, {"Groups", "a;b"}}}),
              (Json{{"value", nullptr}}));
    // Kept for the comparison after the second save, in which the page sends only the placeholder.
    const std::string storedSecret = globals_->GetAllParameters().AdminPassword.Stored();
    ASSERT_FALSE(storedSecret.empty());
    Json shown = page_.Call("go_getAllParameters").at("value");
    // Fields the page did not send come back with their defaults, such as StartupCheckUpdate as
    // false.
    EXPECT_EQ(shown, (Json{{"AdminPassword", kPlaceholder}, {"SSLCertificate", ""}, {"SSLPrivate", ""},
                           {"Groups", "a;b"}, {"StartupCheckUpdate", false}}));
    shown["Groups"] = "c";
    EXPECT_EQ(page_.Call("go_setAllParameters", Json::array({shown})), (Json{{"value", nullptr}}));
    // The second save changed Groups from "a;b" to "c" and carried the placeholder, so the secret
    // must be the same as before.
    EXPECT_EQ(globals_->GetAllParameters().AdminPassword.Stored(), storedSecret);
    EXPECT_EQ(globals_->GetAllParameters().Groups, "c");

    // The unknown key is ignored and does not make the call fail; it is also missing from the
    // answer read back below.
    EXPECT_EQ(page_.Call("go_setUserAllParameters", {{{"Search", "x"}, {"ActiveSearch", true}, {"Unknown", 1}}}),
              (Json{{"value", nullptr}}));
    EXPECT_EQ(page_.Call("go_getUserAllParameters").at("value"),
              (Json{{"SelectedGroups", ""}, {"ActiveGroups", false}, {"ActiveSearch", true}, {"Search", "x"}}));
    // A text where a true or false belongs refuses the call, and the error has to name the field.
    const Json refused = page_.Call("go_setUserAllParameters", {{{"ActiveGroups", "yes"}}});
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_NE(refused.at("error").get<std::string>().find("ActiveGroups"), std::string::npos);
    // The value saved before is still there, so the refused call did not wipe the settings.
    EXPECT_EQ(user_->GetAllParameters().Search, "x");
}

TEST_F(WebViewTest, SystemActionsTakeOnlyWhatIsSafe) {
    struct Case {
        const char* function;
        const char* arguments;  // JSON text
        const char* opens;      // nothing: refused
    };
    // The scheme is matched without regard to case, and an accepted address is passed on as
    // written. Both line break rows become a real newline once the JSON is parsed, and are
    // refused. For ports, 65535 is the last one accepted, while 0, 65536, -1 and a number given as
    // text are not.
    const Case cases[] = {
        {"go_openBrower", R"j(["https://example.org/help"])j", "https://example.org/help"},
        {"go_openBrower", R"j(["HTTP://127.0.0.1:42000/"])j", "HTTP://127.0.0.1:42000/"},
        {"go_openBrower", R"j(["file:///etc/passwd"])j", nullptr},
        {"go_openBrower", R"j(["javascript:alert(1)"])j", nullptr},
        {"go_openBrower", R"j(["C:\\Windows\\System32\\calc.exe"])j", nullptr},
        {"go_openBrower", R"j(["http://"])j", nullptr},
        {"go_openBrower", R"j(["https://example.org/\nrm"])j", nullptr},
        {"go_openBrower", R"j(["https://example.org/\u000arm"])j", nullptr},
        {"go_openDevice", "[42000]", "http://127.0.0.1:42000"},
        {"go_openDevice", "[65535]", "http://127.0.0.1:65535"},
        {"go_openDevice", "[0]", nullptr},
        {"go_openDevice", "[65536]", nullptr},
        {"go_openDevice", "[-1]", nullptr},
        {"go_openDevice", R"j(["42000"])j", nullptr},
    };
    std::vector<std::string> expected;
    for (const Case& one : cases) {
        SCOPED_TRACE(std::string(one.function) + " " + one.arguments);
        const Json answer = page_.Call(one.function, Json::parse(one.arguments));
        if (one.opens != nullptr) {
            EXPECT_EQ(answer, (Json{{"value", nullptr}}));
            // Grows only for accepted rows, so it ends up as the exact list of addresses that may
            // have been opened.
            expected.push_back(one.opens);
        } else {
            EXPECT_TRUE(answer.contains("error")) << answer.dump();
        }
    }
    // Checked once for the whole table: a refused address that was opened all the same would show
    // up as an extra entry.
    EXPECT_EQ(opened_, expected);
    EXPECT_EQ(page_.Call("go_openBrower", {"file:///etc/passwd"}).at("error"),
              "only http:// and https:// addresses can be opened, not \"file:///etc/passwd\"");
}

TEST_F(WebViewTest, SettingsAndStateGoThroughTheSystemActions) {
    // Called without its argument, it must fail before the action runs.
    EXPECT_EQ(page_.Call("go_setTheme"), (Json{{"error", "function arguments mismatch"}}));
    EXPECT_EQ(page_.Call("go_setTheme", {"dark"}), (Json{{"value", nullptr}}));
    EXPECT_EQ(page_.Call("go_setRefreshRate", {250}), (Json{{"value", nullptr}}));
    EXPECT_EQ(page_.Call("go_getServiceRunning"), (Json{{"value", false}}));
    // Changed between two calls, so the second answer shows that the state is asked for each time
    // and not remembered.
    serviceRunning_ = true;
    EXPECT_EQ(page_.Call("go_getServiceRunning"), (Json{{"value", true}}));
    EXPECT_EQ(page_.Call("go_isElevated"), (Json{{"value", true}}));
    EXPECT_EQ(page_.Call("go_StartAsAdmin"), (Json{{"value", nullptr}}));
    EXPECT_EQ(page_.Call("go_openEventViewer"), (Json{{"value", nullptr}}));
    EXPECT_EQ(theme_, "dark");
    EXPECT_EQ(refreshRate_, 250);
    // Exactly one: the action ran, and ran only once for its call.
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(eventViewers_, 1);
}

TEST_F(WebViewTest, PushesReachThePageOnlyWhilePublished) {
    // SetUp has already published the view, so it is withdrawn first to get the unpublished state.
    published_.Withdraw();
    published_.ReloadDevices();  // withdrawn: dropped
    published_.Publish(*view_);
    published_.ServiceRunning(true);
    // Called on the view itself, which reaches the page whether or not the view is published.
    view_->ReloadDevices();
    published_.Withdraw();
    published_.ServiceRunning(true);  // withdrawn: dropped
    view_->ServiceRunning(false);
    // Three pushes in the order of the calls that got through. Had the first dropped call arrived,
    // ReloadDevices would come first here; had the second, the last push would carry true and not
    // false.
    EXPECT_EQ(NextPush(), (Json{{"event", "ServiceRunning"}, {"args", {true}}}));
    EXPECT_EQ(NextPush(), (Json{{"event", "ReloadDevices"}, {"args", Json::array()}}));
    EXPECT_EQ(NextPush(), (Json{{"event", "ServiceRunning"}, {"args", {false}}}));
}

TEST_F(WebViewTest, ConsoleCallsFromThePageGoToTheLogAtTheirSeverity) {
    const fs::path file = toolFolder_.Path() / "stderr.txt";
    {
        // In place before the logger starts and until it has been reset, so every line of this
        // block lands in the file.
        test::StderrToFile redirect(file);
        plog::Init(4);
        // Three arguments of different kinds: in the log they are joined by spaces, the text
        // without its quotes and the object as JSON, giving "failed 2 {"a":true}".
        EXPECT_EQ(page_.Call("go_console_error", {"failed", 2, {{"a", true}}}), (Json{{"value", nullptr}}));
        EXPECT_EQ(page_.Call("go_console_warn", {"careful"}), (Json{{"value", nullptr}}));
        EXPECT_EQ(page_.Call("go_console_log"), (Json{{"value", nullptr}}));
        // Done while stderr still goes to the file; the file is read only after the block has
        // ended the redirection.
        log::ResetLoggersForTesting();
    }
    const std::string written = test::FileText(file);
    EXPECT_NE(written.find("[WEBVIEW] [failed 2 {\"a\":true}]"), std::string::npos) << written;
    EXPECT_NE(written.find("[WEBVIEW] [careful]"), std::string::npos) << written;
    // A call without arguments still writes a line, with nothing between the brackets.
    EXPECT_NE(written.find("[WEBVIEW] []"), std::string::npos) << written;
    EXPECT_NE(written.find("ERROR"), std::string::npos) << written;
    EXPECT_NE(written.find("WARN"), std::string::npos) << written;
}

}  // namespace
}  // namespace vdm::webview
