// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

// The manager's HTTP server and device proxy against baselines measured in the same run:
//
// 1. Meter polling: engines (vdm-engine-host children) with one "wscloud" client each asking for
//    the meter values every 20 ms, straight to the engines, then through the manager's proxy.
//    Round trips (p50, p99) and CPU per message: the manager's side (this process less its
//    clients' threads) and the engines' (their /proc times).
// 2. Engine page GETs per second through the manager (which keeps each client connection's
//    engine connection) against nginx proxying the same engine (a child with a configuration of
//    its own; skipped when nginx is not installed), with a new engine connection per request (its
//    default) and keeping its engine connections open.
// 3. The page and the largest static file from the manager's server against a bare Beast server
//    sending the same bytes.
// Parts 2 and 3 take turns between the servers compared and give each server's CPU per request
// besides requests per second: on a shared machine the CPU figures are the steadier ones.
//
// The manager's server runs in this process over an isolated system root, with the real device
// manager reading devices written with the registry API. Linux only; run as root.
//
// Options: --seconds N or --seconds=N (each measured stretch, default 10), --engines=N (default 16),
// --clients=N (keep-alive connections of parts 2 and 3, default 4), --only=P (one part alone).
// Others are ignored (the bench script passes the same arguments to every bench).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/registry/registry.h"
#include "tests/reference/engine/web_client.h"
#include "tests/support/run_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/unique_name.h"
#include "tests/support/wait_until.h"
#include "tools/ginutils/static_files.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/device_driver.h"
#include "vdm/devices/driver_device_manager.h"
#include "vdm/server/server.h"
#include "web/built_in_files.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPoll = 20ms;
// The meter values, as the pages read them.
constexpr const char* kMeterGet = R"({"get":{"vu":{"in":null,"out":null}}})";

struct Options {
    int seconds = 10;
    int engines = 16;
    int clients = 4;
    int only = 0;  // one part alone (1 to 3); 0: all
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // "--seconds 30" as well as "--seconds=30"
        if (argument.starts_with("--") && argument.find('=') == std::string::npos && i + 1 < argc &&
            !std::string_view(argv[i + 1]).starts_with("--")) {
            argument += "=" + std::string(argv[i + 1]);
        }
        const auto value = [&](std::string_view name) -> std::optional<int> {
            if (!argument.starts_with(name)) return std::nullopt;
            const int parsed = std::atoi(argument.c_str() + name.size());
            return parsed > 0 ? std::optional<int>(parsed) : std::nullopt;
        };
        if (auto v = value("--seconds=")) options.seconds = *v;
        if (auto v = value("--engines=")) options.engines = *v;
        if (auto v = value("--clients=")) options.clients = *v;
        if (auto v = value("--only=")) options.only = *v;
        if (argument != argv[i]) ++i;  // the value was the next argument
    }
    return options;
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of a child still running, from /proc (fields 14 and 15 of its stat).
double ChildCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A process's time and its children's (nginx's master and its worker).
double TreeCpuSeconds(pid_t pid) {
    double seconds = ChildCpuSeconds(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; children >> child;) seconds += ChildCpuSeconds(child);
    return seconds;
}

// A child process killed (SIGTERM, then SIGKILL) and reaped when the object goes.
class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& log)
        : pid_(vdm::test::StartLoggedProcess(program, arguments, log)) {}
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    bool Running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_;
};

struct Engine {
    std::uint16_t port = 0;
    std::string id;  // the device's instance id
    std::unique_ptr<Child> process;
};

std::string DevicePath(const std::string& id) {
    std::string path = "/dev/";
    for (const char c : id) path += c == '#' ? std::string("%23") : std::string(1, c);
    return path;
}

double Percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double Ratio(double value, double baseline) { return baseline > 0.0 ? value / baseline : 0.0; }

// ---- part 1: meter polling

struct PollResult {
    std::vector<double> roundTripsMs;
    int failures = 0;
    double wall = 0.0;
    double sideCpu = 0.0;     // this process less its polling threads
    double enginesCpu = 0.0;  // every engine process
};

