// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "vdm/webview/browser_window.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "platform/core/random.h"
#include "platform/files/private_file.h"
#include "tools/crypto/base64.h"
#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"
#include "vdm/webview/bridge_page_script.h"
#include "vdm/webview/page_call.h"
#include "vdm/webview/web_view.h"

namespace vdm::webview {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Json = nlohmann::json;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

// A longer message fails the read, which drops the connection.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Counted from the finished WebSocket handshake until the right token has arrived.
constexpr std::chrono::seconds kTokenTimeout{5};
// 32 bytes encode to 44 Base64 characters, the last one '=', so the token is 43 characters long.
constexpr std::size_t kTokenBytes = 32;

// Base64 in the URL alphabet without padding. The page script reads the token with [A-Za-z0-9_-]+,
// so a '+', '/' or '=' left in would cut it short there.
std::string Base64Url(std::span<const std::uint8_t> bytes) {
    std::string text = crypto::Base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Takes as long whatever the first difference: the token can't be guessed byte by byte.
bool SameSecret(std::string_view given, std::string_view expected) {
    // Unequal lengths count as a difference from the start: "abcd" against "abc" matches in all
    // three compared places and must still fail.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t at = 0; at < expected.size(); ++at) {
        // A shorter text is read as if filled up with zero bytes, so the loop keeps its length and
        // stays inside the given text.
        const char g = at < given.size() ? given[at] : '\0';
        difference |= static_cast<unsigned char>(g ^ expected[at]);
    }
    return difference == 0;
}

// The event a known push script becomes, or nothing.
std::optional<Json> EventOfScript(std::string_view script) {
    // The whole script text has to match. A new push script needs its own line here, or Eval logs
    // and discards it.
    if (script == kReloadDevicesScript) return Json{{"event", "ReloadDevices"}, {"args", Json::array()}};
    if (script == kReloadParametersScript) return Json{{"event", "ReloadParameters"}, {"args", Json::array()}};
    if (script == kServiceRunningTrueScript) return Json{{"event", "ServiceRunning"}, {"args", Json::array({true})}};
    if (script == kServiceRunningFalseScript) return Json{{"event", "ServiceRunning"}, {"args", Json::array({false})}};
    return std::nullopt;
}

// The page looks for "error" first and takes "value" otherwise, so just one of them is set. Error
// texts may hold invalid UTF-8; replacing it keeps dump from throwing, which would leave the
// page's promise unsettled.
std::string Answer(std::int64_t id, const BoundResult& result) {
    Json answer{{"id", id}};
    if (result) {
        answer["value"] = *result;
    } else {
        answer["error"] = result.error();
    }
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The io_context a socket's executor belongs to (with or without counting as work), or nothing.
asio::io_context* ContextOf(const asio::any_io_executor& executor) {
    using Plain = asio::io_context::executor_type;
    using Tracked = std::decay_t<decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked))>;
    // target matches the exact type only, and the executor that counts as work is a type of its
    // own, hence two attempts. A socket on a strand, for one, matches neither and gives nullptr.
    if (const auto* plain = executor.target<Plain>()) return &plain->context();
    if (const auto* tracked = executor.target<Tracked>()) return &tracked->context();
    return nullptr;
}

// Declared ahead because Hub lists sessions while Session uses Hub's members; the Hub functions
// that need the full class follow it.
class Session;

}  // namespace

// State shared by the window, its upgrade handler and the sessions, each holding a shared_ptr, so
// it can outlive the window. Each mutex guards its own group of fields, and no function here takes
// one while holding another.
struct BrowserWindow::Hub {
    std::uint16_t port = 0;
    std::string token;

    // The UI loop's queue.
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    // Never reset: a Run that starts after Terminate returns at once.
    bool terminated = false;
    bool closed = false;  // Destroy: no more work, no more connections

    // The function table and the page-start scripts; read by the server's threads too.
    mutable std::mutex tableLock;
    FunctionTable functions;
    std::vector<std::string> initScripts;

    // The authenticated connections.
    std::mutex sessionsLock;
    // Weak, so that the list keeps no finished connection alive.
    std::vector<std::weak_ptr<Session>> sessions;

    // An exact comparison, port included: with port 8080, "localhost:8080" passes while
    // "localhost" and "localhost:80" do not. A page loaded under another name that resolves to
    // this machine sends that name and is refused.
    bool HostAllowed(std::string_view host) const {
        const std::string port_ = ":" + std::to_string(port);
        return host == "127.0.0.1" + port_ || host == "localhost" + port_;
    }
    // Browsers let a page of any site open a WebSocket and state the page's origin in the request,
    // so the server has to compare it itself.
    bool OriginAllowed(std::string_view origin) const {
        const std::string port_ = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + port_ || origin == "http://localhost" + port_;
    }

