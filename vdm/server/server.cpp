// The server's start and close, its accept loop, its connections and its routes. The device proxy
// is in device_proxy.cpp.
#include "vdm/server/server_impl.h"

#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tools/plog/log.h"
#include "vdm/server/request_path.h"
#include "web/built_in_files.h"

namespace vdm::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kDevicePrefix = "/dev/";
constexpr std::string_view kBridgePath = "/_bridge";
constexpr auto kDrainLimit = 2s;

// Failures of accept that pass: the server waits a little and accepts again.
bool Passing(const beast::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error == asio::error::connection_aborted ||
           error == asio::error::connection_reset || error == asio::error::timed_out ||
           error == asio::error::try_again;
}

// The location goes out as given, so callers pass it already encoded.
StringResponse Redirect(unsigned status, std::string location, const StringRequest& request) {
    StringResponse response = MakeResponse(status, {}, {}, request);
    response.set(http::field::location, location);
    return response;
}

// The page's start script as the first script of its head.
std::string InsertStartScript(std::string page, const std::string& script) {
    if (script.empty()) return page;
    std::string escaped;
    // Turns "</script>" inside the script into "<\/script>", which means the same in a JavaScript
    // string but does not end the element early.
    for (std::size_t i = 0; i < script.size(); ++i) {
        escaped += script[i];
        if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') escaped += '\\';
    }
    const std::string element = "<script>" + escaped + "</script>";
    // After the head's start tag ("<head>" or "<head ...>"), else at the very start.
    std::size_t at = 0;
    // "<header>" starts with "<head" too, so the character after the match decides and the search
    // goes on past such tags. With no head tag, or one without its ">", the script goes to
    // position 0.
    for (std::size_t head = page.find("<head"); head != std::string::npos; head = page.find("<head", head + 1)) {
        const char next = head + 5 < page.size() ? page[head + 5] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\n') {
            const std::size_t close = page.find('>', head);
            if (close != std::string::npos) at = close + 1;
            break;
        }
    }
    page.insert(at, element);
    return page;
}

}  // namespace

StringResponse MakeResponse(unsigned status, std::string_view contentType, std::string body, const StringRequest& request) {
    StringResponse response(static_cast<http::status>(status), request.version(), std::move(body));
    if (!contentType.empty()) response.set(http::field::content_type, contentType);
    // Taken from the request; Session may still turn it off before writing.
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        // The headers of the answer a GET would get, without its body.
        const std::size_t length = response.body().size();
        // prepare_payload has already set the length from the full body; it is saved before the
        // clear and set again explicitly.
        response.body().clear();
        response.content_length(length);
    }
    return response;
}

asio::awaitable<bool> WriteAnswer(beast::tcp_stream& stream, StringResponse& response) {
    // Replaces the read limit still set on the stream, so the answer gets its full time.
    stream.expires_after(limits::kWrite);
    auto [error, written] = co_await http::async_write(stream, response, kTuple);
    co_return !error;
}

// The count is guarded by a mutex because Close waits on it from another thread.
ServerHandler::Impl::Task::Task(Impl& server) : server_(server) {
    const std::lock_guard lock(server_.tasksMutex_);
    ++server_.tasks_;
}

ServerHandler::Impl::Task::~Task() {
    const std::lock_guard lock(server_.tasksMutex_);
    // The last task to end wakes Close, which waits for the count to reach 0.
    if (--server_.tasks_ == 0) server_.tasksEnded_.notify_all();
}

// The id lets the destructor remove exactly this entry. There is no lock, as closers_ belongs to
// the server's thread: create and destroy a Closer only there.
ServerHandler::Impl::Closer::Closer(Impl& server, std::function<void()> close) : server_(server), id_(server.nextCloser_++) {
    server_.closers_.emplace(id_, std::move(close));
}

ServerHandler::Impl::Closer::~Closer() { server_.closers_.erase(id_); }

