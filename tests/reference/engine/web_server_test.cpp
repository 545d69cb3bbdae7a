// The web server of the real library, through its C interface, over real sockets on the loopback:
// which listeners run, the page, the "wscloud" subscription, log-in, HTTPS, the limits and the
// stop with connections open.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "tests/reference/engine/engine_fixture.h"
#include "tests/reference/engine/manager_subscription.h"
#include "tests/reference/engine/web_client.h"
#if !defined(_WIN32)
#include "tests/reference/engine/tls_test_files.h"
#endif

namespace vdm::refengine::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr TolvixWebserverId kNone = -1;
constexpr uint32_t kHttp = TOLVIX_WEBSERVER_HTTP_RUNNING;
constexpr uint32_t kHttps = TOLVIX_WEBSERVER_HTTPS_RUNNING;
#if defined(_WIN32)
// Has to agree with kClientHasTls in the client, which is chosen by the same platform test.
constexpr bool kEngineHasHttps = false;
#else
constexpr bool kEngineHasHttps = true;
#endif

const std::string kPassword = "on air 24/7";

class WebServerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        instance_ = api_.InitProcess2(scratch_.Utf8("instance").c_str(), nullptr);
        ASSERT_NE(instance_, nullptr);
    }
    void TearDown() override {
        // Servers go before the instance they serve. A test may have stopped some of these ids
        // itself; stopping an id that is gone does nothing.
        for (const TolvixWebserverId id : started_) {
            api_.Webserver_Stop(id, 1000);
        }
        api_.ExitProcess(instance_);
        // The environment belongs to the whole process, so certificate paths left here would reach
        // the next test.
        platform::UnsetEnv("SSL_CERTIFICATE_PATH");
        platform::UnsetEnv("SSL_PRIVATE_PATH");
    }

    // Remembers each server that starts, for TearDown to stop. A failed start returns kNone and
    // leaves nothing to remember.
    TolvixWebserverId StartServer(uint32_t httpPort, uint32_t httpsPort) {
        const TolvixWebserverId id = api_.Webserver(httpPort, httpsPort, instance_);
        if (id != kNone) {
            started_.push_back(id);
        }
        return id;
    }

    // The certificate pair in the environment, as the host passes it.
    void UseCertificates() {
#if !defined(_WIN32)
        // The pair is written to the scratch folder, and the variables get the full paths of the
        // two files there.
        const TlsFiles files = MakeSelfSignedFiles(scratch_.Path());
        platform::SetEnv("SSL_CERTIFICATE_PATH", scratch_.Utf8(files.certificate.filename()));
        platform::SetEnv("SSL_PRIVATE_PATH", scratch_.Utf8(files.privateKey.filename()));
#endif
    }

    void SetUpAccount(bool visitorsRead) {
        json setup{{"_auth",
                    {{"init",
                      {{"setup_account", {{"user", "admin"}, {"secret_clear", kPassword}}},
                       {"setup_is_admin", true},
                       {"unlogged_access", visitorsRead ? "v" : ""}}}}}};
        ASSERT_EQ(Request(instance_, setup.dump()), R"({"_auth":"OK"})");
    }

    using LogLines = std::vector<std::pair<int32_t, std::string>>;
    // Looks for one line that is both an error, severity 2, and contains the text; a warning with
    // the same words does not count.
    static bool HasError(const LogLines& lines, const std::string& part) {
        return std::ranges::any_of(lines, [&](const auto& line) {
            return line.first == 2 && line.second.find(part) != std::string::npos;
        });
    }
    // Takes the captured lines for this single check. A test with several checks on the same lines
    // keeps them in a variable and uses HasError.
    static bool LoggedError(const std::string& part) { return HasError(LogCapture::Take(), part); }

    // The server's count of open connections, from its health.
    int OpenConnections(TolvixWebserverId id) const {
        char* text = api_.Webserver_GetAppHealth(id);
        // Gives -1 when there is no health text or no count in it, so an unknown server can not
        // pass for one with 0 connections.
        const int count = text != nullptr ? json::parse(text).value("connections", -1) : -1;
        // The text comes from the engine and goes back through its own free function, after the
        // count has been read from it.
        api_.Webserver_FreeString(text);
        return count;
    }

    ScratchFolder scratch_;
    TolvixInstance* instance_ = nullptr;
    std::vector<TolvixWebserverId> started_;
};

