/*
 * Runs a private session bus, PipeWire and WirePlumber as child processes, and looks at the result
 * through pw-dump. The constructor sets the environment before it starts the first child, then
 * brings the three up in order, waiting for each one's sign of life before it goes on. StopDaemon
 * and StartDaemon replace PipeWire and WirePlumber while the bus stays up. The node queries all go
 * through Dump, which takes a fresh snapshot on each call. The two WAV functions at the end stand
 * apart from the session and hold no state.
 */
#include "tests/reference/driver/pipewire_session.h"

#include <signal.h>

#include <cstring>
#include <fstream>

#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/wait_until.h"

namespace vdm::test::vaudiod {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrograms[] = {"/usr/bin/dbus-daemon", "/usr/bin/pipewire", "/usr/bin/wireplumber",
                                     "/usr/bin/pw-cat", "/usr/bin/pw-dump"};

// Ends a child: SIGTERM, then SIGKILL after a while (by its id; the object waits for it).
void Stop(std::unique_ptr<DaemonProcess>& child) {
    // A session that failed halfway has children that were never started, and StopDaemon may run
    // twice; both end here.
    if (!child) return;
    if (child->Running()) {
        child->Signal(SIGTERM);
        if (!child->WaitForExit(std::chrono::seconds(5))) child->Signal(SIGKILL);
        child->WaitForExit(std::chrono::seconds(5));
    }
    child.reset();
}

// Appends the lowest `bytes` bytes of the value, least significant first, whatever the byte order
// of the host: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

}  // namespace

std::optional<std::string> PipeWireSession::Missing() {
    for (const char* program : kPrograms) {
        if (!fs::exists(program)) return std::string(program) + " is not installed";
    }
    return std::nullopt;
}

PipeWireSession::PipeWireSession(const fs::path& root, const fs::path& folder) : root_(root), folder_(folder) {
    for (const char* name : {"run", "config", "state"}) fs::create_directories(folder_ / name);
    // The XDG rules want the runtime folder open to its owner alone (mode 0700);
    // create_directories leaves it to the umask.
    fs::permissions(RuntimeFolder(), fs::perms::owner_all);
    const std::string bus = "unix:path=" + (folder_ / "bus").string();
    bool set = environment_.Set("XDG_RUNTIME_DIR", RuntimeFolder().string());
    // The call stands left of && so that it runs even when an earlier one failed; the other way
    // round, one failure would skip all later variables.
    set = environment_.Set("PIPEWIRE_RUNTIME_DIR", RuntimeFolder().string()) && set;
    // PIPEWIRE_REMOTE names the daemon that PipeWire clients connect to, so a value from outside
    // could lead them away from this session.
    set = environment_.Set("PIPEWIRE_REMOTE", std::nullopt) && set;
    set = environment_.Set("DBUS_SESSION_BUS_ADDRESS", bus) && set;
    set = environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string()) && set;
    set = environment_.Set("XDG_STATE_HOME", (folder_ / "state").string()) && set;
    EXPECT_TRUE(set);
    // With --nofork the bus stays the process that was started, so its process id is the one to
    // signal later.
    bus_ = std::make_unique<DaemonProcess>(
        root_, std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + bus},
        folder_ / "dbus.log", "/usr/bin/dbus-daemon");
    // Without the bus nothing else is started and ready_ stays false; the destructor still ends
    // whatever runs.
    if (!WaitUntil([&] { return fs::exists(folder_ / "bus"); }, std::chrono::seconds(20))) return;
    ready_ = StartDaemon();
}

PipeWireSession::~PipeWireSession() {
    StopDaemon();
    Stop(bus_);
}

