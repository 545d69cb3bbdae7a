// The request socket <root>/run/vdm/vaudiod.sock, where the device installation calls ask for a
// device's removal. Only root may ask (the socket is mode 0600, and each peer's credentials are
// checked); a daemon that does not run as root accepts its own user too.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "reference/driver/event_loop.h"
#include "reference/driver/message_connection.h"

namespace vdm::vaudiod {

class RequestServer {
public:
    // A removal request: answer it with Answer(requester, ...), now or later.
    struct Requester {
        std::uint64_t connection = 0;
        std::uint32_t sequence = 0;
    };
    using RemoveHandler = std::function<void(Requester requester, const std::string& instanceId)>;

    static std::expected<std::unique_ptr<RequestServer>, std::string> Listen(EventLoop& loop, RemoveHandler onRemove);
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // removeResult with `status` and the install `flags`; nothing when the requester left.
    void Answer(Requester requester, std::int32_t status, std::uint32_t flags);

private:
    RequestServer(EventLoop& loop, RemoveHandler onRemove) : loop_(loop), onRemove_(std::move(onRemove)) {}
    void OnConnectionWaiting();
    void OnEvents(std::uint64_t id, std::uint32_t events);
    void Drop(std::uint64_t id);

    struct Connection {
        std::unique_ptr<MessageConnection> messages;
        std::uint64_t token = 0;
        bool authorized = false;
    };

    EventLoop& loop_;
    RemoveHandler onRemove_;
    platform::UniqueFd listening_;
    std::uint64_t listenToken_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Connection> connections_;
};

}  // namespace vdm::vaudiod