    // Queues work for the UI loop; dropped once the window is destroyed.
    void Post(std::function<void()> work) {
        {
            // Tested under the same lock as the push, so nothing can enter the queue after Destroy
            // has emptied it.
            std::lock_guard guard(queueLock);
            if (closed) return;
            queue.push_back(std::move(work));
        }
        queueChanged.notify_one();
    }

    std::vector<std::string> Names() const {
        std::lock_guard guard(tableLock);
        return functions.Names();
    }

    // On the UI thread.
    BoundResult Call(const std::string& name, const Json& arguments) {
        // Find's result is kept in a local and called after the lock is released. A bound function
        // may therefore use the table itself, and a slow one does not hold up the server's
        // threads.
        std::expected<BoundFunction, std::string> function;
        {
            std::lock_guard guard(tableLock);
            function = functions.Find(name);
        }
        if (!function) return std::unexpected(function.error());
        return (*function)(arguments);
    }

    void Register(const std::shared_ptr<Session>& session);
    std::vector<std::shared_ptr<Session>> LiveSessions();
};

namespace {

// One page's connection. Everything it does runs on its strand; it lives as long as an operation
// of its own is pending.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The socket and the timer keep their own executors, so each completion handler below must be
    // bound to strand_ explicitly.
    Session(asio::io_context& context, tcp::socket socket, Request request, std::shared_ptr<BrowserWindow::Hub> hub)
        : strand_(asio::make_strand(context)),
          ws_(std::move(socket)),
          timer_(context),
          request_(std::move(request)),
          hub_(std::move(hub)) {}

    // Needs a shared_ptr to exist already, so it can't be part of the constructor.
    void Start() {
        asio::post(strand_, [self = shared_from_this()] { self->Check(); });
    }

    // Queues a text message; any thread.
    void Send(std::string text) {
        asio::post(strand_, [self = shared_from_this(), text = std::move(text)]() mutable {
            if (self->dropped_) return;
            self->outbox_.push_back(std::move(text));
            // The stream allows one write at a time, and a text stays in the outbox until its
            // write has finished. Size 1 thus means that nothing was in flight; with A being
            // written, B only joins the queue and A's handler starts it.
            if (self->outbox_.size() == 1) self->WriteNext();
        });
    }

