// Browser mode's bridge over real loopback sockets: who may connect, the token, calls and their
// answers, their order on the UI loop, pushes to every page, and the UI loop itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"
#include "tests/vdm/webview/bridge_test_peer.h"
#include "vdm/webview/browser_window.h"
#include "vdm/webview/web_view.h"

namespace vdm::webview {
namespace {

using Json = nlohmann::json;
using test::BridgeClient;
using test::ClientHeaders;

// Drives a BrowserWindow as its pages would, through sockets for the fixture's tests and directly
// for the last ones. The fixture binds its functions, hands the window's upgrade handler to the
// server and runs the UI loop on a thread of its own. A call travels from the client's socket to
// that loop and its answer comes back the same way, so a received answer also tells the test that
// the bound function has finished. Shutdown has a fixed order: release a waiting call, terminate
// the loop, join its thread, then destroy the window.
std::string TokenOf(const BrowserWindow& window) {
    const std::string address = window.PageAddress();
    // "#token=" has seven characters, so the token starts seven places after the match.
    return address.substr(address.find("#token=") + 7);
}

class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server has its port from construction on, before it serves, so the window can be
        // created for that port first.
        auto created = BrowserWindow::Create(server_.Port());
        ASSERT_TRUE(created) << created.error();
        window_ = std::move(*created);
        ASSERT_TRUE(window_->Bind("go_add", MakeBoundFunction([](int a, int b) { return a + b; })));
        ASSERT_TRUE(window_->Bind("go_record", MakeBoundFunction([this](int n) {
                                      // Once false it stays false, so a single call on a wrong
                                      // thread is still visible at the end of the test.
                                      onUiThread_ = onUiThread_ && std::this_thread::get_id() == uiThread_.get_id();
                                      recorded_.push_back(n);
                                  })));
        // Blocks the UI loop until Release; if released_ is already true, wait returns at once.
        ASSERT_TRUE(window_->Bind("go_wait", MakeBoundFunction([this] { released_.wait(false); })));
        server_.Serve(window_->UpgradeHandler());
        uiThread_ = std::thread([this] { window_->Run(); });
    }

    void TearDown() override {
        // A go_wait still blocking would keep Run from returning, and the join below would hang.
        Release();
        window_->Terminate();
        uiThread_.join();
        window_->Destroy();
    }

    std::string Token() const { return TokenOf(*window_); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

    test::BridgeServer server_;
    std::unique_ptr<BrowserWindow> window_;
    std::thread uiThread_;
    void Release() {
        // The store comes before the notification, because a woken waiter checks the value again
        // and sleeps on if it is still false.
        released_.store(true);
        released_.notify_all();
    }
    std::atomic<bool> released_{false};  // lets go_wait return
    // Touched by bound functions (UI thread) only until the test reads them after their answers.
    std::vector<int> recorded_;
    bool onUiThread_ = true;
};

TEST_F(BrowserWindowTest, UpgradesFromForeignHostsOrOriginsAreRefusedWithNothingElse) {
    const std::string port = std::to_string(server_.Port());
    // A neighbouring port that is still a valid number: 42000 gives 42001, while 65535 gives 1.
    const std::string other = std::to_string(server_.Port() == 65535 ? 1 : server_.Port() + 1);
    struct Case {
        std::string host;
        std::optional<std::string> origin;
        unsigned status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, std::nullopt, 101},
        {"localhost:" + port, "http://localhost:" + port, 101},
        {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 101},
        {"evil.example:" + port, std::nullopt, 403},  // a name rebound to the loopback address
        {"127.0.0.1:" + other, std::nullopt, 403},
        {"127.0.0.1", std::nullopt, 403},
        {"127.0.0.1:" + port, "http://evil.example", 403},
        {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
        {"127.0.0.1:" + port, "http://127.0.0.1:" + other, 403},
        {"127.0.0.1:" + port, "null", 403},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.host + " " + one.origin.value_or("(no origin)"));
        BridgeClient client(server_.Port(), ClientHeaders{one.host, one.origin});
        EXPECT_EQ(client.Handshake(), one.status);
        if (one.status == 403) {
            EXPECT_FALSE(client.AnythingMoreBeforeClose());
        } else {
            // An accepted upgrade must also lead to a working bridge, so the token is sent and
            // some answer awaited.
            client.Send(Json{{"token", Token()}}.dump());
            EXPECT_TRUE(client.Receive().has_value());
        }
    }
}

