// The manager's server on a real loopback listener, with the real device manager over a registry
// of the test's own, and stand-in engines behind the devices' ports.
#include "vdm/server/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "platform/registry/registry.h"
#include "tests/support/stderr_to_file.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/unique_name.h"
#include "tests/support/wait_until.h"
#include "tests/vdm/server/echo_server.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/device_driver.h"
#include "vdm/devices/driver_device_manager.h"

namespace vdm::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using platform::RegistryHive;
using platform::RegistryKey;
using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One client connection to the manager, kept open between requests.
class Client {
public:
    // Connecting blocks, and throws on failure, which ends the test with an error.
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    // Sends one request and waits for its whole answer, so the requests of one client go strictly
    // one after the other over the same connection.
    Response Send(http::verb method, const std::string& target, const Headers& headers = {}, std::string body = {}) {
        http::request<http::string_body> request(method, target, 11);
        // Names the manager's address as the client sees it, the value that the proxy test expects
        // in X-Forwarded-Host.
        request.set(http::field::host, "127.0.0.1:" + std::to_string(socket_.remote_endpoint().port()));
        // insert keeps a repeated name as a further field, where set would replace the one before
        // it.
        for (const auto& [name, value] : headers) request.insert(name, value);
        request.body() = std::move(body);
        // Only a request with a body gets a Content-Length; without one no length is sent, also
        // for POST.
        if (!request.body().empty()) request.prepare_payload();
        http::write(socket_, request);
        http::response_parser<http::string_body> parser;
        // An answer to HEAD may state a length but carries no body. Without this the parser would
        // wait for bytes that never come.
        if (method == http::verb::head) parser.skip(true);
        http::read(socket_, buffer_, parser);
        return parser.release();
    }