    // Drops the connection; any thread.
    void Close() {
        asio::post(strand_, [self = shared_from_this()] { self->Drop(); });
    }

private:
    void Check() {
        // A missing Host reads as empty text, which HostAllowed refuses. A missing Origin is let
        // through, as clients other than browsers may send none; they still have to present the
        // token.
        const auto host = request_[http::field::host];
        const auto origin = request_.find(http::field::origin);
        const bool allowed = hub_->HostAllowed(host) &&
                             (origin == request_.end() || hub_->OriginAllowed(origin->value()));
        if (!allowed) return Refuse(http::status::forbidden);
        if (!websocket::is_upgrade(request_)) return Refuse(http::status::bad_request);
        ws_.read_message_max(kMaxMessageBytes);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // The HTTP request has already been read by the server, so the handshake is completed from
        // request_ instead of the socket.
        ws_.async_accept(request_, asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code error) {
                             if (error) return self->Drop();
                             self->StartTokenTimer();
                             self->ReadNext();
                         }));
    }

    void Refuse(http::status status) {
        // Shared with the handler because the write refers to the response until it completes.
        auto response = std::make_shared<http::response<http::empty_body>>(status, request_.version());
        response->set(http::field::connection, "close");
        response->prepare_payload();
        // Goes to the plain TCP socket, since no WebSocket handshake has taken place.
        http::async_write(ws_.next_layer(), *response,
                          asio::bind_executor(strand_, [self = shared_from_this(), response](beast::error_code, std::size_t) {
                              self->Drop();
                          }));
    }

    // Cancelling completes the wait with an error, which is ignored. The test of authenticated_
    // covers a timer that had already expired, with its handler queued, when the token was
    // accepted.
    void StartTokenTimer() {
        timer_.expires_after(kTokenTimeout);
        timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code error) {
            if (!error && !self->authenticated_) self->Drop();
        }));
    }

    // One read at a time: the handler deals with its message and then starts the next read. The
    // first message must be the token; later ones are calls.
    void ReadNext() {
        ws_.async_read(buffer_, asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code error, std::size_t) {
                           if (error) return self->Drop();
                           std::string text = beast::buffers_to_string(self->buffer_.data());
                           // Without this the next message would be appended to the one just
                           // copied.
                           self->buffer_.consume(self->buffer_.size());
                           if (!self->ws_.got_text()) return self->Drop();
                           if (!self->authenticated_) {
                               if (!self->Authenticate(text)) return self->Drop();
                           } else {
                               self->Received(text);
                           }
                           self->ReadNext();
                       }));
    }

    // Expects an object with a "token" string. Parsing without exceptions gives a discarded value
    // for invalid text, which is no object and so fails the first test.
    bool Authenticate(const std::string& text) {
        const Json message = Json::parse(text, nullptr, false);
        if (!message.is_object()) return false;
        const auto token = message.find("token");
        if (token == message.end() || !token->is_string()) return false;
        if (!SameSecret(token->get_ref<const std::string&>(), hub_->token)) return false;
        authenticated_ = true;
        timer_.cancel();
        hub_->Register(shared_from_this());
        // This list makes the page ready and releases the calls it has held back. It holds the
        // names bound at this moment.
        Send(Json{{"functions", hub_->Names()}}.dump());
        return true;
    }

    // A call: run on the UI loop, answered when it has finished.
    void Received(const std::string& text) {
        std::optional<PageCall> call = ParsePageCall(text);
        if (!call) return;  // nothing to answer to
        // Answered straight from the strand, without a turn of the UI loop.
        if (!call->malformed.empty()) {
            Send(Answer(call->id, std::unexpected(call->malformed)));
            return;
        }
        // A queued call does not keep its connection alive. If the page has gone, the call still
        // runs and its result is discarded.
        std::weak_ptr<Session> weak = weak_from_this();
        // A plain pointer, because this work is stored in the hub's own queue and a shared_ptr
        // there would make the hub own itself.
        hub_->Post([hub = hub_.get(), weak, call = std::move(*call)] {
            const BoundResult result = hub->Call(call.name, call.args);
            if (const auto session = weak.lock()) session->Send(Answer(call.id, result));
        });
    }

    // Requires a non-empty outbox and no write in flight. The buffer points into the front string;
    // push_back on a deque does not move its elements, so Send may add texts meanwhile.
    void WriteNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error || self->dropped_) return self->Drop();
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) self->WriteNext();
                        }));
    }

    // May be reached from several handlers, and only the first call acts. Closing the socket makes
    // pending operations complete with errors; as their handlers finish, the last references to
    // the session go. Socket errors are ignored since the peer may have left already.
    void Drop() {
        if (dropped_) return;
        dropped_ = true;
        timer_.cancel();
        beast::error_code ignored;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
        // The outbox stays: a write in flight still reads its front, until its handler runs.
    }

    // Serialises the connection's work whatever number of threads runs the server's io_context.
    asio::strand<asio::io_context::executor_type> strand_;
    websocket::stream<tcp::socket> ws_;
    asio::steady_timer timer_;
    Request request_;
    std::shared_ptr<BrowserWindow::Hub> hub_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    // Both flags are read and written only on the strand, so they need no lock.
    bool authenticated_ = false;
    bool dropped_ = false;
};

}  // namespace

// Clearing out expired entries here keeps the list from growing with each page reload.
void BrowserWindow::Hub::Register(const std::shared_ptr<Session>& session) {
    std::lock_guard guard(sessionsLock);
    std::erase_if(sessions, [](const std::weak_ptr<Session>& one) { return one.expired(); });
    sessions.push_back(session);
}

// Gives owning pointers, so callers can use the sessions after the lock is released.
std::vector<std::shared_ptr<Session>> BrowserWindow::Hub::LiveSessions() {
    std::lock_guard guard(sessionsLock);
    std::vector<std::shared_ptr<Session>> live;
    for (const auto& one : sessions) {
        if (auto session = one.lock()) live.push_back(std::move(session));
    }
    return live;
}

// Opens no port: the number only goes into the accepted Host and Origin values and the page
// address. Fails when the system gives no random bytes.
std::expected<std::unique_ptr<BrowserWindow>, std::string> BrowserWindow::Create(std::uint16_t port) {
    std::array<std::uint8_t, kTokenBytes> secret{};
    if (auto filled = platform::FillRandom(secret); !filled) {
        return std::unexpected("no random bytes for the bridge's token (system error " +
                               std::to_string(filled.error()) + ")");
    }
    auto hub = std::make_shared<Hub>();
    // Port and token are set before the hub is shared and not changed later, so other threads read
    // them without a lock.
    hub->port = port;
    hub->token = Base64Url(secret);
    return std::unique_ptr<BrowserWindow>(new BrowserWindow(std::move(hub)));
}