TEST_F(BrowserWindowTest, AnythingButTheTokenFirstClosesWithoutAnswer) {
    const std::string token = Token();
    std::string oneCharacterOff = token;
    // Picks a letter that differs from the first one whatever it is: "A" becomes "B", anything
    // else becomes "A".
    oneCharacterOff[0] = token[0] == 'A' ? 'B' : 'A';
    // Near misses of the same length, one shorter and one longer, then messages of the wrong
    // shape: a call before the token, the token as a bare JSON text, and text that is no JSON.
    const std::string firsts[] = {
        Json{{"token", oneCharacterOff}}.dump(),
        Json{{"token", token.substr(0, token.size() - 1)}}.dump(),
        Json{{"token", token + "A"}}.dump(),
        Json{{"token", ""}}.dump(),
        Json{{"id", 1}, {"name", "go_add"}, {"args", {1, 2}}}.dump(),
        "\"" + token + "\"",
        "not json",
    };
    for (const std::string& first : firsts) {
        SCOPED_TRACE(first);
        BridgeClient client(server_.Port());
        // The upgrade itself succeeds here; the token is judged only by the first message after
        // it.
        ASSERT_EQ(client.Handshake(), 101u);
        client.Send(first);
        EXPECT_FALSE(client.Receive().has_value());
    }
}

TEST_F(BrowserWindowTest, CallsAreAnsweredWithTheirValueOrError) {
    BridgeClient client(server_.Port());
    // The list follows the order of the Bind calls in SetUp.
    EXPECT_EQ(client.Open(Token()), (std::vector<std::string>{"go_add", "go_record", "go_wait"}));
    EXPECT_EQ(client.Call("go_add", {2, 3}), (Json{{"value", 5}}));
    EXPECT_EQ(client.Call("go_add", {2}), (Json{{"error", "function arguments mismatch"}}));
    EXPECT_EQ(client.Call("go_add", {2, "x"}).at("error"), "\"x\" is not a whole number from -2147483648 to 2147483647");
    EXPECT_EQ(client.Call("go_unknown"), (Json{{"error", "no function named \"go_unknown\""}}));
    // Sent by hand, because Call always adds "args". NextAnswer leaves the id in place, so the
    // expected answer holds 99.
    client.Send(Json{{"id", 99}, {"name", "go_add"}}.dump());
    EXPECT_EQ(client.NextAnswer(), (Json{{"id", 99}, {"error", "a call needs a \"name\" text and an \"args\" array"}}));
    // The connection stays usable after every refusal.
    EXPECT_EQ(client.Call("go_add", {-1, 1}), (Json{{"value", 0}}));
}

TEST_F(BrowserWindowTest, CallsRunOnTheUiLoopInArrivalOrder) {
    BridgeClient first(server_.Port());
    BridgeClient second(server_.Port());
    first.Open(Token());
    second.Open(Token());
    // Each page sends its calls without waiting; first's are even numbers, second's odd.
    std::vector<std::int64_t> ids;
    // Each client counts its ids from 1, so ids holds 1, 1, 2, 2 and so on up to 20, 20; the index
    // n, not the id, tells the pages apart.
    for (int n = 0; n < 40; ++n) ids.push_back((n % 2 == 0 ? first : second).SendCall("go_record", {n}));
    for (int n = 0; n < 40; ++n) {
        const Json answer = (n % 2 == 0 ? first : second).NextAnswer();
        EXPECT_EQ(answer, (Json{{"id", ids[static_cast<std::size_t>(n)]}, {"value", nullptr}}));
    }
    // The two pages' calls interleave as their messages arrived; each page's keep their order.
    ASSERT_EQ(recorded_.size(), 40u);
    // The order between the two pages is not fixed, so only each page's own numbers are checked:
    // the even ones, then the odd ones, 20 of each.
    for (const int parity : {0, 1}) {
        std::vector<int> ofPage;
        for (const int n : recorded_) {
            if (n % 2 == parity) ofPage.push_back(n);
        }
        EXPECT_TRUE(std::is_sorted(ofPage.begin(), ofPage.end())) << ::testing::PrintToString(ofPage);
        EXPECT_EQ(ofPage.size(), 20u);
    }
    // All 40 answers are in by now, so no bound function is writing this flag or recorded_ any
    // more.
    EXPECT_TRUE(onUiThread_);
}

