// A small blocking HTTP and WebSocket client for the web server tests and the WebSocket bench:
// real sockets on the loopback, every operation bounded by a time-out. Failures throw
// std::runtime_error. TLS (certificates not checked) exists where the engine has HTTPS.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vdm::refengine::test {

#if defined(_WIN32)
inline constexpr bool kClientHasTls = false;
#else
inline constexpr bool kClientHasTls = true;
#endif

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    unsigned status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const;  // "" when missing
};

struct Endpoint {
    uint16_t port = 0;
    bool tls = false;
    std::string address = "127.0.0.1";
};

// One request on a fresh connection.
HttpReply Http(const Endpoint& endpoint, const std::string& method, const std::string& target,
               const std::string& body = {}, const Headers& headers = {});

// A "wscloud" WebSocket.
class WsClient {
public:
    // Throws when the connection or the upgrade fails.
    static std::unique_ptr<WsClient> Connect(const Endpoint& endpoint, const Headers& headers = {},
                                             const std::string& target = "/wscloud");
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void Send(const std::string& text);
    std::string Receive();
    // Send, then the next message.
    std::string Ask(const std::string& text);
    // True when the server closes the socket (a close frame or the end of the stream) within
    // `timeout` without sending anything else; the close code, when there was one, in `code`.
    // After a time-out the client closes the socket itself.
    bool WaitClosed(std::chrono::milliseconds timeout, int* code = nullptr);

    class Impl;

private:
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A raw TCP connection that sends what it is told and reads what comes, for misbehaving clients.
class RawConnection {
public:
    explicit RawConnection(const Endpoint& endpoint);  // throws when the connection fails
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    void Send(const std::string& bytes);
    // Ends the sending side: the server reads the end of the stream, the socket stays readable.
    void ShutdownSending();
    // Everything until the server closes or `timeout` passes; `closed` tells which.
    std::string ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True when a TCP connection to the address and port succeeds.
bool CanConnect(const std::string& address, uint16_t port);

// A listener that holds a port until it goes; port 0 picks a free one.
class HeldPort {
public:
    explicit HeldPort(const std::string& address = "127.0.0.1", uint16_t port = 0);  // throws when bind fails
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    uint16_t Port() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A port that was free a moment ago.
uint16_t FreePort();

}  // namespace vdm::refengine::test