    // Whether the server closed the connection (the next read ends).
    bool ClosedByServer() {
        // Blocks until the server closes the connection or sends something. A reset counts as
        // closed just as an orderly end does, while a byte that arrives gives false.
        beast::error_code error;
        char byte = 0;
        socket_.read_some(asio::buffer(&byte, 1), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

private:
    // Declared before the socket, which works on it and so has to be destroyed first.
    asio::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

// Reads the echo server's description of the request as it arrived at the engine, which is how the
// tests see what the proxy has sent.
nlohmann::json Seen(const Response& response) { return nlohmann::json::parse(response.body()); }

// The values the engine got for a header, in order.
std::vector<std::string> SeenHeader(const nlohmann::json& seen, const std::string& name) {
    // Names are compared without regard to case. A header sent twice gives two values and one that
    // never arrived gives none, so a comparison with a one-element vector also proves that it came
    // exactly once.
    std::vector<std::string> values;
    for (const auto& header : seen["headers"]) {
        std::string headerName = header[0];
        if (beast::iequals(headerName, name)) values.push_back(header[1]);
    }
    return values;
}

std::string Text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr const char* kEchoId = "ROOT#MEDIA#0001";
// The same id as a URL path. Each # has to be written %23, or the rest would count as a fragment.
constexpr const char* kEchoPath = "/dev/ROOT%23MEDIA%230001";
constexpr const char* kWsId = "ROOT#MEDIA#0002";

// SetUp opens the listener, writes seven devices under a product name of the test's own and waits
// until the device manager knows them. A test then changes settings_ as it needs and calls Start,
// which hands the listener to the server. Nothing is served before that call.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opened before the devices are written, because device 0005 is given the manager's own
        // port.
        auto listener = OpenLoopbackListener();
        ASSERT_TRUE(listener) << listener.error();
        port_ = listener->Port();
        EXPECT_EQ(listener->Address(), "127.0.0.1:" + std::to_string(port_));
        listener_.emplace(std::move(*listener));

        const RegistryKey hklm = RegistryKey::Root(RegistryHive::localMachine);
        ASSERT_EQ(hklm.Create(devices::InstancesKeyPath(product_), platform::kKeyAllAccess, instances_),
                  platform::kErrorSuccess);
        // Devices 0001 and 0007 share one engine and 0002 has another. The ports of 0003 to 0006
        // lead to no engine: none at all, one out of range, the manager's own, and one that
        // nothing listens on.
        AddDevice(kEchoId, "Echo", echo_.Port());
        AddDevice(kWsId, "WebSocket", webSocketEcho_.Port());
        AddDevice("ROOT#MEDIA#0003", "No port", 0);
        // 70000 is above the highest port, 65535. Cut to 16 bits it would become 4464, so the 404
        // expected for this device shows that the number is not simply cut.
        AddDevice("ROOT#MEDIA#0004", "Too high", 70000);
        AddDevice("ROOT#MEDIA#0005", "Manager", port_);
        AddDevice("ROOT#MEDIA#0006", "Dead", stand_in::UnusedPort());
        // A name that is markup, as the theme below is, to show how text from outside is written
        // into the page.
        AddDevice("ROOT#MEDIA#0007", "</script><script>alert(1)", echo_.Port());
        devices::DeviceManagerOptions options;
        options.executableFolder = toolFolder_.Path();
        options.elevated = true;
        devices_ = std::make_unique<devices::DriverDeviceManager>(product_, nullptr, options);
        // Until the manager has all seven devices, a request for one of them could be answered as
        // if it did not exist.
        ASSERT_TRUE(test::WaitUntil([&] { return devices_->GetDevicesCount() == 7; }, std::chrono::seconds(20)));

        settings_.product.Title = "TOLVIX QUORVANE.CL (Driver Mode) - Administrator";
        settings_.elevated = true;
        settings_.theme = "</script><script>alert(1)";
        settings_.refreshRate = 250;
        settings_.processes = {{"tolvix.quorvane.cl", "3.1"}, {"Alpha", "1.0"}};
        // "TOLVIX " stands twice in the second name. Both are removed and the space before the
        // second stays, so the page shows "Stream " with a space at its end.
        settings_.plugins = {{"TOLVIX Watermark", "2.0"}, {"TOLVIX Stream TOLVIX ", "1.5"}};
    }

    void TearDown() override {
        // The server goes first, as it was started with a reference to the device manager. The key
        // handle is closed before the tree it points into is deleted, and failures of this
        // clean-up are ignored so that they do not fail a test that has passed.
        server_.reset();
        devices_.reset();
        instances_.Close().ignore();
        RegistryKey::Root(RegistryHive::localMachine).DeleteTree("SOFTWARE\\TOLVIX\\" + product_ + ".drv").ignore();
    }

    void AddDevice(const std::string& id, const std::string& name, std::uint32_t port) {
        devices::Device device;
        device.UUID = id;
        device.Name = name;
        device.HttpPort = port;
        // A failed ASSERT leaves only AddDevice and not SetUp, which goes on and then stops at its
        // wait for seven devices.
        ASSERT_TRUE(winregistry::Save(instances_, id, device));
    }

    // Can be called once per test, because it moves the listener away. Changes to settings_ have
    // to be made before it.
    void Start() {
        auto server = RunServer(std::move(*listener_), *devices_, settings_);
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
    }

    // Declared first and so destroyed last, as the members below may still use what lies under it
    // while they go.
    test::TemporarySystemRoot root_;
    test::TemporaryFolder toolFolder_{"vdm-tool"};
    std::string product_ = "VDMTEST" + test::UniqueName();
    RegistryKey instances_;
    stand_in::EchoServer echo_;
    stand_in::EchoServer webSocketEcho_;
    std::uint16_t port_ = 0;
    std::optional<Listener> listener_;
    std::unique_ptr<devices::DriverDeviceManager> devices_;
    ServerSettings settings_;
    std::unique_ptr<ServerHandler> server_;
};

TEST_F(ServerTest, PageShowsTheProductDataEscapedForEachPlace) {
    // The script holds the very text that would end its own element, so it has to be changed on
    // the way into the page.
    settings_.pageStartScript = "window.started = '</script>';";
    Start();
    Client client(port_);
    const Response page = client.Send(http::verb::get, "/");
    ASSERT_EQ(page.result_int(), 200);
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    const std::string& html = page.body();
    EXPECT_EQ(html.find("<script><script>alert(1)"), std::string::npos) << html;
    EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
    // The start script comes first in the head, unable to close its element.
    const std::size_t head = html.find("<head>");
    ASSERT_NE(head, std::string::npos);
    // The 58 characters are the whole expected text: 44 to the end of the script's code, 9 for the
    // closing tag and 5 for the line break and the start of the next element. Comparing from
    // <head> on shows that nothing stands before the script.
    EXPECT_EQ(html.substr(head, 58), "<head><script>window.started = '<\\/script>';</script>\n<met");
    for (const std::string expected : {
             "<title>TOLVIX QUORVANE.CL (Driver Mode) - Administrator</title>",
             "<div class=\"qz-about-title\">TOLVIX QUORVANE.CL (Driver Mode)<br>Administrator</div>",
             "VDM.style.applyStored(\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\", 250);",
             "portBase: 42000,",
             "isElevated: true,",
             "vuInOut: {\"Channels\":\"\",\"Min\":-60,\"Max\":0,\"StepMinor\":15,\"StepMajor\":30,\"InValueWarnth\":-12},",
             "<span class=\"qz-logo-text\">QUORVANE.CL VDM</span>",
             "<div class=\"qz-about-version\">version 2.0.0</div>",
             "<li><span class=\"qz-about-name\">ALPHA</span> <span class=\"qz-about-item-version\">version 1.0</span></li>"
             "<li><span class=\"qz-about-name\">TOLVIX.QUORVANE.CL</span>",
             "<h3 class=\"qz-about-heading\">Options</h3>",
             "<li><span class=\"qz-about-name\">Stream </span> <span class=\"qz-about-item-version\">version 1.5</span></li>"
             "<li><span class=\"qz-about-name\">Watermark</span>",
             "<script src=\"/js/baseelevated.js\"></script>",
             "<span id=\"qz-service-text\">Service Stopped</span>",
         }) {
        EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n" << html;
    }
    // Only the mode's own scripts are loaded.
    EXPECT_EQ(html.find("basenonelevated.js"), std::string::npos);
    // The static files the page names are served, whole for GET, headers only for HEAD: its own
    // and the third-party ones built in from npm.
    const Response script = client.Send(http::verb::get, "/js/base.js");
    ASSERT_EQ(script.result_int(), 200);
    EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_NE(script.body().find("go_getAllDevices"), std::string::npos);
    const Response headers = client.Send(http::verb::head, "/js/base.js");
    EXPECT_EQ(headers.result_int(), 200);
    EXPECT_EQ(headers[http::field::content_length], std::to_string(script.body().size()));
    EXPECT_EQ(headers[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_TRUE(headers.body().empty());
    EXPECT_EQ(client.Send(http::verb::get, "/css/base.css")[http::field::content_type], "text/css; charset=utf-8");
    // Each library has to be served and also be named in the page, in quotes, so a path that is
    // changed in only one of the two places fails here.
    for (const std::string library : {"/lib/jquery/jquery.min.js", "/lib/jquery-ui/jquery-ui.min.js",
                                      "/lib/jquery-ui-touch-punch/jquery.ui.touch-punch.min.js",
                                      "/lib/jquery-color/jquery.color.min.js", "/lib/jquery-ui/jquery-ui.min.css"}) {
        const Response file = client.Send(http::verb::get, library);
        EXPECT_EQ(file.result_int(), 200) << library;
        EXPECT_FALSE(file.body().empty()) << library;
        EXPECT_NE(html.find("\"" + library + "\""), std::string::npos) << library << " is named by the page";
    }
}

TEST_F(ServerTest, RoutesRedirectsAndUnknownPaths) {
    Start();
    // An empty location stands for no redirect: Beast gives empty text for a field that the answer
    // does not have.
    struct Case {
        http::verb method;
        std::string target;
        unsigned status;
        std::string location;
        std::string body;
    };
    const std::string echo = kEchoPath;
    // All cases use this one connection, so neither a redirect nor a 404 may close it.
    Client client(port_);
    // GET is redirected with 301, POST and DELETE with 307, which makes the client repeat the same
    // method and body at the new place; the query goes along unchanged. The names below "/static/"
    // and "/templates/" are those of the built-in files and not paths a client can ask for.
    // "/_bridge" is an unknown path like any other here, as these settings have no bridge.
    for (const Case& one : {
             Case{http::verb::get, "/index.html", 301, "/", ""},
             Case{http::verb::get, "/index.html?a=1&b", 301, "/?a=1&b", ""},
             Case{http::verb::get, echo, 301, echo + "/", ""},
             Case{http::verb::get, echo + "?x=1", 301, echo + "/?x=1", ""},
             Case{http::verb::post, echo + "?x=1", 307, echo + "/?x=1", ""},
             Case{http::verb::delete_, echo, 307, echo + "/", ""},
             Case{http::verb::get, "/nothing", 404, "", "404 page not found"},
             Case{http::verb::post, "/", 404, "", "404 page not found"},
             Case{http::verb::head, "/", 404, "", ""},
             Case{http::verb::post, "/js/base.js", 404, "", "404 page not found"},
             Case{http::verb::get, "/dev/", 404, "", "404 page not found"},
             Case{http::verb::get, "/dev//x", 404, "", "404 page not found"},
             Case{http::verb::get, "/static/js/base.js", 404, "", "404 page not found"},
             Case{http::verb::get, "/templates/index.html", 404, "", "404 page not found"},
             Case{http::verb::get, "/_bridge", 404, "", "404 page not found"},
         }) {
        SCOPED_TRACE(std::string(http::to_string(one.method)) + " " + one.target);
        const Response response = client.Send(one.method, one.target);
        EXPECT_EQ(response.result_int(), one.status);
        EXPECT_EQ(response[http::field::location], one.location);
        if (one.status == 404) {
            EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
        }
        if (one.method != http::verb::head) {
            EXPECT_EQ(response.body(), one.body);
        }
    }
}

TEST_F(ServerTest, DevicesWithoutAUsableEngineGive404JsonOr502) {
    Start();
    Client client(port_);
    // An unknown id, then the devices with port 0, with port 70000 and with the manager's own
    // port. A request passed on to the last would come back to this server, so it is answered like
    // a device without an engine.
    for (const std::string id : {"NOSUCH", "ROOT%23MEDIA%230003", "ROOT%23MEDIA%230004", "ROOT%23MEDIA%230005"}) {
        SCOPED_TRACE(id);
        const Response response = client.Send(http::verb::get, "/dev/" + id + "/status?x=1");
        EXPECT_EQ(response.result_int(), 404);
        EXPECT_EQ(response[http::field::content_type], "application/json; charset=utf-8");
        EXPECT_EQ(response.body(), R"({"code":"PAGE_NOT_FOUND","message":"404 page not found"})");
    }
    // The port of device 0006 is a possible one, so the failure is that of the connection to the
    // engine: 502 and no body, instead of the 404 with JSON.
    const Response dead = client.Send(http::verb::get, "/dev/ROOT%23MEDIA%230006/");
    EXPECT_EQ(dead.result_int(), 502);
    EXPECT_TRUE(dead.body().empty());
    // The connection still serves after both.
    EXPECT_EQ(client.Send(http::verb::get, "/index.html").result_int(), 301);
}

TEST_F(ServerTest, ProxySetsTheForwardingHeadersItself) {
    Start();
    const std::string manager = "127.0.0.1:" + std::to_string(port_);
    // inbound is what the client sends, and proto and prefix are what the engine has to receive
    // for it.
    struct Case {
        std::string name;
        Headers inbound;
        std::string proto;
        std::string prefix;
    };
    // The client's address and host are never taken from its own headers. Only two things are: the
    // protocol, where the first entry of "https, http" counts and Forwarded is used when
    // X-Forwarded-Proto is missing, and the prefix, where "/outer/" is put before the device's
    // path with a single slash, giving "/outer/dev/ROOT#MEDIA#0001".
    for (const Case& one : {
             Case{"none inbound", {}, "http", "/dev/ROOT#MEDIA#0001"},
             Case{"inbound X-Forwarded-*",
                  {{"X-Forwarded-For", "6.6.6.6"},
                   {"X-Forwarded-Host", "evil.example"},
                   {"X-Forwarded-Proto", "https, http"},
                   {"Forwarded", "for=6.6.6.6;host=evil.example"},
                   {"X-Forwarded-Prefix", "/outer/"}},
                  "https",
                  "/outer/dev/ROOT#MEDIA#0001"},
             Case{"inbound Forwarded proto", {{"Forwarded", "proto=wss"}}, "wss", "/dev/ROOT#MEDIA#0001"},
         }) {
        SCOPED_TRACE(one.name);
        Client client(port_);
        Headers inbound = one.inbound;
        // Naming X-Hop in Connection makes it a header for this one hop, as Keep-Alive is by
        // itself. Neither may reach the engine, while X-Custom, which is not named, has to.
        inbound.emplace_back("Connection", "keep-alive, X-Hop");
        inbound.emplace_back("X-Hop", "dropped");
        inbound.emplace_back("Keep-Alive", "timeout=5");
        inbound.emplace_back("X-Custom", "kept");
        const Response response = client.Send(http::verb::post, std::string(kEchoPath) + "/api/state?a=1&b=%20", inbound, "{}");
        ASSERT_EQ(response.result_int(), 200) << response.body();
        EXPECT_EQ(response["X-Engine"], "echo");
        // Added by the proxy, as the echo server does not send it. A sandbox without
        // allow-same-origin gives the engine's page an origin of its own, so its scripts do not
        // count as part of the manager's pages.
        EXPECT_EQ(response["Content-Security-Policy"], "sandbox allow-scripts allow-forms allow-popups");
        const nlohmann::json seen = Seen(response);
        EXPECT_EQ(seen["method"], "POST");
        // The engine sees the path without "/dev/" and the device's id, and the query exactly as
        // the client wrote it.
        EXPECT_EQ(seen["target"], "/api/state?a=1&b=%20");
        EXPECT_EQ(seen["body"], "{}");
        using V = std::vector<std::string>;
        // Host becomes the engine's own address. The one the client used goes on in
        // X-Forwarded-Host and Forwarded.
        EXPECT_EQ(SeenHeader(seen, "Host"), V{"127.0.0.1:" + std::to_string(echo_.Port())});
        EXPECT_EQ(SeenHeader(seen, "X-Forwarded-For"), V{"127.0.0.1"});
        EXPECT_EQ(SeenHeader(seen, "X-Forwarded-Host"), V{manager});
        EXPECT_EQ(SeenHeader(seen, "X-Forwarded-Proto"), V{one.proto});
        EXPECT_EQ(SeenHeader(seen, "Forwarded"), V{"host=\"" + manager + "\";proto=" + one.proto});
        EXPECT_EQ(SeenHeader(seen, "X-Forwarded-Prefix"), V{one.prefix});
        EXPECT_EQ(SeenHeader(seen, "X-Custom"), V{"kept"});
        EXPECT_EQ(SeenHeader(seen, "X-Hop"), V{});
        EXPECT_EQ(SeenHeader(seen, "Keep-Alive"), V{});
        // The client's connection is kept for the next request.
        EXPECT_EQ(client.Send(http::verb::get, std::string(kEchoPath) + "/").result_int(), 200);
    }
}

TEST_F(ServerTest, ProxyEncodesThePathAgainFromItsDecodedForm) {
    Start();
    Client client(port_);
    struct Case {
        std::string inbound;
        std::string seen;
    };
    // Escapes that are not needed disappear, so "/%61%62c" arrives as "/abc". Those that matter
    // are written again: %0D%0A must not become a line break in the request line, nor %3F and %23
    // the start of a query or fragment. The query is passed on without being decoded, and
    // "/a/../b" is not shortened.
    for (const Case& one : {
             Case{"/", "/"},
             Case{"/a%20b%0D%0AX-Injected:%201", "/a%20b%0D%0AX-Injected:%201"},
             Case{"/q%3Fnot-query%23frag%25/x", "/q%3Fnot-query%23frag%25/x"},
             Case{"/%E2%82%AC%22%27%3C", "/%E2%82%AC%22%27%3C"},
             Case{"/%61%62c?z=%0D%0A", "/abc?z=%0D%0A"},
             Case{"/a/../b", "/a/../b"},
         }) {
        SCOPED_TRACE(one.inbound);
        const Response response = client.Send(http::verb::get, std::string(kEchoPath) + one.inbound);
        ASSERT_EQ(response.result_int(), 200);
        EXPECT_EQ(Seen(response)["target"], one.seen);
    }
    // The device name that was written into the page is just a device.
    EXPECT_EQ(client.Send(http::verb::get, "/dev/ROOT%23MEDIA%230007/x").result_int(), 200);
    // %ZZ is no valid escape, so the path has no decoded form and the request is refused with 400.
    EXPECT_EQ(client.Send(http::verb::get, "/dev/ROOT%ZZ/x").result_int(), 400);
}

TEST_F(ServerTest, ProxyStreamsChunkedAndCloseDelimitedAnswers) {
    Start();
    Client client(port_);
    const Response chunked = client.Send(http::verb::get, std::string(kEchoPath) + "/chunked");
    EXPECT_EQ(chunked.result_int(), 200);
    // The parser has already joined the pieces into one body. This flag shows that they also came
    // to the client in chunks and were not sent on with a length.
    EXPECT_TRUE(chunked.chunked());
    EXPECT_EQ(chunked.body(), "first second third");
    // The engine marks the end of this body only by closing. The proxy passes that on in the same
    // way, announcing the close and then closing the client's connection.
    const Response delimited = client.Send(http::verb::get, std::string(kEchoPath) + "/close");
    EXPECT_EQ(delimited.result_int(), 200);
    EXPECT_EQ(delimited.body(), "until the end");
    EXPECT_EQ(delimited[http::field::connection], "close");
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(ServerTest, ProxyKeepsTheEngineConnectionWhileTheAnswersAllowIt) {
    Start();
    // Each step's engine connection ("X-Connection") against the step before it, on one client
    // connection. Devices 0001 and 0007 share one engine.
    enum class On { first, same, fresh };
    // on compares the step's engine connection with that of the step just before it; first has
    // nothing to compare with.
    struct Step {
        http::verb method;
        std::string target;
        On on;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::string one = kEchoPath;
    const std::string seven = "/dev/ROOT%23MEDIA%230007";
    using enum http::verb;
    // A client connection keeps one engine connection at a time, so going from device 0001 to 0007
    // and back takes three, although both have the same engine. A POST opens a new one even when
    // one is kept, because a request that is not idempotent cannot simply be sent again if the
    // kept connection proves dead. Its own connection is then the kept one, which the GET after
    // the two POSTs shows with On::same.
    for (const Case& sequence : {
             Case{"idempotent requests share one connection",
                  {{get, one + "/a", On::first},
                   {get, one + "/b", On::same},
                   {put, one + "/c", On::same},
                   {delete_, one + "/d", On::same},
                   {options, one + "/e", On::same},
                   {get, one + "/chunked", On::same},
                   {get, one + "/f", On::same}}},
             Case{"another device gets another connection",
                  {{get, one + "/a", On::first},
                   {get, seven + "/a", On::fresh},
                   {get, one + "/b", On::fresh},
                   {get, one + "/c", On::same}}},
             Case{"a POST never goes on a kept connection",
                  {{get, one + "/a", On::first},
                   {post, one + "/b", On::fresh},
                   {post, one + "/c", On::fresh},
                   {get, one + "/d", On::same}}},
             Case{"the engine said it closes",
                  {{get, one + "/last", On::first}, {get, one + "/a", On::fresh}, {get, one + "/b", On::same}}},
             Case{"the engine closed without saying so: sent again once",
                  {{get, one + "/drop", On::first},
                   {get, one + "/a", On::fresh},
                   {get, one + "/drop", On::same},
                   {delete_, one + "/b", On::fresh},
                   {put, one + "/drop", On::same},
                   {post, one + "/c", On::fresh},
                   {get, one + "/d", On::same}}},
         }) {
        SCOPED_TRACE(sequence.name);
        // A new client for each case, so that no engine connection is carried over from the case
        // before.
        Client client(port_);
        std::string previous;
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE(std::string(http::to_string(step.method)) + " " + step.target);
            const std::string body = step.method == put || step.method == post ? "{}" : "";
            const Response response = client.Send(step.method, step.target, {}, body);
            // Also holds for the step after "/drop", whose kept connection the engine has already
            // closed: the request is answered on another one, and the client does not notice.
            ASSERT_EQ(response.result_int(), 200) << response.body();
            const std::string connection(response["X-Connection"]);
            ASSERT_FALSE(connection.empty());
            if (step.on == On::same) {
                EXPECT_EQ(connection, previous);
            } else if (step.on == On::fresh) {
                EXPECT_NE(connection, previous);
            }
            // No step tells the client to close, not even when the engine has closed its side: the
            // two connections end independently of each other.
            EXPECT_EQ(response[http::field::connection], "");
            previous = connection;
        }
    }
    // The engine never saw a connection header: the hop-by-hop rules hold for kept connections.
    Client client(port_);
    const Response response = client.Send(http::verb::get, one + "/x", {{"Connection", "close"}});
    EXPECT_EQ(SeenHeader(Seen(response), "Connection"), std::vector<std::string>{});
}

TEST_F(ServerTest, KeptEngineConnectionsCloseWithTheirClientTheDeviceAndTheServer) {
    Start();
    // Polls the count, since the engine notices a closed connection only a moment later.
    const auto engineConnections = [&](int count) {
        return test::WaitUntil([&] { return echo_.OpenConnections() == count; }, std::chrono::seconds(20));
    };
    {
        Client client(port_);
        EXPECT_EQ(client.Send(http::verb::get, std::string(kEchoPath) + "/").result_int(), 200);
        // Read without waiting: the answer is here, so the connection has been counted, and it
        // must still be open because it is kept for the next request.
        EXPECT_EQ(echo_.OpenConnections(), 1);
    }
    EXPECT_TRUE(engineConnections(0)) << "left open after its client closed";

    Client moving(port_);
    EXPECT_EQ(moving.Send(http::verb::get, std::string(kEchoPath) + "/").result_int(), 200);
    // Device 0002 is on the other echo server, so the connection kept to echo_ has to be given up
    // and its count falls to 0.
    EXPECT_EQ(moving.Send(http::verb::get, "/dev/ROOT%23MEDIA%230002/").result_int(), 200);
    EXPECT_TRUE(engineConnections(0)) << "left open after the client went to another device";
    EXPECT_EQ(moving.Send(http::verb::get, std::string(kEchoPath) + "/").result_int(), 200);

    Client other(port_);
    EXPECT_EQ(other.Send(http::verb::get, "/dev/ROOT%23MEDIA%230007/").result_int(), 200);
    // One connection is kept for moving, which has gone back to device 0001, and one for other on
    // device 0007, both on the same engine.
    EXPECT_TRUE(engineConnections(2));
    // Has to end both sides, the clients' connections and those kept to the engines.
    server_->Close();
    EXPECT_TRUE(moving.ClosedByServer());
    EXPECT_TRUE(other.ClosedByServer());
    EXPECT_TRUE(engineConnections(0)) << "left open after the server closed";
}

TEST_F(ServerTest, HeaderBlocksOverOneMebibyteAreRefused) {
    Start();
    // Header lines of 60000 bytes each: 16 of them fit in the block, 18 do not.
    const auto lines = [](int count) {
        Headers headers;
        for (int i = 0; i < count; ++i) headers.emplace_back("X-Big-" + std::to_string(i), std::string(60000, 'a'));
        return headers;
    };
    Client fits(port_);
    // 16 lines make 960000 bytes, below the 1048576 of one mebibyte, and 18 make 1080000, above
    // it. The few other header bytes do not change that.
    EXPECT_EQ(fits.Send(http::verb::get, "/index.html", lines(16)).result_int(), 301);
    Client over(port_);
    EXPECT_EQ(over.Send(http::verb::get, "/index.html", lines(18)).result_int(), 431);
}

// A WebSocket through the proxy, for the manager's own pages only.
class ProxiedWebSocket {
public:
    // Connects and makes the handshake at once. A refused handshake is kept in error_ and
    // response_ instead of being thrown, so that a test can look at the status, while a connection
    // that fails throws.
    ProxiedWebSocket(std::uint16_t port, const std::string& origin) : ws_(io_) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        // Runs on the upgrade request before it is sent. With an empty origin no Origin header
        // goes out, as from a client that is not a browser.
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            if (!origin.empty()) request.set(http::field::origin, origin);
        }));
        ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/dev/ROOT%23MEDIA%230002/wscloud", error_);
    }