TEST_F(WebServerTest, StatusBitsFollowTheListenersThatRun) {
    UseCertificates();
    // Lives to the end of the test, so the port stays in use through all cases.
    const HeldPort held;  // a port in use
    struct Case {
        std::string name;
        bool httpInUse;
        bool https;
        uint32_t bits;      // with HTTPS in the build
        std::string error;  // a part of the ERROR line, when one is expected
    };
    const std::vector<Case> cases{
        {"HTTP only", false, false, kHttp, ""},
        {"HTTPS only", false, true, kHttps, ""},
        {"both", false, true, kHttp | kHttps, ""},
        {"HTTP port in use", true, false, 0, "can not listen on 127.0.0.1:" + std::to_string(held.Port())},
        {"HTTP port in use, HTTPS runs", true, true, kHttps, "can not listen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Take();
        // "both" and "HTTPS only" have the same flags, so the name decides whether an HTTP port is
        // asked for too. Renaming that case would change what it tests.
        const bool bothAsked = c.name == "both";
        // The held port when the case wants a conflict, 0 for no HTTP listener in the HTTPS-only
        // case, and a free port otherwise.
        const uint32_t httpPort = c.httpInUse ? held.Port() : (c.https && !bothAsked ? 0 : FreePort());
        const uint32_t httpsPort = c.https ? FreePort() : 0;
        // Without HTTPS in the build its bit is dropped: "both" then expects kHttp alone, and
        // "HTTPS only" expects 0, which means no id.
        const uint32_t expected = kEngineHasHttps ? c.bits : c.bits & ~kHttps;
        const TolvixWebserverId id = StartServer(httpPort, httpsPort);
        // An id comes back exactly when at least one listener runs; one port that fails does not
        // take the other down.
        EXPECT_EQ(id == kNone, expected == 0);
        EXPECT_EQ(api_.Webserver_Status(id), expected);
        const LogLines lines = LogCapture::Take();
        if (!c.error.empty()) {
            EXPECT_TRUE(HasError(lines, c.error));
        }
        if (!kEngineHasHttps && c.https) {
            EXPECT_TRUE(HasError(lines, "HTTPS is not available in this build"));
        }
        if (expected & kHttp) {
            // The C interface takes 32-bit port numbers and the client 16-bit ones. The cast loses
            // nothing, as these ports came from a 16-bit source.
            EXPECT_EQ(Http({static_cast<uint16_t>(httpPort)}, "GET", "/").status, 200u);
        }
        if (expected & kHttps) {
            EXPECT_EQ(Http({static_cast<uint16_t>(httpsPort), true}, "GET", "/").status, 200u);
        }
        // When nothing started the id is kNone, and both the stop and the status must put up with
        // that.
        api_.Webserver_Stop(id, 1000);
        EXPECT_EQ(api_.Webserver_Status(id), 0u);
        if (expected & kHttp) {
            EXPECT_FALSE(CanConnect("127.0.0.1", static_cast<uint16_t>(httpPort)));
        }
    }
}

TEST_F(WebServerTest, NothingRunsWithoutAUsablePort) {
    EXPECT_EQ(StartServer(0, 0), kNone);
    EXPECT_EQ(api_.Webserver_Status(kNone), 0u);
    // Calls the interface directly because StartServer would pass the fixture's instance, and this
    // case is about having none.
    EXPECT_EQ(api_.Webserver(FreePort(), 0, nullptr), kNone);
    LogCapture::Take();
    // Ports end at 65535. Cut to 16 bits, 70000 would become 4464, a valid port, so the engine has
    // to check the full number.
    EXPECT_EQ(StartServer(70000, 0), kNone);
    EXPECT_TRUE(LoggedError("not a port"));
    // Unknown ids: status 0, stop ignored, no health.
    EXPECT_EQ(api_.Webserver_Status(123456), 0u);
    api_.Webserver_Stop(123456, 1000);
    EXPECT_EQ(api_.Webserver_GetAppHealth(123456), nullptr);
}

TEST_F(WebServerTest, HttpsNeedsReadableCertificateFiles) {
    if (!kEngineHasHttps) {
        GTEST_SKIP() << "this build has no HTTPS";
    }
    struct Case {
        std::string name;
        std::string certificate;  // in the scratch folder; empty: not set
        std::string key;
        std::string error;
    };
    // Makes the files once; the loop below only changes which names the variables point to. The
    // cases rely on the names certificate.pem and key.pem.
    UseCertificates();
    // Each error text is the part that tells the causes apart: the variable that is not set, the
    // file that is missing, or the kind of content that was expected.
    const std::vector<Case> cases{
        {"not set", "", "", "SSL_CERTIFICATE_PATH"},
        {"missing certificate", "nothing.pem", "key.pem", "nothing.pem"},
        {"missing key", "certificate.pem", "nothing.pem", "nothing.pem"},
        {"key in place of the certificate", "key.pem", "key.pem", "certificate"},
        {"certificate in place of the key", "certificate.pem", "certificate.pem", "private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are cleared first, so that "not set" really runs without them and no case
        // sees the paths of the one before.
        platform::UnsetEnv("SSL_CERTIFICATE_PATH");
        platform::UnsetEnv("SSL_PRIVATE_PATH");
        if (!c.certificate.empty()) {
            platform::SetEnv("SSL_CERTIFICATE_PATH", scratch_.Utf8(c.certificate));
            platform::SetEnv("SSL_PRIVATE_PATH", scratch_.Utf8(c.key));
        }
        LogCapture::Take();
        const uint16_t http = FreePort();
        const TolvixWebserverId id = StartServer(http, FreePort());
        // HTTP is asked for as well, to show that bad certificate files cost only the HTTPS
        // listener.
        EXPECT_EQ(api_.Webserver_Status(id), kHttp);
        EXPECT_TRUE(LoggedError(c.error));
        api_.Webserver_Stop(id, 1000);
    }
    // The files are read at each start: the same process starts HTTPS once they are right.
    platform::SetEnv("SSL_CERTIFICATE_PATH", scratch_.Utf8("certificate.pem"));
    platform::SetEnv("SSL_PRIVATE_PATH", scratch_.Utf8("key.pem"));
    EXPECT_EQ(api_.Webserver_Status(StartServer(0, FreePort())), kHttps);
}

TEST_F(WebServerTest, PageAndRoutesOverHttp) {
    const uint16_t port = FreePort();
    ASSERT_NE(StartServer(port, 0), kNone);
    const HttpReply page = Http({port}, "GET", "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("FULL BYPASS"), std::string::npos);
    EXPECT_NE(page.body.find("wscloud"), std::string::npos);
    EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");
    EXPECT_FALSE(page.Header("content-security-policy").empty());

    EXPECT_EQ(Http({port}, "GET", "/nowhere").status, 404u);
    // The route exists but needs an upgrade, so a plain GET gets 426 and not the 404 of an unknown
    // path.
    EXPECT_EQ(Http({port}, "GET", "/wscloud").status, 426u);
    // No account is set up in this test; the session then reports read access without a log-in.
    EXPECT_EQ(json::parse(Http({port}, "GET", "/session").body), (json{{"access", "read"}, {"account", false}}));
    // The WebSocket lives at /wscloud only.
    EXPECT_THROW(WsClient::Connect({port}, {}, "/elsewhere"), std::runtime_error);
}

TEST_F(WebServerTest, SubscriptionKeepsAnsweringWhenPacedByTheClient) {
    ASSERT_EQ(Request(instance_, R"({"set":{"processorname":"Studio C","preset":"Voice"}})"), R"({"set":"OK"})");
    const uint16_t port = FreePort();
    ASSERT_NE(StartServer(port, 0), kNone);
    const auto client = WsClient::Connect({port});

    const json meter{{"pk", nullptr}, {"hold", nullptr}, {"vu", nullptr}};
    // The names expected in every answer, with null in place of each value. It is compared with
    // the answer after shapeOf has blanked the values there.
    const json shape{{"processorname", nullptr},
                     {"settings", {{"general", {{"operate", nullptr}}}}},
                     {"presetinfo", {{"name", nullptr}}},
                     {"vu", {{"in", {{"standby", nullptr}, {"vu", meter}}}, {"out", {{"vu", meter}}}}}};
    // Keeps the names and turns everything that is not an object into null: {"name":"Voice"}
    // becomes {"name":null}. A missing or an extra name then fails the comparison while moving
    // meter values do not. The lambda gets itself as an argument because it can not call itself by
    // name.
    const auto shapeOf = [](const json& value, const auto& self) -> json {
        if (!value.is_object()) {
            return nullptr;
        }
        json result = json::object();
        for (const auto& [name, below] : value.items()) {
            result[name] = self(below, self);
        }
        return result;
    };

    float* in = api_.GetBufferIn(instance_);
    std::vector<double> inputPeaks;
    float phase = 0.0f;
    for (int round = 0; round < 25; ++round) {
        // A tone that grows louder: the meters move between answers.
        for (uint32_t i = 0; i < 480; ++i) {
            // The peak rises from 0.02 in round 0 to 0.02 times 25, or 0.5, in round 24. A step of
            // 0.0628 makes about 100 samples a period, so each chunk holds nearly five periods and
            // reaches its peak.
            in[i] = 0.02f * static_cast<float>(round + 1) * std::sin(phase);
            phase += 0.0628f;
        }
        // Audio and question run on the same thread, so the chunk is finished before the client
        // asks for the meters.
        api_.ProcessAudio(instance_, in, api_.GetBufferOut(instance_));
        const json answer = json::parse(client->Ask(kManagerSubscription));
        ASSERT_TRUE(answer.contains("change")) << answer;
        EXPECT_EQ(shapeOf(answer["change"], shapeOf), shape);
        EXPECT_EQ(answer["change"]["processorname"], "Studio C");
        EXPECT_EQ(answer["change"]["presetinfo"]["name"], "Voice");
        inputPeaks.push_back(answer["change"]["vu"]["in"]["vu"]["pk"].get<double>());
        std::this_thread::sleep_for(20ms);
    }
    // In decibels the peaks go from about -34 to about -6, a rise of 28; asking for 20 leaves a
    // margin.
    EXPECT_LT(inputPeaks.front(), inputPeaks.back() - 20.0);
    // The last amplitude is 0.5, about -6.02 dB, and the meter may differ from it by half a
    // decibel.
    EXPECT_NEAR(inputPeaks.back(), 20.0 * std::log10(0.5), 0.5);
    // Changes made elsewhere show in the next answer.
    ASSERT_EQ(Request(instance_, R"({"set":{"operate":false}})"), R"({"set":"OK"})");
    EXPECT_EQ(json::parse(client->Ask(kManagerSubscription))["change"]["settings"]["general"]["operate"], false);
    // The server never speaks unasked.
    EXPECT_FALSE(client->WaitClosed(200ms));
}

TEST_F(WebServerTest, LogInGivesTheWebSocketAdministratorAccess) {
    SetUpAccount(true);
    const uint16_t port = FreePort();
    ASSERT_NE(StartServer(port, 0), kNone);
    const std::string set = R"({"set":{"settings":{"general":{"operate":false}}}})";

    // Connected before anyone logs in and kept open, so that it can be asked again after the
    // log-in.
    const auto visitor = WsClient::Connect({port});
    EXPECT_TRUE(json::parse(visitor->Ask(kManagerSubscription)).contains("change"));
    // The refusal is an ordinary answer that names the refused command; the socket stays open for
    // the next question.
    EXPECT_EQ(json::parse(visitor->Ask(set))["ERROR"]["command"], "set");

    EXPECT_EQ(Http({port}, "POST", "/login", R"({"user":"admin","password":"nope"})").status, 401u);
    // The forwarded prefix stands for a proxy that serves the page under a longer path. The
    // cookie's path must follow it, or the browser would not send the cookie back there.
    const HttpReply login = Http({port}, "POST", "/login", json{{"user", "admin"}, {"password", kPassword}}.dump(),
                                 {{"X-Forwarded-Prefix", "/dev/2/"}, {"Content-Type", "application/json"}});
    ASSERT_EQ(login.status, 200u) << login.body;
    const std::string setCookie = login.Header("set-cookie");
    EXPECT_NE(setCookie.find("Path=/dev/2/"), std::string::npos) << setCookie;
    // Keeps what is before the first semicolon, the name and value; the attributes after it do not
    // belong in a Cookie header.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_EQ(json::parse(Http({port}, "GET", "/session", {}, {{"Cookie", cookie}}).body)["access"], "admin");

    // A WebSocket gets its access from the cookie sent with the upgrade request, so the log-in has
    // to come first.
    const auto admin = WsClient::Connect({port}, {{"Cookie", cookie}});
    EXPECT_EQ(admin->Ask(set), R"({"set":"OK"})");
    // Read through the C interface, which shows that the change reached the instance and was not
    // just answered with OK.
    EXPECT_EQ(Request(instance_, R"({"get":{"operate":null}})"), R"({"get":{"operate":false}})");
    // The socket that opened before the log-in still has a visitor's access.
    EXPECT_TRUE(json::parse(visitor->Ask(set)).contains("ERROR"));

    // Logging out ends the session for the open socket too.
    EXPECT_EQ(Http({port}, "POST", "/logout", {}, {{"Cookie", cookie}}).status, 200u);
    EXPECT_EQ(json::parse(admin->Ask(R"({"set":{"settings":{"general":{"operate":true}}}})"))["ERROR"]["command"], "set");
    // The socket has fallen back to a visitor's access, and SetUpAccount(true) lets visitors read.
    EXPECT_TRUE(json::parse(admin->Ask(kManagerSubscription)).contains("change"));
}

TEST_F(WebServerTest, VisitorsWithoutAccessGetErrorsOnAnOpenSocket) {
    SetUpAccount(false);
    const uint16_t port = FreePort();
    ASSERT_NE(StartServer(port, 0), kNone);
    const auto client = WsClient::Connect({port});
    // Asking three times on one socket shows that a refusal does not close it.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(json::parse(client->Ask(kManagerSubscription)),
                  (json{{"ERROR", {{"command", "change"}, {"message", "log-in required"}}}}));
    }
    // Text that can not be parsed has no command to name, so the field is there but empty.
    EXPECT_EQ(json::parse(client->Ask("not json"))["ERROR"]["command"], "");
}

TEST_F(WebServerTest, StopClosesEveryConnectionWithinTheTimeout) {
    const uint16_t port = FreePort();
    const TolvixWebserverId id = StartServer(port, 0);
    ASSERT_NE(id, kNone);
    auto subscriber = WsClient::Connect({port});
    ASSERT_TRUE(json::parse(subscriber->Ask(kManagerSubscription)).contains("change"));
    auto silent = WsClient::Connect({port});  // opened, never asks
    RawConnection halfRequest({port});
    // The blank line that ends the headers is left out, so the server is still waiting for the
    // rest of the request when the stop comes.
    halfRequest.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Connected without a single byte sent, a state the server must close as well.
    RawConnection idle({port});

    const auto start = Clock::now();
    api_.Webserver_Stop(id, 1000);
    const auto took = Clock::now() - start;
    // The id is already stopped, so TearDown has no need to stop it again; the server started at
    // the end adds its own id.
    started_.clear();
    // The stop was given 1000 ms; the other 500 are slack for a busy machine.
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(api_.Webserver_Status(id), 0u);

    int code = 0;
    EXPECT_TRUE(subscriber->WaitClosed(2s, &code));
    EXPECT_EQ(code, 1001);  // going away
    EXPECT_TRUE(silent->WaitClosed(2s));
    bool closed = false;
    // The bytes read are ignored, since the server may or may not answer before it closes; only
    // the close counts.
    halfRequest.ReadUntilClosed(2s, &closed);
    EXPECT_TRUE(closed);
    idle.ReadUntilClosed(2s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(CanConnect("127.0.0.1", port));
    // The id is gone: stopping again does nothing, and a new server takes the port.
    api_.Webserver_Stop(id, 1000);
    EXPECT_NE(StartServer(port, 0), kNone);
}

TEST_F(WebServerTest, HttpsServesThePageTheLogInAndTheWebSocket) {
    if (!kEngineHasHttps) {
        GTEST_SKIP() << "this build has no HTTPS";
    }
    UseCertificates();
    SetUpAccount(true);
    const uint16_t port = FreePort();
    ASSERT_EQ(api_.Webserver_Status(StartServer(0, port)), kHttps);
    const HttpReply page = Http({port, true}, "GET", "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("FULL BYPASS"), std::string::npos);

    const HttpReply login =
        Http({port, true}, "POST", "/login", json{{"user", "admin"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200u);
    // Over HTTPS the cookie carries the Secure attribute, which keeps a browser from sending it
    // over plain HTTP.
    EXPECT_NE(login.Header("set-cookie").find("; Secure"), std::string::npos);
    const std::string cookie = login.Header("set-cookie").substr(0, login.Header("set-cookie").find(';'));
    const auto client = WsClient::Connect({port, true}, {{"Cookie", cookie}});
    EXPECT_EQ(client->Ask(R"({"set":{"processorname":"Secure one"}})"), R"({"set":"OK"})");
    EXPECT_EQ(client->Ask(R"({"get":{"processorname":null}})"), R"({"get":{"processorname":"Secure one"}})");
    // Plain HTTP on the HTTPS port gets no page.
    EXPECT_THROW(Http({port}, "GET", "/"), std::runtime_error);
}

TEST_F(WebServerTest, ListensOnTheLoopbackAddressOnly) {
    // Declared outside the try block so that the listener is still there for the connection test
    // below.
    std::unique_ptr<HeldPort> probe;
    try {
        // The bind throws where the system has no such address. The test is skipped then, because
        // a refused connection would prove nothing about the engine.
        probe = std::make_unique<HeldPort>("127.0.0.2");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "127.0.0.2 is not an address of this machine";
    }
    const uint16_t port = FreePort();
    ASSERT_NE(StartServer(port, 0), kNone);
    // The other local address answers on its own port, so it is reachable at all...
    EXPECT_TRUE(CanConnect("127.0.0.2", probe->Port()));
    // ...but not on the engine's.
    EXPECT_FALSE(CanConnect("127.0.0.2", port));
    // Shows that the server was running, so the failure on the other address is not just a server
    // that is down.
    EXPECT_TRUE(CanConnect("127.0.0.1", port));
}

TEST_F(WebServerTest, LimitsKeepGreedyClientsOut) {
    const uint16_t port = FreePort();
    const TolvixWebserverId id = StartServer(port, 0);
    ASSERT_NE(id, kNone);
    // Bodies and headers beyond their caps.
    EXPECT_EQ(Http({port}, "POST", "/login", std::string(17 * 1024, 'x')).status, 413u);
    // One header of 9 KiB is over the header cap, which has its own status, 431, apart from the
    // 413 for bodies.
    EXPECT_EQ(Http({port}, "GET", "/", {}, {{"X-Filler", std::string(9 * 1024, 'y')}}).status, 431u);
    // A WebSocket message beyond its cap closes that socket only.
    {
        const auto greedy = WsClient::Connect({port});
        greedy->Send(std::string(17 * 1024, ' '));
        EXPECT_TRUE(greedy->WaitClosed(2s));
    }

    // Connections beyond the cap are closed at once; the ones held keep their place.
    for (int wait = 0; wait < 100 && OpenConnections(id) != 0; ++wait) {
        // Connections from the steps above may take a moment to go. They would use up places among
        // the 64 below, so this waits up to about two seconds for the count to reach 0.
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(OpenConnections(id), 0);
    std::vector<std::unique_ptr<RawConnection>> held;
    // Takes all 64 places, so the next connection is the first one beyond the cap.
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawConnection>(Endpoint{port}));
    }
    RawConnection extra({port});
    bool closed = false;
    extra.ReadUntilClosed(2s, &closed);
    EXPECT_TRUE(closed);
    // The last connection within the cap must still be served. "Connection: close" makes the
    // server end the stream after its answer, so the read finishes without waiting out its five
    // seconds.
    held.back()->Send("GET /session HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string reply = held.back()->ReadUntilClosed(5s, &closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;

    // Once they go, new clients get in again.
    held.clear();
    unsigned status = 0;
    // The server may need a moment to notice that the held connections are gone. A refused attempt
    // throws, waits 20 ms and tries again, up to 50 times.
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        try {
            status = Http({port}, "GET", "/session").status;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(status, 200u);
}

TEST_F(WebServerTest, AnUpgradeWithoutOneWellFormedKeyIsRefused) {
    const uint16_t port = FreePort();
    ASSERT_NE(StartServer(port, 0), kNone);
    struct Case {
        const char* name;
        std::string keyLines;  // the Sec-WebSocket-Key header lines, CRLF included
        unsigned status;
    };
    const auto key = [](const std::string& value) { return "Sec-WebSocket-Key: " + value + "\r\n"; };
    const std::string good = "dGhlIHNhbXBsZSBub25jZQ==";  // 16 bytes
    // Sixteen bytes make 24 base64 characters, two of them padding. Seventeen bytes also make 24,
    // so length alone does not decide. The 22 other characters carry 132 bits for 128, so the last
    // four must be zero: a final Q (16) has them clear, a final R (17) does not.
    const Case cases[] = {
        {"missing", "", 400},
        {"empty", key(""), 400},
        {"blank", key("   "), 400},
        {"not base64, of the right length", key("!!!!!!!!!!!!!!!!!!!!!!=="), 400},
        {"base64 of 15 bytes", key("AAAAAAAAAAAAAAAAAAAA"), 400},
        {"base64 of 17 bytes, of the right length", key("AAAAAAAAAAAAAAAAAAAAAAA="), 400},
        {"16 bytes without padding", key("dGhlIHNhbXBsZSBub25jZQ"), 400},
        {"16 bytes with spare bits set", key("dGhlIHNhbXBsZSBub25jZR=="), 400},
        {"two keys", key(good) + key(good), 400},
        {"well formed", key(good), 101},
    };
    // Holds the body of the first refusal. The missing key has to stay the first case, as the
    // later ones are compared with its answer.
    std::string refusal;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        RawConnection client({port});
        // Everything but the key is a proper upgrade request, so the status depends on the key
        // lines alone.
        client.Send("GET /wscloud HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Version: 13\r\n" +
                    each.keyLines + "\r\n");
        // The end of the stream ends an open WebSocket too, so every case ends with the server's close.
        client.ShutdownSending();
        bool closed = false;
        // The limit is generous because it is only reached when the server fails to close;
        // otherwise the read ends with the stream.
        const std::string reply = client.ReadUntilClosed(20s, &closed);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(each.status) + " ")) << reply;
        if (each.status == 400) {
            // Every refusal is the same answer, the missing key's.
            const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
            if (refusal.empty()) {
                refusal = body;
            }
            EXPECT_EQ(body, refusal);
        }
    }
}

TEST_F(WebServerTest, HealthCombinesTheServerStateAndTheHostsJson) {
    const uint16_t port = FreePort();
    const TolvixWebserverId id = StartServer(port, 0);
    ASSERT_NE(id, kNone);
    // Fetches the health anew on each call and frees the engine's text once it is parsed, so the
    // value returned does not depend on it.
    const auto health = [&] {
        char* text = api_.Webserver_GetAppHealth(id);
        EXPECT_NE(text, nullptr);
        // A missing text is parsed as JSON null, which then fails the comparisons instead of
        // passing a null pointer to the parser.
        const json value = json::parse(text != nullptr ? text : "null");
        api_.Webserver_FreeString(text);
        return value;
    };
    EXPECT_EQ(health(), (json{{"http", true}, {"https", false}, {"connections", 0}, {"websockets", 0}, {"app", nullptr}}));
    api_.Webserver_SetAppHealth(id, R"({"driver":"ok","devices":2})");
    const auto client = WsClient::Connect({port});
    // Waiting for an answer makes sure that the upgrade is complete before the counts are read.
    ASSERT_TRUE(json::parse(client->Ask(kManagerSubscription)).contains("change"));
    const json withSocket = health();
    EXPECT_EQ(withSocket["websockets"], 1);
    // The WebSocket is also a connection, so one client counts once in each number.
    EXPECT_EQ(withSocket["connections"], 1);
    EXPECT_EQ(withSocket["app"], (json{{"driver", "ok"}, {"devices", 2}}));
    // Text that is not JSON is not refused; it appears in the health as a plain string, where the
    // JSON above became an object.
    api_.Webserver_SetAppHealth(id, "degraded");
    EXPECT_EQ(health()["app"], "degraded");
    // The HTTP route gives the same value from the host as the C interface does.
    EXPECT_EQ(json::parse(Http({port}, "GET", "/health").body)["app"], "degraded");
}

}  // namespace
}  // namespace vdm::refengine::test
