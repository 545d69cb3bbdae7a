/*
 * Accepts local connections, reads device removal requests from them and hands each valid one to
 * the handler given to Listen. The handler answers through Answer, at once or later, with the
 * Requester it was given. Connections are kept in a map by id, and callbacks look the id up each
 * time, because sending an answer can drop the connection. All of it runs from the event loop's
 * callbacks on non-blocking sockets.
 */
#include "reference/driver/request_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/core/system_error.h"
#include "reference/driver/daemon_log.h"

namespace vdm::vaudiod {

namespace {

// The kernel records these credentials for the connection, so the peer cannot choose them in a
// message. If they cannot be read, the peer counts as not permitted.
bool MayRequest(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == 0 || peer.uid == geteuid();
}

}  // namespace

std::expected<std::unique_ptr<RequestServer>, std::string> RequestServer::Listen(EventLoop& loop,
                                                                                 RemoveHandler onRemove) {
    const std::filesystem::path path = platform::stand_in::DriverRequestSocket();
    std::unique_ptr<RequestServer> server(new RequestServer(loop, std::move(onRemove)));
    server->listening_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!server->listening_) return std::unexpected("socket: " + std::system_category().message(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL needs a place too: a sun_path of 108 bytes holds a path of at most 107.
    if (path.native().size() >= sizeof address.sun_path) {
        return std::unexpected("the request socket's path is too long: " + path.string());
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    // The caller holds the daemon lock: a socket file there is a dead daemon's.
    unlink(path.c_str());
    // Made with mode 0600 from the start, not only after a chmod.
    const mode_t previous = umask(0177);
    // A socket file gets mode 0777 less the umask, here 0600. The umask belongs to the whole
    // process, so it is restored straight after, with bind's error saved first.
    const int bound = bind(server->listening_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(previous);
    if (bound != 0) return std::unexpected("cannot bind " + path.string() + ": " + std::system_category().message(bindError));
    if (listen(server->listening_.Get(), 16) != 0) return std::unexpected("listen: " + std::system_category().message(errno));
    // The object stays at this address when the unique_ptr is handed to the caller, and its
    // destructor removes the watch, so the callback's pointer holds.
    RequestServer* const self = server.get();
    server->listenToken_ = loop.Add(server->listening_.Get(), EPOLLIN, [self](std::uint32_t) { self->OnConnectionWaiting(); });
    return server;
}

RequestServer::~RequestServer() {
    // The watches go first, as their callbacks point to this object; the members' destruction then
    // closes the sockets.
    for (auto& [id, connection] : connections_) loop_.Remove(connection.token);
    loop_.Remove(listenToken_);
    unlink(platform::stand_in::DriverRequestSocket().c_str());
}

void RequestServer::OnConnectionWaiting() {
    // Takes every waiting connection in one go, until accept4 fails, normally because the queue is
    // empty.
    for (;;) {
        platform::UniqueFd accepted(accept4(listening_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted) return;
        auto messages = std::make_unique<MessageConnection>(std::move(accepted));
        // Someone else's requests are answered (refused) one by one rather than cut off: closing
        // a socket with a request unread would reset the peer before it reads the answer.
        const bool authorized = MayRequest(messages->Fd());
        if (!authorized) LogLine("a user other than root connected to the request socket; its requests are refused");
        // Ids count up and are not handed out again, unlike descriptor numbers. A late answer to a
        // closed connection therefore finds nothing instead of reaching a newer client.
        const std::uint64_t id = nextId_++;
        const int fd = messages->Fd();
        connections_[id].messages = std::move(messages);
        connections_[id].authorized = authorized;
        connections_[id].token = loop_.Add(fd, EPOLLIN, [this, id](std::uint32_t events) { OnEvents(id, events); });
    }
}

void RequestServer::OnEvents(std::uint64_t id, std::uint32_t events) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    MessageConnection& messages = *found->second.messages;
    // EPOLLOUT is asked for when an answer could not be sent in full; this sends the rest.
    if ((events & EPOLLOUT) != 0 && !messages.Flush()) {
        Drop(id);
        return;
    }
    if ((events & EPOLLIN) != 0) {
        ReceivedMessage message;
        // Reads until nothing waits, so several requests can be served in one wake-up. Anything
        // other than a message or an empty socket ends the connection.
        for (;;) {
            const auto received = messages.Receive(message);
            if (received == MessageConnection::Received::none) break;
            if (received != MessageConnection::Received::message) {
                Drop(id);
                return;
            }
            const Requester requester{id, message.header.sequence};
            if (!found->second.authorized) {
                Answer(requester, platform::kErrorAccessDenied, 0);
                // Answer drops the connection when sending fails, which leaves found and messages
                // dangling. The id is checked before either is used again.
                if (!connections_.contains(id)) return;
                continue;
            }
            // The stated length must match what arrived: a header announcing 12 bytes with 10
            // received is refused, as is an empty id. The connection stays open for further
            // requests.
            if (message.header.type != MessageType::removeDevice ||
                message.header.payloadBytes != message.payload.size() || message.payload.empty()) {
                Answer(requester, platform::kErrorInvalidParameter, 0);
                if (!connections_.contains(id)) return;
                continue;
            }
            // The payload carries its own length and needs no NUL, so the size is passed
            // explicitly.
            const std::string instanceId(reinterpret_cast<const char*>(message.payload.data()), message.payload.size());
            // The handler may answer at once, and may drop this very connection.
            onRemove_(requester, instanceId);
            if (!connections_.contains(id)) return;
        }
    }
    // Hang-up comes last, so requests sent just before the peer closed are still read.
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) Drop(id);
}

// May be called long after the request. If the connection has gone by then, the answer is silently
// discarded. The sequence number is sent back so that the peer can match the answer to its
// request.
void RequestServer::Answer(Requester requester, std::int32_t status, std::uint32_t flags) {
    const auto found = connections_.find(requester.connection);
    if (found == connections_.end()) return;
    MessageHeader header;
    header.type = MessageType::removeResult;
    header.sequence = requester.sequence;
    header.status = status;
    // The answer is a header alone, and its size field carries the flags.
    header.size = flags;
    MessageConnection& messages = *found->second.messages;
    if (!messages.Send(header)) {
        Drop(requester.connection);
        return;
    }
    // What the socket did not take stays in the outbox until the loop reports room and OnEvents
    // flushes it.
    if (messages.HasOutbox()) loop_.Modify(found->second.token, EPOLLIN | EPOLLOUT);
}

// An unknown id is ignored, so dropping twice does no harm. The watch is removed before the erase
// destroys the connection and its socket.
void RequestServer::Drop(std::uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    loop_.Remove(found->second.token);
    connections_.erase(found);
}

}  // namespace vdm::vaudiod