    const beast::error_code& HandshakeError() const { return error_; }
    unsigned Status() const { return response_.result_int(); }

    std::string Exchange(const std::string& text) {
        // Sends one message and waits for the next one to arrive. Either call throws if the
        // connection has ended, which fails the test.
        ws_.write(asio::buffer(text));
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    // Waits for a message and returns the error that ended the wait, which is how a test sees that
    // the server has dropped the connection.
    beast::error_code ReadError() {
        beast::flat_buffer buffer;
        beast::error_code error;
        ws_.read(buffer, error);
        return error;
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    websocket::response_type response_;
    beast::error_code error_;
};

TEST_F(ServerTest, WebSocketsFromOtherOriginsAreRefused) {
    Start();
    // A browser sends the origin of the page that opens the socket, and a page cannot change it.
    // One that is not the manager's own address, port included, is refused with 403, so pages from
    // elsewhere do not reach a device through the proxy.
    ProxiedWebSocket foreign(port_, "http://evil.example");
    EXPECT_TRUE(foreign.HandshakeError());
    EXPECT_EQ(foreign.Status(), 403);
    ProxiedWebSocket own(port_, "http://127.0.0.1:" + std::to_string(port_));
    ASSERT_FALSE(own.HandshakeError()) << own.HandshakeError().message();
    EXPECT_EQ(own.Exchange("own"), "own");
}

TEST_F(ServerTest, ProxiedWebSocketOutlivesTheRequestLimits) {
    Start();
    // Without an Origin header the handshake is accepted, so the test needs none.
    ProxiedWebSocket ws(port_, "");
    ASSERT_FALSE(ws.HandshakeError()) << ws.HandshakeError().message();
    EXPECT_EQ(ws.Exchange("first"), "first");
    // A silence of 11 seconds, longer than the limits for reading and writing a request. Those
    // must no longer apply once the connection has become a WebSocket.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(ws.Exchange("after the read and write limits"), "after the read and write limits");
}

TEST_F(ServerTest, CloseDropsOpenConnectionsAndProxiedWebSockets) {
    Start();
    ProxiedWebSocket ws(port_, "");
    ASSERT_FALSE(ws.HandshakeError()) << ws.HandshakeError().message();
    EXPECT_EQ(ws.Exchange("open"), "open");
    // A connection between two requests, kept open with nothing in progress. Close has to end it
    // just like the WebSocket that is in use.
    Client idle(port_);
    EXPECT_EQ(idle.Send(http::verb::get, "/index.html").result_int(), 301);
    server_->Close();
    EXPECT_TRUE(ws.ReadError());
    EXPECT_TRUE(idle.ClosedByServer());
    server_->Close();  // a second close does nothing
}

TEST_F(ServerTest, BridgeTakesOverItsConnectionsWithTheRequest) {
    // The mutex guards all fields, as the bridge is called from the server while the test waits on
    // its own thread. The socket is optional because it cannot exist before a connection does, and
    // its presence is the sign that the request has arrived.
    struct TakenOver {
        std::mutex mutex;
        std::optional<tcp::socket> socket;
        std::string target;
        std::string header;
    };
    // Shared with the callback, which stays in settings_ after this function has returned.
    auto taken = std::make_shared<TakenOver>();
    // The socket comes by value: from here on the connection belongs to the bridge, together with
    // the request already read from it.
    settings_.bridge = [taken](tcp::socket socket, http::request<http::string_body> request) {
        const std::lock_guard lock(taken->mutex);
        taken->socket.emplace(std::move(socket));
        taken->target = request.target();
        taken->header = request["X-Token"];
    };
    Start();
    // The connection goes to the bridge whatever the query; the server itself answers nothing, so
    // the first bytes the client reads are the bridge's.
    http::request<http::string_body> request(http::verb::get, "/_bridge?token=abc", 11);
    request.set("X-Token", "t");
    // A bare socket instead of Client, whose Send would wait for an HTTP answer.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    http::write(socket, request);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::lock_guard lock(taken->mutex);
            return taken->socket.has_value();
        },
        std::chrono::seconds(20)));
    std::lock_guard lock(taken->mutex);
    EXPECT_EQ(taken->target, "/_bridge?token=abc");
    EXPECT_EQ(taken->header, "t");
    asio::write(*taken->socket, asio::buffer(std::string("from the bridge")));
    // 15 is the length of "from the bridge"; the read returns once all of it has arrived.
    std::string received(15, '\0');
    asio::read(socket, asio::buffer(received));
    EXPECT_EQ(received, "from the bridge");
    taken->socket.reset();  // before the server's io_context goes
}