// Takes the listener apart. acceptor_ is declared after io_, so it is destroyed first, while the
// io_context it works on still exists.
ServerHandler::Impl::Impl(Listener listener, devices::DeviceManager& devices, ServerSettings settings,
                          ginutils::StaticFiles files, ginutils::TemplateSet templates, ginutils::TemplateValue data)
    : devices_(devices),
      settings_(std::move(settings)),
      files_(std::move(files)),
      templates_(std::move(templates)),
      data_(std::move(data)),
      address_(listener.Address()),
      port_(listener.Port()),
      io_(std::move(listener.io_)),
      acceptor_(std::move(listener.acceptor_)) {}

// Ends the server's thread before the members it uses are destroyed.
ServerHandler::Impl::~Impl() { Close(); }

void ServerHandler::Impl::Start() {
    {
        const std::lock_guard lock(tasksMutex_);
        // Counted here and not inside Accept, so that a Close right after Start also waits for a
        // loop that has not begun to run.
        ++tasks_;  // the accept loop's, given back when it ends
    }
    // Spawned before the thread starts, so run finds work and does not return at once.
    asio::co_spawn(*io_, Accept(), asio::detached);
    thread_ = platform::Thread([this] {
        // A failure escaping a task would end the process anyway; the loop runs until Close.
        io_->run();
    });
}

void ServerHandler::Impl::Close() {
    // A second caller blocks here until the first has finished, so Close returns to both only once
    // the server has ended.
    std::call_once(closeOnce_, [this] {
        // Without Start there is no thread, and nothing would run the posted work or end a task.
        if (!thread_.Joinable()) return;
        // Posted because closing_, the acceptor and closers_ are touched only on the server's
        // thread.
        asio::post(*io_, [this] {
            // Set before anything is closed, so tasks woken by a failing operation see it and end
            // rather than carry on.
            closing_ = true;
            beast::error_code ignored;
            acceptor_->close(ignored);
            // Closing a socket may end its task at once, which drops its closer: walk a copy.
            const auto open = closers_;
            for (const auto& [id, close] : open) close();
        });
        {
            std::unique_lock lock(tasksMutex_);
            // The wait must come before stop: a stopped io_context resumes no coroutine, so
            // suspended tasks would not end and the count would stay above 0.
            tasksEnded_.wait(lock, [this] { return tasks_ == 0; });
        }
        io_->stop();
        thread_.Join();
    });
}

asio::awaitable<void> ServerHandler::Impl::Accept() {
    // Gives back the count taken in Start on every way out of the loop. A Task would not do, as it
    // would add a second count.
    struct GiveBack {
        Impl& server;
        ~GiveBack() {
            const std::lock_guard lock(server.tasksMutex_);
            if (--server.tasks_ == 0) server.tasksEnded_.notify_all();
        }
    } giveBack{*this};
    plog::Level(plog::kInfo, "Start Web Server HTTP running at %s", address_);
    auto pause = 5ms;
    while (!closing_) {
        auto [error, socket] = co_await acceptor_->async_accept(kTuple);
        // Closing the acceptor ends the pending accept with operation_aborted.
        if (closing_ || error == asio::error::operation_aborted) break;
        if (error) {
            if (!Passing(error)) plog::Fatal("Serve: %s\n", error.message());
            // Keeps a lasting shortage, such as no free descriptors, from spinning the loop. The
            // pause doubles from 5 ms through 10, 20 and so on to 640, then stays at 1000 until an
            // accept succeeds.
            asio::steady_timer timer(*io_, pause);
            co_await timer.async_wait(kTuple);
            pause = std::min(pause * 2, std::chrono::milliseconds(1000));
            continue;
        }
        pause = 5ms;
        // The session runs on its own, so the loop goes straight back to accepting.
        asio::co_spawn(*io_, Session(std::move(socket)), asio::detached);
    }
}