TEST_F(BrowserWindowTest, TheNetworkSideGoesOnWhileACallHoldsTheUiLoop) {
    BridgeClient busy(server_.Port());
    busy.Open(Token());
    // SendCall and not Call, since the answer cannot come before Release further down.
    const std::int64_t waiting = busy.SendCall("go_wait");
    // While go_wait holds the UI loop, another page still connects and is told the functions.
    BridgeClient other(server_.Port());
    // Could not finish before Release if the upgrade, the token or the function list needed the UI
    // loop.
    EXPECT_EQ(other.Open(Token()).size(), 3u);
    // Waits behind go_wait on the UI loop; its answer of 2 shows that queued work runs after the
    // release.
    const std::int64_t queued = other.SendCall("go_add", {1, 1});
    Release();
    EXPECT_EQ(busy.NextAnswer(), (Json{{"id", waiting}, {"value", nullptr}}));
    EXPECT_EQ(other.NextAnswer(), (Json{{"id", queued}, {"value", 2}}));
}

TEST_F(BrowserWindowTest, PushesReachEveryAuthenticatedPageOnly) {
    BridgeClient first(server_.Port());
    BridgeClient second(server_.Port());
    BridgeClient unauthenticated(server_.Port());
    first.Open(Token());
    second.Open(Token());
    // Upgraded but never sends a token, so this page is connected without being entitled to
    // pushes.
    ASSERT_EQ(unauthenticated.Handshake(), 101u);
    for (const std::string_view script : {kReloadDevicesScript, std::string_view("alert(1)"), kReloadParametersScript,
                                          kServiceRunningTrueScript, kServiceRunningFalseScript}) {
        // Eval runs on the UI loop, one dispatched step per script, so pushes leave in the order
        // of the list. The lambda copies only the view, so the script's text has to outlive the
        // step.
        window_->Dispatch([this, script] { window_->Eval(script); });
    }
    // Open returned for both pages before the first script was dispatched, so neither can have
    // missed a push.
    for (BridgeClient* page : {&first, &second}) {
        EXPECT_EQ(page->NextPush(), (Json{{"event", "ReloadDevices"}, {"args", Json::array()}}));
        // The arbitrary script was dropped: no message for it.
        EXPECT_EQ(page->NextPush(), (Json{{"event", "ReloadParameters"}, {"args", Json::array()}}));
        EXPECT_EQ(page->NextPush(), (Json{{"event", "ServiceRunning"}, {"args", {true}}}));
        EXPECT_EQ(page->NextPush(), (Json{{"event", "ServiceRunning"}, {"args", {false}}}));
    }
    // Without a token nothing arrives, and the connection ends once the token's time is up.
    EXPECT_FALSE(unauthenticated.Receive().has_value());
}

TEST_F(BrowserWindowTest, AMessageOverOneMebibyteClosesTheConnection) {
    BridgeClient client(server_.Port());
    client.Open(Token());
    // 1048512 spaces; the rest of the call's JSON takes 46 characters, making 1048558, which is 18
    // below the limit of 1048576.
    const std::string largest(1024 * 1024 - 64, ' ');
    // Just under the limit: an ordinary call (its unknown key ignored), answered.
    client.Send(Json{{"id", 1}, {"name", "go_add"}, {"args", {1, 2}}, {"pad", largest}}.dump());
    EXPECT_EQ(client.NextAnswer(), (Json{{"id", 1}, {"value", 3}}));
    // 1048577 bytes, one more than the limit.
    client.Send(std::string(1024 * 1024 + 1, ' '));
    EXPECT_FALSE(client.Receive().has_value());
}