bool PipeWireSession::StartDaemon() {
    // The count gives each start its own logs, "pipewire-1.log" and then "pipewire-2.log", so
    // Logs() still shows those from before a restart.
    ++starts_;
    const std::string suffix = "-" + std::to_string(starts_) + ".log";
    pipewire_ = std::make_unique<DaemonProcess>(root_, std::vector<std::string>{}, folder_ / ("pipewire" + suffix),
                                                "/usr/bin/pipewire");
    // WirePlumber is a client of this socket, so it starts only once the socket is there. On a
    // timeout pipewire_ keeps its child for StopDaemon to end.
    if (!WaitUntil([&] { return fs::exists(RuntimeFolder() / "pipewire-0"); }, std::chrono::seconds(20))) return false;
    wireplumber_ = std::make_unique<DaemonProcess>(root_, std::vector<std::string>{},
                                                   folder_ / ("wireplumber" + suffix), "/usr/bin/wireplumber");
    // WirePlumber is up once its client has registered with PipeWire.
    return WaitUntil(
        [&] {
            for (const auto& object : Dump()) {
                if (object.value("type", "") != "PipeWire:Interface:Client") continue;
                const auto props = object["info"]["props"];
                if (props.value("application.name", "") == "WirePlumber") return true;
            }
            return false;
        },
        std::chrono::seconds(30));
}

void PipeWireSession::StopDaemon() {
    // The client goes before the server it is connected to.
    Stop(wireplumber_);
    Stop(pipewire_);
    // A daemon killed leaves its socket behind: gone, as when the session ends.
    std::error_code ignored;
    // A socket left here would satisfy the wait in StartDaemon at once, before the new PipeWire
    // listens. Errors are dropped because the destructor comes through here too.
    fs::remove(RuntimeFolder() / "pipewire-0", ignored);
    fs::remove(RuntimeFolder() / "pipewire-0.lock", ignored);
}

std::string PipeWireSession::Logs() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (entry.path().extension() != ".log") continue;
        text += "--- " + entry.path().filename().string() + "\n" + FileText(entry.path());
    }
    return text;
}

nlohmann::json PipeWireSession::Dump() const {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    const ProcessResult dumped = RunProcess("/usr/bin/pw-dump", CommandLine("pw-dump", {}), options);
    // A failed or unreadable dump becomes an empty array, so callers that poll see no objects and
    // try again.
    if (dumped.exitCode != 0) return nlohmann::json::array();
    // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
    // array.
    const auto parsed = nlohmann::json::parse(dumped.out, nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

std::vector<PipeWireNodeInfo> PipeWireSession::Nodes() const {
    std::vector<PipeWireNodeInfo> nodes;
    for (const auto& object : Dump()) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto props = object["info"]["props"];
        nodes.push_back(PipeWireNodeInfo{object.value("id", 0), props.value("node.name", ""),
                                         props.value("node.description", ""), props.value("media.class", "")});
    }
    return nodes;
}

std::optional<PipeWireNodeInfo> PipeWireSession::Node(const std::string& name) const {
    for (const PipeWireNodeInfo& node : Nodes()) {
        if (node.name == name) return node;
    }
    return std::nullopt;
}

void WriteFloatWav(const fs::path& file, const std::vector<float>& samples) {
    const auto bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    std::string header = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, plus the
    // samples. For 480 samples that is 36 + 1920 = 1956.
    PutLittleEndian(header, 36 + bytes, 4);
    header += "WAVEfmt ";
    PutLittleEndian(header, 16, 4);
    PutLittleEndian(header, 3, 2);  // IEEE float
    PutLittleEndian(header, 1, 2);  // mono
    PutLittleEndian(header, 48000, 4);
    // Bytes per second, 48000 frames of 4 bytes; next come the bytes per frame (4) and the bits
    // per sample (32).
    PutLittleEndian(header, 48000 * 4, 4);
    PutLittleEndian(header, 4, 2);
    PutLittleEndian(header, 32, 2);
    header += "data";
    PutLittleEndian(header, bytes, 4);
    std::ofstream out(file, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}

std::vector<float> ReadFloatWav(const fs::path& file) {
    const std::string bytes = FileText(file);
    // The chunks after the RIFF header, to "data" (the recorder may write others before it).
    std::size_t at = 12;
    while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, sizeof size);
        // Chunks are padded to an even length, and the padding is not in their size: a chunk of 7
        // bytes moves on by 8 + 7 + 1 = 16.
        at += 8 + size + (size & 1);
    }
    if (at + 8 > bytes.size()) return {};
    at += 8;
    // Counts whole samples only, so a file cut off in the middle of one loses that rest: 10 bytes
    // give 2 samples.
    std::vector<float> samples((bytes.size() - at) / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + at, samples.size() * sizeof(float));
    return samples;
}

}  // namespace vdm::test::vaudiod