PollResult Poll(const std::vector<Engine>& engines, std::uint16_t managerPort, int seconds) {
    PollResult result;
    std::mutex mutex;
    std::atomic<double> clientsCpu{0.0};
    std::atomic<bool> ready{false};
    std::atomic<int> connected{0};
    std::vector<double> enginesStart;
    for (const Engine& engine : engines) enginesStart.push_back(ChildCpuSeconds(engine.process->Pid()));
    double processStart = 0.0;
    Clock::time_point end;
    std::vector<std::thread> threads;
    for (const Engine& engine : engines) {
        threads.emplace_back([&, port = managerPort ? managerPort : engine.port,
                              target = managerPort ? DevicePath(engine.id) + "/wscloud" : std::string("/wscloud")] {
            std::vector<double> trips;
            int failures = 0;
            double cpu = 0.0;
            try {
                auto client = vdm::refengine::test::WsClient::Connect({port}, {}, target);
                client->Ask(kMeterGet);  // the first answer pays for the set-up
                ++connected;
                while (!ready) std::this_thread::sleep_for(1ms);
                const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                auto next = Clock::now();
                while (Clock::now() < end) {
                    const auto sent = Clock::now();
                    const std::string answer = client->Ask(kMeterGet);
                    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    if (answer.find("\"vu\"") == std::string::npos) ++failures;
                    next += kPoll;
                    std::this_thread::sleep_until(next);
                }
                cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
            } catch (const std::exception& failure) {
                ++connected;
                ++failures;
                std::fprintf(stderr, "poll client on port %u: %s\n", static_cast<unsigned>(port), failure.what());
            }
            clientsCpu = clientsCpu + cpu;
            const std::lock_guard lock(mutex);
            result.roundTripsMs.insert(result.roundTripsMs.end(), trips.begin(), trips.end());
            result.failures += failures;
        });
    }
    vdm::test::WaitUntil([&] { return connected == static_cast<int>(engines.size()); }, 30s);
    processStart = ProcessCpuSeconds();
    for (std::size_t i = 0; i < engines.size(); ++i) enginesStart[i] = ChildCpuSeconds(engines[i].process->Pid());
    const auto start = Clock::now();
    end = start + std::chrono::seconds(seconds);
    ready = true;
    for (auto& thread : threads) thread.join();
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    // The main thread sleeps in join: what is left besides the clients is the server's side.
    result.sideCpu = ProcessCpuSeconds() - processStart - clientsCpu;
    for (std::size_t i = 0; i < engines.size(); ++i) {
        result.enginesCpu += ChildCpuSeconds(engines[i].process->Pid()) - enginesStart[i];
    }
    return result;
}

// ---- parts 2 and 3: keep-alive GETs

struct RateResult {
    long requests = 0;
    long failures = 0;
    double wall = 0.0;
    double clientsCpu = 0.0;  // the client threads' own
    double serverCpu = 0.0;   // the server's, as its target measures it
    double PerSecond() const { return wall > 0.0 ? static_cast<double>(requests) / wall : 0.0; }
    double CpuPerRequest() const { return requests > 0 ? serverCpu / static_cast<double>(requests) : 0.0; }
    void Add(const RateResult& other) {
        requests += other.requests;
        failures += other.failures;
        wall += other.wall;
        clientsCpu += other.clientsCpu;
        serverCpu += other.serverCpu;
    }
};

// `clients` keep-alive connections, each asking for `target` as fast as answers come.
RateResult GetLoop(std::uint16_t port, const std::string& target, int clients, std::chrono::milliseconds duration) {
    std::atomic<long> requests{0};
    std::atomic<long> failures{0};
    std::atomic<double> clientsCpu{0.0};
    const auto start = Clock::now();
    const auto end = start + duration;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            asio::io_context io;
            std::optional<tcp::socket> socket;
            beast::flat_buffer buffer;
            http::request<http::empty_body> request(http::verb::get, target, 11);
            request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
            const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            while (Clock::now() < end) {
                try {
                    if (!socket) {
                        socket.emplace(io);
                        socket->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
                        buffer.clear();
                    }
                    http::write(*socket, request);
                    http::response<http::string_body> response;
                    http::read(*socket, buffer, response);
                    if (response.result_int() == 200 && !response.body().empty()) {
                        ++requests;
                    } else {
                        ++failures;
                    }
                    if (!response.keep_alive()) socket.reset();
                } catch (const std::exception&) {
                    ++failures;
                    socket.reset();
                }
            }
            clientsCpu = clientsCpu + (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
        });
    }
    for (auto& thread : threads) thread.join();
    return {requests, failures, std::chrono::duration<double>(Clock::now() - start).count(), clientsCpu, 0.0};
}