// A table of the test's own instead of the built-in one.
const unsigned char kFailingPage[] = "<p>{{.Missing}}</p>";
// Listed below with a length of 1, without the zero that ends the literal. The two pages use
// sizeof minus 1 for the same reason.
const unsigned char kScript[] = "x";
const unsigned char kHidden[] = "<p>hidden</p>";

TEST_F(ServerTest, FailingHandlerAnswers500AndTheServerGoesOn) {
    // Static files are served under their path without "static/", so the script is found at
    // "/a.js". The HTML file among them is not served and gives 404.
    const std::vector<ginutils::EmbeddedFile> files = {
        {"templates/index.html", kFailingPage, sizeof kFailingPage - 1},
        {"static/a.js", kScript, 1},
        {"static/hidden.html", kHidden, sizeof kHidden - 1},
    };
    settings_.files = files;
    Start();
    const test::TemporaryFolder folder("vdm-stderr");
    Client client(port_);
    {
        // Redirects stderr for this block only, so the redirection has ended when the file is
        // read.
        const test::StderrToFile redirect(folder.Path() / "stderr.txt");
        const Response failed = client.Send(http::verb::get, "/");
        // The template asks for a field that the page data does not have, which shows only when
        // the page is made. The client gets a bare 500, and the reason goes to stderr alone.
        EXPECT_EQ(failed.result_int(), 500);
        EXPECT_TRUE(failed.body().empty());
    }
    EXPECT_NE(Text(folder.Path() / "stderr.txt").find("no field .Missing"), std::string::npos);
    // Sent on the same connection, so the failed page has not cost the client its connection
    // either.
    EXPECT_EQ(client.Send(http::verb::get, "/a.js").body(), "x");
    EXPECT_EQ(client.Send(http::verb::get, "/hidden.html").result_int(), 404);
}