// Serves one client connection: reads requests one after another and passes each to the bridge,
// the device proxy or Answer, until a side wants to close, an error comes or the server closes.
asio::awaitable<void> ServerHandler::Impl::Session(tcp::socket socket) {
    // Declared first and so destroyed last: Close counts this task as ended only after its closer,
    // sockets and buffers are gone.
    const Task task(*this);
    // A connection accepted just before Close may start after the closers were walked; nothing
    // would close it later, so it ends here.
    if (closing_) co_return;
    beast::tcp_stream stream(std::move(socket));
    KeptEngine kept;
    // Declared after stream and kept, so it is removed before either is destroyed; its callback
    // refers to both.
    std::optional<Closer> closer(std::in_place, *this, [&stream, &kept] {
        beast::error_code ignored;
        stream.socket().close(ignored);
        kept.Drop();
    });
    beast::error_code addressError;
    const std::string clientIp = stream.socket().remote_endpoint(addressError).address().to_string();
    // Lives across requests, because one read may already bring in the start of the next request.
    beast::flat_buffer buffer;
    bool open = true;
    while (open && !closing_) {
        // A parser serves a single message, so each round makes a new one.
        http::request_parser<http::string_body> parser;
        parser.header_limit(limits::kHeaderBlock);
        parser.body_limit(limits::kRequestBody);
        stream.expires_after(limits::kRead);
        auto [error, read] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (closing_) break;
        if (error == http::error::header_limit || error == http::error::body_limit) {
            // No whole request was read, so a default one supplies the HTTP version. The
            // connection must close after the answer, since the rest of the request may still be
            // on its way.
            StringRequest none;
            StringResponse response = MakeResponse(error == http::error::header_limit ? 431 : 413, kTextType,
                                                   error == http::error::header_limit
                                                       ? "431 Request Header Fields Too Large"
                                                       : "413 Request Entity Too Large",
                                                   none);
            response.keep_alive(false);
            co_await WriteAnswer(stream, response);
            break;
        }
        // bad_target only serves to get the category of Beast's HTTP errors, so any parse error
        // gets a 400. end_of_stream and partial_message mean the client closed, and go to the
        // silent break below.
        if (error && error.category() == http::make_error_code(http::error::bad_target).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message) {
            StringRequest none;
            StringResponse response = MakeResponse(400, kTextType, "400 Bad Request", none);
            response.keep_alive(false);
            co_await WriteAnswer(stream, response);
            break;
        }
        if (error) break;  // closed, reset, or over the read limit
        StringRequest request = parser.release();
        const TargetParts target = SplitTarget(request.target());
        const std::optional<std::string> path = DecodePath(target.path);

        if (path && *path == kBridgePath && settings_.bridge) {
            // The closer must go before the socket is released: its callback refers to this
            // stream, and from here the bridge has the socket.
            closer.reset();
            kept.Drop();
            stream.expires_never();
            try {
                settings_.bridge(stream.release_socket(), std::move(request));
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "[Recovery] the bridge failed: %s\n", failure.what());
            }
            // Skips the drain below, as the stream no longer holds the connection.
            co_return;
        }
        if (path && path->starts_with(kDevicePrefix)) {
            // "/dev/abc/x/y" leaves "abc/x/y" with the slash at 3, so the device is "abc" and the
            // rest "/x/y". "/dev/abc" and "/dev//x" go on to Answer.
            const std::string_view rest = std::string_view(*path).substr(kDevicePrefix.size());
            const std::size_t slash = rest.find('/');
            if (!rest.empty() && slash != 0 && slash != std::string_view::npos) {
                open = co_await ProxyDevice(*this, stream, buffer, kept, request, std::string(rest.substr(0, slash)),
                                            std::string(rest.substr(slash)), target.query, clientIp);
                continue;
            }
        }
        StringResponse response;
        // Page throws when its template fails; caught here, that costs a 500 answer instead of
        // escaping the coroutine.
        try {
            response = Answer(request);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "[Recovery] %s %s: %s\n", std::string(request.method_string()).c_str(),
                         std::string(target.path).c_str(), failure.what());
            response = MakeResponse(500, {}, {}, request);
        }
        // Close may have begun by now, and the client should then be told that the connection
        // ends.
        response.keep_alive(response.keep_alive() && !closing_);
        open = co_await WriteAnswer(stream, response) && response.keep_alive();
    }
    // The engine connection is given up before the drain, which may take up to kDrainLimit.
    kept.Drop();
    beast::error_code ignored;
    // Ends only the sending side, so the client sees the end of the answers while its own input
    // can still be read.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Reads and drops what the client still sends until it closes too: closing with unread input
    // would reset the connection and could lose the last answer on its way.
    stream.expires_after(kDrainLimit);
    // The limit was set once before this loop, so it bounds the whole drain, however steadily the
    // client sends.
    std::array<char, 4096> drained;
    while (!closing_ && stream.socket().is_open()) {
        auto [error, read] = co_await stream.async_read_some(asio::buffer(drained), kTuple);
        if (error) break;
    }
}