// A bare Beast server on its own thread answering GETs of fixed routes with fixed bytes, one
// coroutine per connection on one io_context: the least any server of this design does.
class BareServer {
public:
    struct Route {
        std::string target;
        std::string contentType;
        std::string bytes;
    };

    explicit BareServer(std::vector<Route> routes)
        : routes_(std::move(routes)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        asio::co_spawn(io_, Accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BareServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> Accept() {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, Session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> Session(tcp::socket socket) {
        beast::flat_buffer buffer;
        try {
            for (;;) {
                http::request<http::empty_body> request;
                co_await http::async_read(socket, buffer, request, asio::use_awaitable);
                http::response<http::string_body> response(http::status::not_found, request.version());
                for (const Route& route : routes_) {
                    if (request.target() == route.target) {
                        response.result(http::status::ok);
                        response.set(http::field::content_type, route.contentType);
                        response.body() = route.bytes;
                    }
                }
                response.keep_alive(request.keep_alive());
                response.prepare_payload();
                co_await http::async_write(socket, response, asio::use_awaitable);
                if (!response.keep_alive()) co_return;
            }
        } catch (const std::exception&) {
            // the client went
        }
    }

    std::vector<Route> routes_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// nginx proxying one engine on a port of its own, with a configuration in a folder of its own.
class Nginx {
public:
    static std::filesystem::path Program() {
        for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
            if (std::filesystem::exists(candidate)) return candidate;
        }
        return {};
    }

    // `keepUpstream`: connections to the engine kept open between requests (nginx's upstream
    // keepalive), to show what reusing them is worth.
    Nginx(std::uint16_t enginePort, bool keepUpstream) : folder_("vdm-bench-nginx") {
        port_ = vdm::refengine::test::FreePort();
        const auto root = folder_.Path().string();
        std::filesystem::create_directories(folder_.Path() / "logs");
        std::ofstream conf(folder_.Path() / "nginx.conf");
        // One worker like the manager's one thread. Upstream as nginx does by default: HTTP/1.0, a
        // new connection per request. Clients keep-alive.
        conf << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
             << "pid " << root << "/nginx.pid;\n"
             << "error_log " << root << "/logs/error.log warn;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n"
             << "  access_log off;\n"
             << "  client_body_temp_path " << root << "/client_body;\n"
             << "  proxy_temp_path " << root << "/proxy;\n"
             << "  fastcgi_temp_path " << root << "/fastcgi;\n"
             << "  uwsgi_temp_path " << root << "/uwsgi;\n"
             << "  scgi_temp_path " << root << "/scgi;\n"
             << "  keepalive_requests 100000000;\n"
             << "  upstream engine { server 127.0.0.1:" << enginePort << "; keepalive 16; }\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << ";\n"
             << "    location / {\n";
        if (keepUpstream) {
            conf << "      proxy_pass http://engine;\n"
                 << "      proxy_http_version 1.1;\n"
                 << "      proxy_set_header Connection \"\";\n";
        } else {
            conf << "      proxy_pass http://127.0.0.1:" << enginePort << ";\n";
        }
        conf << "    }\n"
             << "  }\n"
             << "}\n";
        conf.close();
        process_ = std::make_unique<Child>(Program(),
                                           std::vector<std::string>{"nginx", "-p", root, "-c", "nginx.conf", "-g",
                                                                    "daemon off;"},
                                           folder_.Path() / "logs" / "output.log");
        ready_ = vdm::test::WaitUntil(
            [&] { return process_->Running() && vdm::refengine::test::CanConnect("127.0.0.1", port_); }, 10s);
    }
    ~Nginx() {
        process_.reset();  // SIGTERM: nginx's fast shutdown ends its worker too
    }
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }
    std::string Log() const {
        std::ifstream file(folder_.Path() / "logs" / "error.log");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

private:
    vdm::test::TemporaryFolder folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Child> process_;
    bool ready_ = false;
};

// A server's CPU seconds so far: nullptr for a server in this process (its CPU is then the
// process's less the clients' threads; the main thread waits meanwhile).
using CpuReader = std::function<double()>;

struct Target {
    std::uint16_t port;
    std::string path;
    CpuReader cpu;
};

// Each target asked for `seconds` in all, in turns of a fifth of it: the load other programs put
// on the machine meanwhile falls on every target alike.
std::vector<RateResult> Compare(const std::vector<Target>& targets, int clients, int seconds) {
    constexpr int kTurns = 5;
    const auto turn = std::chrono::milliseconds(seconds * 1000 / kTurns);
    std::vector<RateResult> results(targets.size());
    for (int round = 0; round < kTurns; ++round) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Target& target = targets[i];
            const double cpuStart = target.cpu ? target.cpu() : ProcessCpuSeconds();
            RateResult result = GetLoop(target.port, target.path, clients, turn);
            result.serverCpu =
                target.cpu ? target.cpu() - cpuStart : ProcessCpuSeconds() - cpuStart - result.clientsCpu;
            results[i].Add(result);
        }
    }
    return results;
}

void PrintRate(const char* name, const RateResult& result) {
    std::printf("  %-30s %8.0f req/s  server CPU %6.1f us/req  (%ld requests, %ld failed)\n", name,
                result.PerSecond(), result.CpuPerRequest() * 1e6, result.requests, result.failures);
}

// The largest file the server serves from the built-in table, as its route and bytes.
std::pair<std::string, std::string> LargestStaticFile() {
    std::pair<std::string, std::string> largest;
    for (const auto& file : vdm::web::BuiltInFiles()) {
        const std::string_view path = file.path;
        if (!path.starts_with("static/") || path.ends_with(".html")) continue;
        if (file.size > largest.second.size()) {
            largest = {std::string(path.substr(6)), std::string(reinterpret_cast<const char*>(file.bytes), file.size)};
        }
    }
    return largest;
}

// 1. Meter polling over "wscloud", straight and through the manager's proxy.
void MeterPolling(const std::vector<Engine>& engines, std::uint16_t managerPort, const Options& options) {
    std::printf("1. meter polling: %d wscloud clients, one get of the meters every 20 ms each\n", options.engines);
    std::fflush(stdout);
    // The engines' own load (audio every 10 ms, the update thread) while nobody asks them anything,
    // taken off their CPU per message below.
    double idle = 0.0;
    for (const Engine& engine : engines) idle -= ChildCpuSeconds(engine.process->Pid());
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(std::min(options.seconds, 3)));
    for (const Engine& engine : engines) idle += ChildCpuSeconds(engine.process->Pid());
    const double idleRate = idle / std::chrono::duration<double>(Clock::now() - idleStart).count();