BrowserWindow::BrowserWindow(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

BrowserWindow::~BrowserWindow() { Destroy(); }

// A page already connected is not told of a name bound now; it learns of it on its next
// connection.
std::expected<void, std::string> BrowserWindow::Bind(std::string name, BoundFunction function) {
    std::lock_guard guard(hub_->tableLock);
    return hub_->functions.Bind(std::move(name), std::move(function));
}

// The order matters: first no new work or connections are let in, then the sessions are told to
// close, and last the functions go. It can be repeated, as the destructor does, and it does not
// end Run; Terminate does that.
void BrowserWindow::Destroy() {
    {
        std::lock_guard guard(hub_->queueLock);
        hub_->closed = true;
        hub_->queue.clear();
    }
    for (const auto& session : hub_->LiveSessions()) session->Close();
    // The bound functions refer to the manager's records, which may go after this.
    std::lock_guard guard(hub_->tableLock);
    hub_->functions.Clear();
}

void BrowserWindow::Dispatch(std::function<void()> function) { hub_->Post(std::move(function)); }

// Only the known push scripts reach the pages, as events. An event is not stored, so a page that
// connects later does not get it.
void BrowserWindow::Eval(std::string_view script) {
    const auto event = EventOfScript(script);
    if (!event) {
        plog::Level(static_cast<int>(log::Severity::warn), "[WEBVIEW] a browser page can not run script: %q",
                    std::string(script.substr(0, 80)));
        return;
    }
    const std::string text = event->dump();
    for (const auto& session : hub_->LiveSessions()) session->Send(text);
}

// Affects the start scripts built from now on, not pages already loaded.
void BrowserWindow::Init(std::string_view script) {
    std::lock_guard guard(hub_->tableLock);
    hub_->initScripts.emplace_back(script);
}

// Only remembers the address; no browser tab is steered from here.
void BrowserWindow::Navigate(std::string_view url) { navigated_ = url; }

void BrowserWindow::Run() {
    Hub& hub = *hub_;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(hub.queueLock);
            hub.queueChanged.wait(lock, [&] { return hub.terminated || !hub.queue.empty(); });
            // Termination goes before waiting work: whatever is still queued does not run.
            if (hub.terminated) return;
            // Taken out under the lock but run without it, so the work may itself call Dispatch or
            // Terminate.
            work = std::move(hub.queue.front());
            hub.queue.pop_front();
        }
        try {
            // A failure ends this piece of work only, and the loop goes on with the next.
            work();
        } catch (const std::exception& failure) {
            plog::Level(static_cast<int>(log::Severity::error), "[WEBVIEW] a dispatched function failed: %s",
                        std::string(failure.what()));
        }
    }
}

void BrowserWindow::SetTitle(std::string_view title) { title_ = title; }

void BrowserWindow::Terminate() {
    {
        // Set under the lock so that Run can't miss it between testing its condition and falling
        // asleep.
        std::lock_guard guard(hub_->queueLock);
        hub_->terminated = true;
    }
    hub_->queueChanged.notify_all();
}

// The handler holds the hub and not the window, so the server may still call it after the window
// is gone; it then finds closed set.
BridgeUpgrade BrowserWindow::UpgradeHandler() {
    return [hub = hub_](tcp::socket socket, Request request) {
        {
            std::lock_guard guard(hub->queueLock);
            if (hub->closed) return;  // the socket closes as it goes
        }
        // The connection's strand is made on the io_context the socket belongs to.
        asio::io_context* context = ContextOf(socket.get_executor());
        if (context == nullptr) {
            plog::Level(static_cast<int>(log::Severity::warn), "[WEBVIEW] a bridge connection not of an io_context");
            return;
        }
        // The work posted by Start holds the session once this temporary pointer is gone.
        std::make_shared<Session>(*context, std::move(socket), std::move(request), hub)->Start();
    };
}

std::string BrowserWindow::PageStartScript() const {
    // Names takes tableLock itself, so it must be called before the lock below; the mutex is not
    // recursive. The bridge comes first, so the init scripts find its functions defined.
    std::string script = BridgePageScript(hub_->Names());
    std::lock_guard guard(hub_->tableLock);
    for (const std::string& init : hub_->initScripts) script += init;
    return script;
}

// Browsers do not send the fragment to the server, so the token stays out of the page request; the
// page script reads it from there.
std::string BrowserWindow::PageAddress() const {
    return "http://127.0.0.1:" + std::to_string(hub_->port) + "/#token=" + hub_->token;
}

// Writes the token's text as it stands in the page address, with no line end or terminating zero.
std::expected<void, std::error_code> BrowserWindow::WriteTokenFile(const std::filesystem::path& file) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hub_->token.data());
    return platform::ReplacePrivateFile(file, std::span(bytes, hub_->token.size()));
}

}  // namespace vdm::webview
