// A page on browser mode's bridge, for the browser test: serves "/" (the bridge's page-start
// script, then a page body that records pushes and calls a function at once) and "/_bridge" on
// 127.0.0.1, prints the address to open (with its token) on standard output, and runs the UI
// loop until SIGINT or SIGTERM. Functions of the page:
//   go_add(a, b)     a + b
//   go_fail()        rejected with "it failed"
//   go_push(event)   the manager pushes "ReloadDevices", "ReloadParameters" or "ServiceRunning"
//                    (with true) to every page
//   go_dropPages()   shuts every page's connection down from the outside (as a network failure
//                    would), so that this call itself is never answered
//   go_console_log/warn/error(...)   resolve with null
// Linux only (the browser test's platform): it keeps a duplicate of each connection's socket.
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/interrupt.h"
#include "tests/vdm/webview/bridge_test_peer.h"
#include "vdm/webview/browser_window.h"
#include "vdm/webview/web_view.h"

namespace {

using namespace vdm;
using namespace vdm::webview;

constexpr std::string_view kBody = R"html(</script></head><body><p id="state">loaded</p><script>
document.ReloadDevices = function () { window.reloads = (window.reloads || 0) + 1; };
document.ServiceRunning = function (running) { window.running = running; };
window.early = go_add(1, 2);
</script></body></html>
)html";

}  // namespace

int main() {
    test::BridgeServer server;
    auto created = BrowserWindow::Create(server.Port());
    if (!created) {
        std::cerr << created.error() << "\n";
        return 1;
    }
    BrowserWindow& window = **created;
    for (const char* name : {"go_console_error", "go_console_warn", "go_console_log"}) {
        static_cast<void>(window.Bind(name, MakeBoundFunction([](std::vector<nlohmann::json>) {})));
    }
    window.Init(PageInitScript());
    static_cast<void>(window.Bind("go_add", MakeBoundFunction([](int a, int b) { return a + b; })));
    static_cast<void>(window.Bind("go_fail", MakeBoundFunction([]() -> std::expected<void, std::string> {
                                      return std::unexpected(std::string("it failed"));
                                  })));
    static_cast<void>(window.Bind("go_push", MakeBoundFunction([&window](std::string event) {
                                      if (event == "ReloadDevices") window.Eval(kReloadDevicesScript);
                                      if (event == "ReloadParameters") window.Eval(kReloadParametersScript);
                                      if (event == "ServiceRunning") window.Eval(kServiceRunningTrueScript);
                                  })));
    std::mutex socketsLock;
    std::vector<int> sockets;  // duplicates of the pages' sockets
    static_cast<void>(window.Bind("go_dropPages", MakeBoundFunction([&] {
                                      std::lock_guard guard(socketsLock);
                                      for (const int socket : sockets) {
                                          ::shutdown(socket, SHUT_RDWR);
                                          ::close(socket);
                                      }
                                      sockets.clear();
                                  })));
    BridgeUpgrade bridge = window.UpgradeHandler();
    BridgeUpgrade keepingSockets = [&](boost::asio::ip::tcp::socket socket,
                                       boost::beast::http::request<boost::beast::http::string_body> request) {
        {
            std::lock_guard guard(socketsLock);
            sockets.push_back(::dup(socket.native_handle()));
        }
        bridge(std::move(socket), std::move(request));
    };
    server.Serve(keepingSockets, [&window] {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>" + window.PageStartScript() +
               std::string(kBody);
    });
    platform::InstallInterruptHandler([&window] {
        window.Terminate();
        return true;
    });
    std::cout << window.PageAddress() << std::endl;
    window.Run();
    window.Destroy();
    platform::RemoveInterruptHandler();
    return 0;
}