    PollResult straight = Poll(engines, 0, options.seconds);
    PollResult proxied = Poll(engines, managerPort, options.seconds);
    straight.enginesCpu = std::max(0.0, straight.enginesCpu - idleRate * straight.wall);
    proxied.enginesCpu = std::max(0.0, proxied.enginesCpu - idleRate * proxied.wall);
    const auto report = [](const char* name, PollResult& result) {
        const double messages = static_cast<double>(std::max<std::size_t>(result.roundTripsMs.size(), 1));
        const double p50 = Percentile(result.roundTripsMs, 0.50);
        const double p99 = Percentile(result.roundTripsMs, 0.99);
        std::printf("  %-9s %6zu msgs (%d failed)  p50 %6.3f ms  p99 %6.3f ms  manager side %6.1f us/msg"
                    "  engines %6.1f us/msg\n",
                    name, result.roundTripsMs.size(), result.failures, p50, p99, result.sideCpu / messages * 1e6,
                    result.enginesCpu / messages * 1e6);
        return std::tuple{p50, p99, result.sideCpu / messages, result.enginesCpu / messages};
    };
    const auto [p50s, p99s, sideS, engS] = report("straight", straight);
    const auto [p50p, p99p, sideP, engP] = report("proxied", proxied);
    std::printf("  proxied / straight: p50 %.2f, p99 %.2f\n", Ratio(p50p, p50s), Ratio(p99p, p99s));
    std::printf("  manager CPU per proxied message / engine CPU per straight message: %.2f\n", Ratio(sideP, engS));
    std::printf("  (manager side straight, its server idle: %.1f us/msg; engines less their idle load of %.1f%% of"
                " a core)\n\n",
                sideS * 1e6, idleRate * 100.0);
}

