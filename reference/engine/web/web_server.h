// One instance's web server: an HTTP and an HTTPS listener on 127.0.0.1 (each only when its port is
// not 0) serving the page, the log-in endpoints and the "wscloud" WebSocket.
//
// Threads: each server runs its network on one thread of its own, plus one worker for the slow
// log-ins; Start, Status, Stop and the health calls come from any thread. Nothing here touches the
// audio path: the meters are read through the instance's lock-free snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vdm::refengine {

class Instance;

class WebServer {
public:
    // Binds the listeners and starts serving. A listener that can not run (port in use, no
    // certificate, no HTTPS in this build) is left out and logged at ERROR; null when none runs.
    static std::unique_ptr<WebServer> Start(Instance& instance, uint32_t httpPort, uint32_t httpsPort);
    ~WebServer();  // stops with a short time-out when Stop was not called
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // TOLVIX_WEBSERVER_HTTP_RUNNING | TOLVIX_WEBSERVER_HTTPS_RUNNING while the listeners run.
    uint32_t Status() const noexcept;
    // The ports the listeners run on (0 for one that does not).
    uint16_t HttpPort() const noexcept;
    uint16_t HttpsPort() const noexcept;

    // Closes the listeners and every connection, WebSockets included, within `timeout`; the
    // network thread has left when it returns.
    void Stop(std::chrono::milliseconds timeout);

    // The host's own health JSON, shown in HealthJson() under "app" (a text that is not JSON is
    // kept as a JSON string).
    void SetAppHealth(const std::string& json);
    // {"http":bool,"https":bool,"connections":n,"websockets":n,"app":...}
    std::string HealthJson() const;

    const Instance& Owner() const noexcept;

    class Impl;

private:
    explicit WebServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdm::refengine