TEST_F(BrowserWindowTest, DestroyClosesThePagesAndRefusesNewOnes) {
    BridgeClient page(server_.Port());
    page.Open(Token());
    window_->Terminate();
    uiThread_.join();
    window_->Destroy();
    // TearDown joins uiThread_ again, and joining a thread that was already joined throws, so an
    // empty one takes its place. TearDown also repeats Terminate and Destroy, so both must accept
    // a second call.
    uiThread_ = std::thread([] {});
    EXPECT_FALSE(page.Receive().has_value());
    // The server still listens, so connecting works and it is the window's handler that has to
    // turn the page away.
    BridgeClient late(server_.Port());
    EXPECT_NE(late.Handshake(), 101u);
}

TEST(BrowserWindowLoopTest, RunsDispatchedWorkInOrderUntilTerminatedFromAnotherThread) {
    // No server runs and nothing connects in this test; the port is only a number to create the
    // window with.
    auto window = BrowserWindow::Create(1);
    ASSERT_TRUE(window);
    std::vector<int> ran;  // UI thread only while Run runs
    std::atomic<int> count{0};
    // Dispatched before Run, so the steps wait in the queue. Each copies n, because the loop
    // variable is gone by the time they run.
    for (int n = 0; n < 3; ++n) {
        (*window)->Dispatch([&, n] {
            ran.push_back(n);
            // The terminating thread watches this atomic counter, as the vector itself may not be
            // read while the loop fills it.
            count.fetch_add(1);
        });
    }
    std::thread terminator([&] {
        test::WaitUntil([&] { return count.load() == 3; }, std::chrono::seconds(60));
        (*window)->Terminate();
    });
    (*window)->Run();
    terminator.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    // Terminated stays terminated: a later Run returns at once and runs nothing.
    (*window)->Dispatch([&] { ran.push_back(3); });
    (*window)->Run();
    EXPECT_EQ(ran.size(), 3u);
}

TEST(BrowserWindowTokenTest, TheAddressCarriesAFreshTokenAndTheFileHoldsIt) {
    auto one = BrowserWindow::Create(42001);
    // Same port as the first window, so the token is the only part in which the two addresses can
    // differ.
    auto two = BrowserWindow::Create(42001);
    ASSERT_TRUE(one && two);
    const std::string address = (*one)->PageAddress();
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:42001/#token=")) << address;
    const std::string token = TokenOf(**one);
    EXPECT_EQ(token.size(), 43u);  // 32 bytes in base64url without padding
    // The base64url alphabet has "-" and "_" in place of "+" and "/", so the token needs no
    // escaping in an address.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(TokenOf(**two), token);

    test::TemporaryFolder folder("vdm-bridge");
    const auto file = folder.Path() / "token";
    ASSERT_TRUE((*one)->WriteTokenFile(file));
    // Binary mode, so the comparison below sees the exact bytes, including any line end added
    // after the token.
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), token);
#ifndef _WIN32
    // Equality and not a mere test of two bits: any right for group or others, or an execute bit,
    // fails it.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST(BrowserWindowScriptTest, ThePageStartScriptDefinesTheBoundNamesThenRunsTheInitScripts) {
    auto window = BrowserWindow::Create(42001);
    ASSERT_TRUE(window);
    ASSERT_TRUE((*window)->Bind("go_first", MakeBoundFunction([] {})));
    ASSERT_TRUE((*window)->Bind("go_second", MakeBoundFunction([] {})));
    // A name can be bound once; the second attempt is refused and the list below still holds it a
    // single time.
    EXPECT_FALSE((*window)->Bind("go_first", MakeBoundFunction([] {})));
    (*window)->Init(PageInitScript());
    const std::string script = (*window)->PageStartScript();
    EXPECT_NE(script.find("[\"go_first\",\"go_second\"].forEach(define)"), std::string::npos);
    EXPECT_NE(script.find("\"/_bridge\""), std::string::npos);
    const auto init = script.find(PageInitScript());
    ASSERT_NE(init, std::string::npos);
    // The init script's start plus its length equals the whole length, so nothing follows it and
    // the names are defined before it runs.
    EXPECT_EQ(init + PageInitScript().size(), script.size());
    // The token never goes into a page: it only comes with the address's fragment.
    EXPECT_EQ(script.find(TokenOf(**window)), std::string::npos);
}

}  // namespace
}  // namespace vdm::webview