// 2. The engine's page through the manager against nginx proxying the same engine.
void EnginePages(const Engine& engine, std::uint16_t managerPort, const Options& options) {
    std::printf("2. engine page GET \"/\" through a proxy, %d keep-alive clients; the manager keeps each\n"
                "   client's engine connection, nginx opens one per request (its default) or keeps them\n",
                options.clients);
    std::fflush(stdout);
    const pid_t enginePid = engine.process->Pid();
    std::vector<Target> targets{{engine.port, "/", [enginePid] { return ChildCpuSeconds(enginePid); }},
                                {managerPort, DevicePath(engine.id) + "/", nullptr}};
    std::optional<Nginx> nginx;
    std::optional<Nginx> nginxKeeping;
    if (Nginx::Program().empty()) {
        std::printf("  nginx is not installed (package nginx-light): its comparison is skipped\n");
    } else {
        nginx.emplace(engine.port, false);
        nginxKeeping.emplace(engine.port, true);
        if (nginx->Ready() && nginxKeeping->Ready()) {
            targets.push_back({nginx->Port(), "/", [pid = nginx->Pid()] { return TreeCpuSeconds(pid); }});
            targets.push_back({nginxKeeping->Port(), "/", [pid = nginxKeeping->Pid()] { return TreeCpuSeconds(pid); }});
        } else {
            std::printf("  nginx did not start: its comparison is skipped\n%s\n%s\n", nginx->Log().c_str(),
                        nginxKeeping->Log().c_str());
        }
    }
    const auto pages = Compare(targets, options.clients, options.seconds);
    PrintRate("engine straight (for scale)", pages[0]);
    PrintRate("through the manager", pages[1]);
    if (pages.size() > 2) {
        PrintRate("through nginx", pages[2]);
        PrintRate("nginx, upstream kept alive", pages[3]);
        std::printf("  manager / nginx: requests/s %.2f (goal: at least 0.90), server CPU per request %.2f\n",
                    Ratio(pages[1].PerSecond(), pages[2].PerSecond()),
                    Ratio(pages[1].CpuPerRequest(), pages[2].CpuPerRequest()));
        std::printf("  nginx kept alive / nginx: requests/s %.2f, server CPU per request %.2f\n",
                    Ratio(pages[3].PerSecond(), pages[2].PerSecond()),
                    Ratio(pages[3].CpuPerRequest(), pages[2].CpuPerRequest()));
        std::printf("  manager / nginx kept alive: requests/s %.2f, server CPU per request %.2f\n",
                    Ratio(pages[1].PerSecond(), pages[3].PerSecond()),
                    Ratio(pages[1].CpuPerRequest(), pages[3].CpuPerRequest()));
    }
    std::printf("\n");
}

// 3. The page and the largest static file against a bare server sending the same bytes.
void OwnFiles(std::uint16_t managerPort, const Options& options) {
    const auto [fileRoute, fileBytes] = LargestStaticFile();
    const auto page = vdm::refengine::test::Http({managerPort}, "GET", "/");
    const std::string fileType(vdm::ginutils::ContentTypeFor(fileRoute));
    BareServer bare({{"/", page.Header("content-type"), page.body}, {fileRoute, fileType, fileBytes}});
    std::printf("3. the manager's own files, %d keep-alive clients, against a bare Beast server with the same"
                " bytes\n",
                options.clients);
    std::fflush(stdout);
    for (const auto& [target, size] :
         {std::pair{std::string("/"), page.body.size()}, std::pair{fileRoute, fileBytes.size()}}) {
        const auto files =
            Compare({{bare.Port(), target, nullptr}, {managerPort, target, nullptr}}, options.clients, options.seconds);
        std::printf("  %s (%zu bytes)\n", target.c_str(), size);
        PrintRate("bare server", files[0]);
        PrintRate("manager", files[1]);
        std::printf("  manager / bare: requests/s %.2f, server CPU per request %.2f\n",
                    Ratio(files[1].PerSecond(), files[0].PerSecond()),
                    Ratio(files[1].CpuPerRequest(), files[0].CpuPerRequest()));
    }
}