// Routes by the decoded path, first match wins: device path without its slash, the page, its
// index.html alias, static files, then 404.
StringResponse ServerHandler::Impl::Answer(const StringRequest& request) {
    const TargetParts target = SplitTarget(request.target());
    const std::optional<std::string> path = DecodePath(target.path);
    if (!path) return MakeResponse(400, kTextType, "400 Bad Request", request);
    // Put back with its "?" for redirects: "/index.html?a=1" leads to "/?a=1".
    const std::string query = target.hasQuery ? "?" + std::string(target.query) : std::string();
    const http::verb method = request.method();
    if (path->starts_with(kDevicePrefix)) {
        const std::string_view rest = std::string_view(*path).substr(kDevicePrefix.size());
        // Only "/dev/:devid/*any" exists: the device path without its slash is sent there.
        if (!rest.empty() && rest.find('/') == std::string_view::npos) {
            // Built from the path as it came, because a Location must stay encoded:
            // "/dev/a%20b?x=1" leads to "/dev/a%20b/?x=1". 307 makes the client repeat its method
            // and body, which 301 does not ensure.
            return Redirect(method == http::verb::get ? 301 : 307, std::string(target.path) + "/" + query, request);
        }
    }
    // HEAD for "/" does not match here and goes to the file lookup below.
    if (method == http::verb::get && *path == "/") return Page(request);
    if (method == http::verb::get && *path == "/index.html") return Redirect(301, "/" + query, request);
    if (method == http::verb::get || method == http::verb::head) {
        if (const ginutils::ServedFile* file = files_.Find(*path)) {
            return MakeResponse(200, file->contentType, std::string(file->bytes), request);
        }
    }
    return MakeResponse(404, kTextType, std::string(kNotFound), request);
}

// Renders the template anew for each request, from data fixed when the server was built.
StringResponse ServerHandler::Impl::Page(const StringRequest& request) {
    auto page = templates_.Execute("index.html", data_);
    if (!page) throw std::runtime_error("the page template failed: " + page.error());
    return MakeResponse(200, kHtmlType, InsertStartScript(std::move(*page), settings_.pageStartScript), request);
}

ServerHandler::ServerHandler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Impl's destructor calls Close once more, which call_once turns into nothing.
ServerHandler::~ServerHandler() { Close(); }
void ServerHandler::Close() { impl_->Close(); }
std::string ServerHandler::Address() const { return impl_->Address(); }
std::uint16_t ServerHandler::Port() const noexcept { return impl_->Port(); }

// Checks files and templates before anything is served. An early return destroys the listener,
// which closes its port.
std::expected<std::unique_ptr<ServerHandler>, std::string> RunServer(Listener listener, devices::DeviceManager& devices,
                                                                     ServerSettings settings) {
    const std::span<const ginutils::EmbeddedFile> table = settings.files.empty() ? web::BuiltInFiles() : settings.files;
    auto files = ginutils::StaticFiles::Load(table);
    if (!files) return std::unexpected("the built-in files are damaged: " + files.error());
    auto templates = ginutils::TemplateSet::Parse(files->Templates());
    if (!templates) return std::unexpected("the page templates are damaged: " + templates.error());
    // Page relies on this template, so its absence fails the start instead of each request.
    if (!templates->Has("index.html")) return std::unexpected("the page templates have no index.html");
    // Must be built before settings is moved into the Impl below.
    const DataProvider data = BuildDataProvider(settings.product, settings.elevated, settings.theme,
                                                settings.refreshRate, settings.processes, settings.plugins);
    auto impl = std::make_unique<ServerHandler::Impl>(std::move(listener), devices, std::move(settings),
                                                      std::move(*files), std::move(*templates), ToTemplateValue(data));
    // Start comes after construction, since the new thread uses the members at once.
    impl->Start();
    return std::make_unique<ServerHandler>(std::move(impl));
}

}  // namespace vdm::server
