// vdm-manager --browser as a user runs it: the real program with the real device manager, driver,
// service tool and registry store in a system root of the test's own (Linux, as root), driven
// through its address line, its HTTP server and its bridge WebSocket.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "platform/files/protected_file.h"
#include "platform/registry/registry.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/environment_scope.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/run_process.h"
#include "tests/support/service_tool.h"
#include "tests/vdm/webview/bridge_test_peer.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/crypto/key_setting.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/device.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Each device is a subkey of this key, named by its UUID; Stored() and the outside edit with
// vdm-reg both build their paths from it.
constexpr const char* kInstancesKey = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances";

// The parts of a response the tests compare; `location` stays empty when the response has no
// Location header.
struct HttpAnswer {
    unsigned status = 0;
    std::string body;
    std::string location;
};

// Makes one blocking HTTP/1.1 request on a connection of its own. Redirects are not followed, so a
// 301 and its target reach the caller as they are. Connection and read errors are thrown as
// exceptions by Beast, not returned as a status.
HttpAnswer HttpGet(std::uint16_t port, const std::string& target) {
    boost::asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::connection, "close");
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {response.result_int(), response.body(), std::string(response[http::field::location])};
}

// A device's values as the store holds them; nothing when its key is gone.
std::optional<devices::Device> Stored(const std::string& keyName) {
    // Every call reads the store again, so two calls around an update see the old and the new
    // values.
    devices::Device device;
    if (!winregistry::Load(platform::RegistryKey::Root(platform::RegistryHive::localMachine),
                           std::string(kInstancesKey) + "\\" + keyName, device))
        return std::nullopt;
    return device;
}

// Gives each test a running daemon and a prepared system root, but no manager: a test calls
// StartManager() itself, after any service set-up it needs. The run and temporary folders lie
// inside the root, so lock, token and leftover files can be checked there.
class ManagerBrowserTest : public vaudiod::DriverTest {
protected:
    void SetUp() override {
        // The skip returns before the base class is set up, yet gtest still calls TearDown(),
        // which is why that one asks for the user id again.
        if (geteuid() != 0) GTEST_SKIP() << "the reference driver runs as root (the device tree is HKLM's)";
        DriverTest::SetUp();
        home_ = Root() / "home-of-test";
        fs::create_directories(home_ / "run");
        fs::create_directories(home_ / "tmp");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        // The environment is changed before any program starts, since a process inherits it only
        // at its start.
        ASSERT_TRUE(environment_.Set("XDG_RUNTIME_DIR", (home_ / "run").string()));
        ASSERT_TRUE(environment_.Set("TMPDIR", (home_ / "tmp").string()));
        fs::create_directories(crypto::KeySettingFile().parent_path());
        // The key setting is in place before the daemon, the service tool and the manager run, so
        // that they and the test, which decrypts stored passwords itself, can work with the same
        // key.
        ASSERT_TRUE(platform::CreateProtectedFile(crypto::KeySettingFile(),
                                                  crypto::EncodeKeySetting(TestKeySetting())));
        StartDaemon();
        const ProcessResult installed = RunServiceTool({"-D"});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
    }

    void TearDown() override {
        // The manager goes first, while the service and the root it works with are still there.
        manager_.reset();
        // An installed service runs in a supervisor process of its own: gone with the test even
        // when the test failed half-way.
        if (serviceInstalled_) RunServiceTool({"-U"});
        // Matches the skip in SetUp(): without root the base class was never set up.
        if (geteuid() == 0) DriverTest::TearDown();
    }

    // Starts vdm-manager --browser and reads its address line.
    void StartManager() {
        // Each start writes a log of its own, manager-1.log, then manager-2.log, so a restart
        // cannot be taken as ready because of the address line of the run before.
        manager_ = std::make_unique<vaudiod::DaemonProcess>(Root(), std::vector<std::string>{"--browser"},
                                                           Root() / ("manager-" + std::to_string(++starts_) + ".log"),
                                                           BuiltProgram("vdm-manager"));
        ASSERT_TRUE(manager_->WaitForLog("/#token=")) << manager_->Log();
        std::smatch match;
        // Kept in a named variable because `match` holds iterators into this string and is read
        // again below.
        const std::string log = manager_->Log();
        ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+))")))
            << log;
        port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
        token_ = match[2];
    }

    fs::path RunFolder() const { return home_ / "run"; }

    fs::path home_;
    EnvironmentScope environment_;
    std::unique_ptr<vaudiod::DaemonProcess> manager_;
    int starts_ = 0;
    // Set by a test that installs the service; tells TearDown() that an uninstall is still due.
    bool serviceInstalled_ = false;
    std::uint16_t port_ = 0;
    std::string token_;
};