int Run(const Options& options) {
    namespace platform = vdm::platform;
    using platform::RegistryHive;
    using platform::RegistryKey;

    const vdm::test::TemporarySystemRoot root("vdm-bench-root");
    const vdm::test::TemporaryFolder toolFolder("vdm-bench-tool");
    const vdm::test::TemporaryFolder engineFolders("vdm-bench-engines");
    const std::string product = "VDMBENCH" + vdm::test::UniqueName();

    // The engines, each on a free loopback port.
    std::printf("starting %d engines (vdm-engine-host)...\n", options.engines);
    std::fflush(stdout);
    const auto host = vdm::test::BuiltProgram("vdm-engine-host");
    std::vector<Engine> engines(static_cast<std::size_t>(options.engines));
    for (std::size_t i = 0; i < engines.size(); ++i) {
        Engine& engine = engines[i];
        char id[32];
        std::snprintf(id, sizeof id, "ROOT#MEDIA#%04zu", i + 1);
        engine.id = id;
        engine.port = vdm::refengine::test::FreePort();
        const auto folder = engineFolders.Folder("engine" + std::to_string(i + 1));
        engine.process = std::make_unique<Child>(
            host,
            std::vector<std::string>{"vdm-engine-host", "--folder", folder.string(), "--http-port",
                                     std::to_string(engine.port), "--name", "Bench " + std::to_string(i + 1)},
            engineFolders.Path() / ("engine" + std::to_string(i + 1) + ".log"));
    }
    for (const Engine& engine : engines) {
        if (!vdm::test::WaitUntil([&] { return vdm::refengine::test::CanConnect("127.0.0.1", engine.port); }, 30s)) {
            std::fprintf(stderr, "engine %s did not start on port %u\n", engine.id.c_str(), engine.port);
            return 1;
        }
    }

    // The devices, as the driver writes them, and the manager's server over them.
    RegistryKey instances;
    const RegistryKey hklm = RegistryKey::Root(RegistryHive::localMachine);
    if (hklm.Create(vdm::devices::InstancesKeyPath(product), platform::kKeyAllAccess, instances) !=
        platform::kErrorSuccess) {
        std::fprintf(stderr, "cannot create the devices' key\n");
        return 1;
    }
    for (const Engine& engine : engines) {
        vdm::devices::Device device;
        device.UUID = engine.id;
        device.Name = "Bench " + engine.id;
        device.HttpPort = engine.port;
        if (!vdm::winregistry::Save(instances, engine.id, device)) {
            std::fprintf(stderr, "cannot write device %s\n", engine.id.c_str());
            return 1;
        }
    }
    vdm::devices::DeviceManagerOptions deviceOptions;
    deviceOptions.executableFolder = toolFolder.Path();
    deviceOptions.elevated = true;
    vdm::devices::DriverDeviceManager devices(product, nullptr, deviceOptions);
    if (!vdm::test::WaitUntil([&] { return devices.GetDevicesCount() == engines.size(); }, 30s)) {
        std::fprintf(stderr, "the device manager did not list the devices\n");
        return 1;
    }
    auto listener = vdm::server::OpenLoopbackListener();
    if (!listener) {
        std::fprintf(stderr, "listener: %s\n", listener.error().c_str());
        return 1;
    }
    vdm::server::ServerSettings settings;
    settings.product.Title = "Bench";
    settings.refreshRate = 20;
    auto started = vdm::server::RunServer(std::move(*listener), devices, settings);
    if (!started) {
        std::fprintf(stderr, "server: %s\n", started.error().c_str());
        return 1;
    }
    std::unique_ptr<vdm::server::ServerHandler> server = std::move(*started);
    const std::uint16_t managerPort = server->Port();

    std::printf("%d engines, %d s per measure; the machine is shared: figures vary between runs\n\n",
                options.engines, options.seconds);

    if (options.only == 0 || options.only == 1) MeterPolling(engines, managerPort, options);
    if (options.only == 0 || options.only == 2) EnginePages(engines.front(), managerPort, options);
    if (options.only == 0 || options.only == 3) OwnFiles(managerPort, options);

    server.reset();
    instances.Close().ignore();
    return 0;  // the engines are stopped as `engines` goes
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::printf("manager_proxy_bench runs as root (an isolated system root with the registry stand-in): skipped\n");
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "manager_proxy_bench: %s\n", failure.what());
        return 1;
    }
}