TEST_F(ServerTest, DamagedFilesOrTemplatesStopTheStart) {
    const unsigned char kUnclosed[] = "\n{{if .IsElevated}}";
    struct Case {
        std::vector<ginutils::EmbeddedFile> files;
        std::string error;
    };
    // Each case fails another check of the start: a path with "..", a template that cannot be
    // parsed, and a table without the page itself. Only the beginning of the message is compared,
    // so it may go on with more detail.
    for (const Case& one : {
             Case{{{"static/../x.js", kScript, 1}}, "the built-in files are damaged: built-in file 0 has a bad path"},
             Case{{{"templates/index.html", kUnclosed, sizeof kUnclosed - 1}},
                  "the page templates are damaged: templates/index.html:2: {{if}} without {{end}}"},
             Case{{{"static/a.js", kScript, 1}}, "the page templates have no index.html"},
         }) {
        // Each case needs a listener of its own, as RunServer is given it by move.
        auto listener = OpenLoopbackListener();
        ASSERT_TRUE(listener);
        ServerSettings settings;
        settings.files = one.files;
        const auto server = RunServer(std::move(*listener), *devices_, settings);
        // The server must not start at all: such files are reported to the caller here and not at
        // the first request.
        ASSERT_FALSE(server);
        EXPECT_TRUE(server.error().starts_with(one.error)) << server.error();
    }
}

}  // namespace
}  // namespace vdm::server