// One long run through a manager's life, where later steps build on the device added earlier:
// files at start, pages, bridge calls, an outside change, a second start and a clean end.
TEST_F(ManagerBrowserTest, ServesThePageAndTheBridgeAndEndsCleanly) {
    StartManager();
    EXPECT_TRUE(fs::exists(RunFolder() / "tolvixquorvanecldrvbrowser.lock"));
    const fs::path tokenFile = RunFolder() / "tolvixquorvanecldrvbrowser.token";
    ASSERT_TRUE(fs::exists(tokenFile));
    // The mask leaves only the nine read, write and execute bits, which must be exactly 0600: the
    // token is readable by its owner alone.
    EXPECT_EQ(fs::status(tokenFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const HttpAnswer redirect = HttpGet(port_, "/index.html");
    EXPECT_EQ(redirect.status, 301u);
    EXPECT_EQ(redirect.location, "/");
    const HttpAnswer page = HttpGet(port_, "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("TOLVIX QUORVANE.CL (Driver Mode) - Administrator"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find(token_), std::string::npos) << "the token is never part of a page";

    BridgeClient page1(port_);
    const std::vector<std::string> functions = page1.Open(token_);
    EXPECT_NE(std::find(functions.begin(), functions.end(), "go_addDevice"), functions.end());
    const json none = page1.Call("go_getAllDevices");
    // An empty list may arrive as null or as []; both mean that there are no devices yet.
    EXPECT_TRUE(none["value"].is_null() || none["value"] == json::array()) << none;

    // A device added through the bridge is stored by the service tool and the manager.
    const json added = page1.Call(
        "go_addDevice", json::array({{{"Name", "Studio A"}, {"HttpPort", 43101}, {"AdminPassword", "s3cret"}}}));
    ASSERT_TRUE(added.contains("value")) << added;
    // The UUID in the answer is also the name of the device's key in the store, which is how the
    // checks below find it.
    const std::string uuid = added["value"]["UUID"];
    EXPECT_FALSE(uuid.empty());
    EXPECT_EQ(added["value"]["AdminPassword"], crypto::kHiddenSecretPlaceholder);
    ASSERT_TRUE(Stored(uuid));
    EXPECT_EQ(Stored(uuid)->Name, "Studio A");
    EXPECT_EQ(Stored(uuid)->AdminPassword.Decrypt(), "s3cret");
    // The encrypted text is kept, not just the plain one, so that a later check can tell an
    // untouched secret from one encrypted anew.
    const std::string cipher = Stored(uuid)->AdminPassword.Stored();

    // Only the port differs from the first device, 43102 instead of 43101, so it is the repeated
    // name that gets refused.
    const json duplicate = page1.Call("go_addDevice", json::array({{{"Name", "Studio A"}, {"HttpPort", 43102}}}));
    EXPECT_TRUE(duplicate.contains("error")) << duplicate;

    // The placeholder keeps the stored secret; an empty text clears it.
    json device = added["value"];
    // The rest of the object goes back as it was received, with the placeholder still in
    // AdminPassword.
    device["Name"] = "Studio B";
    ASSERT_TRUE(page1.Call("go_updateDevice", json::array({device})).contains("value"));
    EXPECT_EQ(Stored(uuid)->Name, "Studio B");
    EXPECT_EQ(Stored(uuid)->AdminPassword.Stored(), cipher);
    device["AdminPassword"] = "";
    ASSERT_TRUE(page1.Call("go_updateDevice", json::array({device})).contains("value"));
    EXPECT_EQ(Stored(uuid)->AdminPassword.Stored(), "");

    // A change made outside the manager reaches every page.
    BridgeClient page2(port_);
    // The second page must be connected before the edit below, or there would be no push for it to
    // receive.
    page2.Open(token_);
    // vdm-reg is a separate process that writes straight to the store, so the manager can learn of
    // the new name only by watching the key.
    const ProcessResult edited = RunProcess(BuiltProgram("vdm-reg"),
                                            CommandLine("vdm-reg", {"add", "HKLM\\" + std::string(kInstancesKey) + "\\" + uuid,
                                                                    "/v", "Name", "/t", "REG_SZ", "/d", "Studio C", "/f"}));
    ASSERT_EQ(edited.exitCode, 0) << edited.err;
    EXPECT_EQ(page2.NextPush()["event"], "ReloadDevices");
    EXPECT_EQ(page1.NextPush()["event"], "ReloadDevices");

    // A second start hands over to the first and ends; the first shows its address again.
    const ProcessResult second = RunProcess(BuiltProgram("vdm-manager"), CommandLine("vdm-manager", {"--browser"}),
                                            ProcessOptions{.environment = {}, .timeout = 20s, .workingDirectory = {}, .stopAfterOutput = {}});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // The 2 asks for the address a second time, since StartManager() has already seen it once in
    // this log. The token is unchanged, so pages that are open stay valid.
    EXPECT_TRUE(manager_->WaitForLog("/#token=" + token_, 20s, 2)) << manager_->Log();

    // SIGTERM is the orderly end: exit code 0, lock and token files removed, configuration saved.
    manager_->Signal(SIGTERM);
    EXPECT_EQ(manager_->WaitForExit(), 0) << manager_->Log();
    EXPECT_FALSE(fs::exists(RunFolder() / "tolvixquorvanecldrvbrowser.lock"));
    EXPECT_FALSE(fs::exists(tokenFile));
    const fs::path config = Root() / "home" / "root" / ".config" / "TOLVIX" / "QUORVANE.CL VDM" / "QUORVANE.CL VDM.json";
    EXPECT_TRUE(fs::exists(config)) << "saved at the end";
    // rfind with start position 0 matches only at the beginning of the name, so any entry that
    // starts with "vdm" fails the test.
    for (const auto& entry : fs::directory_iterator(home_ / "tmp"))
        EXPECT_NE(entry.path().filename().string().rfind("vdm", 0), 0u) << "browser data left: " << entry.path();
}

TEST_F(ManagerBrowserTest, TheBridgeAnswersNothingWithoutTheToken) {
    StartManager();
    BridgeClient wrong(port_);
    // The WebSocket upgrade succeeds even here, because the token is sent only afterwards, as the
    // first message. The refusal therefore shows as a connection that gives no answer.
    ASSERT_EQ(wrong.Handshake(), 101u);
    wrong.Send(json{{"token", "not-the-token"}}.dump());
    EXPECT_EQ(wrong.Receive(), std::nullopt);

    // A page from another origin is turned away earlier, with 403 in place of the upgrade, so it
    // never gets to send a token.
    BridgeClient foreign(port_, ClientHeaders{.host = "", .origin = "http://evil.example"});
    EXPECT_EQ(foreign.Handshake(), 403u);
    EXPECT_FALSE(foreign.AnythingMoreBeforeClose());
}

// A SIGKILLed manager leaves its lock file; the next start runs all the same.
TEST_F(ManagerBrowserTest, AKilledInstanceDoesNotBlockTheNext) {
    StartManager();
    manager_->Signal(SIGKILL);
    // Waits until the process is really gone. SIGKILL cannot be handled, so no clean-up code runs
    // and the lock file stays.
    manager_->WaitForExit();
    ASSERT_TRUE(fs::exists(RunFolder() / "tolvixquorvanecldrvbrowser.lock"));
    // Copied because the next StartManager() overwrites token_.
    const std::string oldToken = token_;
    StartManager();
    EXPECT_NE(token_, oldToken) << "a new run, a new token";
    BridgeClient page(port_);
    EXPECT_FALSE(page.Open(token_).empty());
}

// The service's state reaches the pages, and a device's engine is reached through the manager.
TEST_F(ManagerBrowserTest, FollowsTheServiceAndReachesTheEngineThroughTheProxy) {
    // Set before the call, so that TearDown() also uninstalls after an installation that failed
    // half-way.
    serviceInstalled_ = true;
    const ProcessResult installed = RunServiceTool({"-I"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    StartManager();
    BridgeClient page(port_);
    page.Open(token_);
    EXPECT_TRUE(WaitUntil([&] { return page.Call("go_getServiceRunning")["value"] == true; }));

    const json added = page.Call("go_addDevice", json::array({{{"Name", "Proxied"}, {"HttpPort", 43111}}}));
    ASSERT_TRUE(added.contains("value")) << added;
    const std::string uuid = added["value"]["UUID"];
    // The engine of a new device needs time to come up, so the proxy is polled until it answers
    // 200.
    EXPECT_TRUE(WaitUntil([&] { return HttpGet(port_, "/dev/" + uuid + "/").status == 200; }, 30s))
        << manager_->Log();
    const HttpAnswer bare = HttpGet(port_, "/dev/" + uuid);
    EXPECT_EQ(bare.status, 301u);
    // The slash matters to the browser: relative links on the engine's page then resolve below
    // /dev/<uuid>/ and not below /dev/.
    EXPECT_EQ(bare.location, "/dev/" + uuid + "/");
    // An unknown device gives 404, while a known one whose engine does not answer gives 502, as
    // checked further down.
    EXPECT_EQ(HttpGet(port_, "/dev/no-such-device/").status, 404u);

    const ProcessResult stopped = RunServiceTool({"-K"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    bool sawStopped = false;
    // Other pushes may be queued ahead of the one about the service, so up to five are read before
    // giving up.
    for (int i = 0; i < 5 && !sawStopped; ++i) {
        const json push = page.NextPush();
        sawStopped = push["event"] == "ServiceRunning" && push["args"] == json::array({false});
    }
    EXPECT_TRUE(sawStopped);
    EXPECT_TRUE(WaitUntil([&] { return HttpGet(port_, "/dev/" + uuid + "/").status == 502; }));
    EXPECT_EQ(RunServiceTool({"-U"}).exitCode, 0);
    // The uninstall has just been done, so TearDown() need not repeat it.
    serviceInstalled_ = false;
}

}  // namespace
}  // namespace vdm::test
