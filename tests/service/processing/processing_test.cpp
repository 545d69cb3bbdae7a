// The whole service side at work: the reference driver with its devices, vdm-service in processing
// mode with the reference engine, and audio played into a device and recorded back from it, all as
// real processes in a system root of the test's own.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "platform/devices/control_file.h"
#include "platform/files/protected_file.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/reference/engine/web_client.h"
#include "tests/service/engine/engine_files.h"
#include "tools/crypto/key_setting.h"
#include "tools/crypto/secret_cipher.h"
#include "tests/support/run_process.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/service_tool.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;
using vaudiod::kFirstDevice;
using vaudiod::kSecondDevice;

constexpr const char* kInstancesKey = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances\\";
constexpr float kEngineCeiling = 0.8913f;  // the reference engine's limiter: -1 dBFS
constexpr std::size_t kSampleRate = 48000;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

// A full-scale sine, `seconds` long.
std::vector<float> Tone(double seconds, float amplitude = 1.0f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) /
                                                             static_cast<double>(kSampleRate)));
    }
    return samples;
}

// The CPU time a process has used so far (user and system), from /proc.
std::chrono::duration<double> CpuTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command name, which may hold blanks: state is field 3, utime and stime 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stod(field);
    }
    return std::chrono::duration<double>(ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

float Peak(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::abs(sample));
    return peak;
}

class ProcessingTest : public vaudiod::DriverTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the reference driver runs as root (the device tree is HKLM's)";
        DriverTest::SetUp();
    }

    void TearDown() override {
        if (geteuid() != 0) return;
        if (service_ && service_->Running()) {
            service_->Signal(SIGTERM);
            EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
        }
        const std::string log = ServiceLog();
        for (const char* fault : {"Sanitizer", "runtime error:", "FATAL"}) {
            EXPECT_EQ(log.find(fault), std::string::npos) << log;
        }
        service_.reset();
        DriverTest::TearDown();
    }

    // vdm-service in processing mode, most verbose, with the engine beside it: the built one, or a
    // variant (the program is then copied into the variant's folder).
    vaudiod::DaemonProcess& StartService(const std::string& variant = {}) {
        fs::path program = BuiltProgram("vdm-service");
        if (!variant.empty()) {
            const fs::path folder = Root() / ("engine-" + variant);
            fs::create_directories(folder);
            fs::copy_file(VariantLibrary(variant), folder / VariantLibrary(variant).filename());
            fs::copy_file(program, folder / program.filename());
            program = folder / program.filename();
        }
        service_ = std::make_unique<vaudiod::DaemonProcess>(Root(), std::vector<std::string>{"-vvvvvv"},
                                                            Root() / "service.log", program);
        return *service_;
    }

    // The reference driver running, with its package installed as a user installs it.
    void StartDriver() {
        StartDaemon();
        const ProcessResult installed = Tool({"-D"});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
    }

    // A device added with the tool (it is given the next free instance id, which the test names)
    // and started by the driver.
    void AddDevice(const std::string& instanceId) {
        std::string keyName = instanceId;
        std::replace(keyName.begin(), keyName.end(), '\\', '#');
        const ProcessResult added = Tool({"-a"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        ASSERT_EQ(added.out, keyName + "\n");
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(instanceId)); })) << Daemon().Log();
    }

    static ProcessResult Tool(const std::vector<std::string>& arguments) { return RunServiceTool(arguments); }

    std::string ServiceLog() const { return service_ ? service_->Log() : std::string(); }

    bool WaitForServiceLog(const std::string& text, std::size_t count = 1) {
        return service_->WaitForLog(text, std::chrono::seconds(20), count);
    }

    // Plays `tone` into the device while recording it; the recorded samples after the first
    // `skip` seconds (the engine's first pass and the rise of its gain control).
    std::vector<float> PlayAndRecord(const std::string& instanceId, const std::vector<float>& tone, double skip) {
        vaudiod::FifoReader recording(RecordingFifo(instanceId));
        std::thread player([&] { EXPECT_TRUE(vaudiod::WriteFifo(PlaybackFifo(instanceId), vaudiod::SampleBytes(tone))); });
        const std::size_t bytes = tone.size() * sizeof(float);
        const std::vector<std::uint8_t> recorded = recording.Read(bytes, std::chrono::seconds(20));
        player.join();
        std::vector<float> samples = vaudiod::Samples(recorded);
        const auto skipped = std::min(samples.size(), static_cast<std::size_t>(skip * kSampleRate));
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skipped));
        return samples;
    }

    // A value of a device's configuration record, as the manager writes it.
    static void SetDeviceValue(const std::string& keyName, const std::string& name, std::uint32_t type,
                               const std::vector<std::byte>& data) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                      .Create(std::string(kInstancesKey) + keyName, platform::kKeyAllAccess, key),
                  platform::kErrorSuccess);
        ASSERT_EQ(key.SetValue(name, type, data), platform::kErrorSuccess);
    }
    static void DeleteDeviceValue(const std::string& keyName, const std::string& name) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                      .Open(std::string(kInstancesKey) + keyName, platform::kKeyAllAccess, key),
                  platform::kErrorSuccess);
        ASSERT_EQ(key.DeleteValue(name), platform::kErrorSuccess);
    }
    static void SetDeviceName(const std::string& keyName, const std::string& text) {
        SetDeviceValue(keyName, "Name", platform::kRegSz, platform::TextValueData(text));
    }
    static void SetDeviceHttpPort(const std::string& keyName, std::uint16_t port) {
        SetDeviceValue(keyName, "HttpPort", platform::kRegDword, platform::DwordValueData(port));
    }
    // The device's administrator password, stored encrypted as the manager stores it (under an
    // installation key of the test's own).
    static void SetDevicePassword(const std::string& keyName, const std::string& password) {
        SetDeviceValue(keyName, "AdminPassword", platform::kRegSz, platform::TextValueData(StoredSecret(password)));
    }
    // A text stored encrypted, as the manager stores passwords (under an installation key of the
    // test's own).
    static std::string StoredSecret(const std::string& password) {
        if (!fs::exists(crypto::KeySettingFile())) {
            crypto::KeySetting setting;
            for (std::size_t i = 0; i < setting.key.size(); ++i) setting.key[i] = static_cast<std::uint8_t>(0x30 + i);
            for (std::size_t i = 0; i < setting.iv.size(); ++i) setting.iv[i] = static_cast<std::uint8_t>(7 * i + 1);
            for (std::size_t i = 0; i < setting.filler.size(); ++i) setting.filler[i] = static_cast<std::uint8_t>(0xC0 + i);
            fs::create_directories(crypto::KeySettingFile().parent_path());
            EXPECT_TRUE(platform::CreateProtectedFile(crypto::KeySettingFile(), crypto::EncodeKeySetting(setting)));
        }
        const auto stored = crypto::Encrypt(password);
        EXPECT_TRUE(stored);
        return stored.value_or("");
    }
    // A text of the global parameters ("parameters" beside "instances").
    static void SetGlobalText(const std::string& name, const std::string& text) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                      .Create("SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\parameters", platform::kKeyAllAccess, key),
                  platform::kErrorSuccess);
        ASSERT_EQ(key.SetValue(name, platform::kRegSz, platform::TextValueData(text)), platform::kErrorSuccess);
    }
    // The recording of a short tone through the device is loud: the audio goes through. A service
    // just started may still be setting up the device (slow under the sanitizers on a busy
    // machine): the tone is played again, a few times, until it comes through.
    void ExpectAudioThrough(const std::string& instanceId) {
        float peak = 0.0f;
        for (int attempt = 0; attempt < 5 && peak <= 0.3f; ++attempt) {
            peak = Peak(PlayAndRecord(instanceId, Tone(1.0), 0.5));
        }
        EXPECT_GT(peak, 0.3f) << ServiceLog();
    }

    std::unique_ptr<vaudiod::DaemonProcess> service_;
};

TEST_F(ProcessingTest, DevicesPresentAtStartAreProcessedAndEndWithTheService) {
    StartDriver();
    AddDevice(kFirstDevice);
    AddDevice(kSecondDevice);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("Instance added: ", 2)) << ServiceLog();

    const std::vector<float> out = PlayAndRecord(kFirstDevice, Tone(3.0), 1.0);
    ASSERT_GT(out.size(), kSampleRate) << ServiceLog();
    // Processed: loud, but never above the limiter's ceiling.
    EXPECT_GT(Peak(out), 0.3f);
    EXPECT_LE(Peak(out), kEngineCeiling + 1e-3f);

    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
    EXPECT_EQ(Count(ServiceLog(), "Instance removed: "), 2u) << ServiceLog();
}

// An engine that makes no instance, and one whose update task never reports ready: the pass
// records its failure, starts no web server, names nothing, and the audio passes unchanged.
TEST_F(ProcessingTest, WithoutAnEngineInstanceTheAudioPassesUnchanged) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    StartDriver();
    AddDevice(kFirstDevice);
    struct Case {
        const char* variant;
        const char* engineGaveUp;  // the engine's line once the pass has no engine instance
    };
    for (const auto& [variant, engineGaveUp] :
         {Case{"no-instances", "instance not created"}, Case{"update-never-ready", "instance closed in "}}) {
        SCOPED_TRACE(variant);
        const std::uint16_t port = refengine::test::FreePort();
        SetDeviceName(kKey, std::string("Named by ") + variant);
        SetDeviceHttpPort(kKey, port);
        const fs::path trace = Root() / (std::string("trace-") + variant + ".jsonl");
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", trace.string()));
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_LEVEL", "5"));
        StartService(variant);
        platform::UnsetEnv("VDM_TRACE_FILE");
        platform::UnsetEnv("VDM_TRACE_LEVEL");
        ASSERT_TRUE(WaitForServiceLog("Instance added: ")) << ServiceLog();
        ASSERT_TRUE(WaitForServiceLog(engineGaveUp)) << ServiceLog();

        const std::vector<float> out = PlayAndRecord(kFirstDevice, Tone(2.0, 0.99f), 0.5);
        ASSERT_GT(out.size(), kSampleRate / 2) << ServiceLog();
        EXPECT_NEAR(Peak(out), 0.99f, 1e-3f);
        EXPECT_FALSE(refengine::test::CanConnect("127.0.0.1", port));
        for (const std::string& endpoint : NodeChildren(kFirstDevice)) {
            EXPECT_NE(EnumString(endpoint, "DeviceDesc"), std::string("Named by ") + variant) << endpoint;
        }
        service_->Signal(SIGTERM);
        EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
        const std::string log = ServiceLog();
        EXPECT_EQ(log.find("web server: HTTP on"), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed to start Webserver for "), std::string::npos) << log;

        std::size_t failures = 0;
        std::ifstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            if (nlohmann::json::parse(line)["name"] == "Creating instance failed") ++failures;
        }
        EXPECT_GE(failures, 1u);
        fs::remove(Root() / "service.log");
    }
}

TEST_F(ProcessingTest, DevicesComingAndGoingWhileRunningGetAndLoseTheirInstance) {
    StartDriver();
    StartService();
    ASSERT_TRUE(WaitForServiceLog("QUORVANE.CL Version ")) << ServiceLog();

    AddDevice(kFirstDevice);
    ASSERT_TRUE(WaitForServiceLog("Instance added: ")) << ServiceLog();
    ASSERT_TRUE(WaitForServiceLog("instance created in ")) << ServiceLog();  // the engine's line
    const vaudiod::RemovalAnswer removal = vaudiod::RequestRemoval(kFirstDevice);
    EXPECT_TRUE(removal.answered);
    EXPECT_EQ(removal.status, 0);
    ASSERT_TRUE(WaitForServiceLog("Instance removed: ")) << ServiceLog();
    // The instance's threads had ended before the line: their last words come earlier in the log.
    const std::string log = ServiceLog();
    ASSERT_NE(log.rfind("Instance stopping for "), std::string::npos) << log;
    EXPECT_LT(log.rfind("Instance stopping for "), log.find("Instance removed: ")) << log;
}

// The driver process dies while two devices stream (killed, crashed, restarted by its package
// manager): the service takes it as the devices' removal. It waits for the driver without spinning
// or flooding its log, and both devices stream again once the driver is back.
TEST_F(ProcessingTest, TheDriverProcessDyingIsARemovalAndTheAudioResumesWhenItIsBack) {
    StartDriver();
    AddDevice(kFirstDevice);
    AddDevice(kSecondDevice);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("Instance added: ", 2)) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);
    ExpectAudioThrough(kSecondDevice);

    const std::size_t logAtKill = ServiceLog().size();
    Daemon().Signal(SIGKILL);
    ASSERT_TRUE(Daemon().WaitForExit());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the service notices
    const auto cpuBefore = CpuTime(service_->Pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double share = (CpuTime(service_->Pid()) - cpuBefore) / (std::chrono::steady_clock::now() - start);
    const std::size_t logGrowth = ServiceLog().size() - logAtKill;
    EXPECT_LT(share, 0.2) << "of one core while the driver is gone";
    EXPECT_LT(logGrowth, 16u * 1024u) << ServiceLog().substr(logAtKill, 4096);

    // Back: the driver brings the devices up again from the device tree, and the service reopens them.
    StartDaemon();
    for (const char* device : {kFirstDevice, kSecondDevice}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(device)); })) << Daemon().Log();
        EXPECT_TRUE(WaitUntil([&] { return Peak(PlayAndRecord(device, Tone(0.5), 0.1)) > 0.3f; },
                              std::chrono::seconds(10)))
            << ServiceLog().substr(logAtKill, 16384);
    }
}

// A rename is applied live: the engine's processor name, the endpoints' descriptions and the pin
// names follow it while the audio goes on through the same engine instance.
TEST_F(ProcessingTest, ARenameWhileStreamingReachesTheEngineTheEndpointsAndThePins) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    const std::uint16_t port = refengine::test::FreePort();
    StartDriver();
    AddDevice(kFirstDevice);
    SetDeviceName(kKey, "Before");
    SetDeviceHttpPort(kKey, port);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("web server: HTTP on")) << ServiceLog();

    std::vector<float> out;
    std::thread stream([&] { out = PlayAndRecord(kFirstDevice, Tone(3.0), 0.0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    SetDeviceName(kKey, "Studio A");
    stream.join();

    const std::vector<std::string> endpoints = NodeChildren(kFirstDevice);
    ASSERT_EQ(endpoints.size(), 2u);
    for (const std::string& endpoint : endpoints) {
        EXPECT_TRUE(WaitUntil([&] { return EnumString(endpoint, "DeviceDesc") == "Studio A"; })) << endpoint;
    }
    const auto client = refengine::test::WsClient::Connect({port});
    const nlohmann::json answer = nlohmann::json::parse(client->Ask(R"({"get":{"processorname":null}})"));
    EXPECT_EQ(answer["get"]["processorname"], "Studio A") << answer;
    // The six pin names under the device's three interface keys (the topology pins as mixers).
    struct Pin {
        const char* interfaceClass;
        const char* subKey;
        const char* name;
    };
    const std::vector<Pin> pins{
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#WaveCapture", "Studio A"},
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#WaveRender", "Studio A"},
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#TopologyCapture", "Studio A mixer"},
        {"{6994ad04-93ef-11d0-a3cc-00a0c9223196}", "#TopologyRender", "Studio A mixer"},
        {"{65e8773d-8f56-11d0-a3b9-00a0c9223196}", "#WaveCapture", "Studio A"},
        {"{65E8773E-8F56-11D0-A3B9-00A0C9223196}", "#WaveRender", "Studio A"},
    };
    for (const Pin& pin : pins) {
        const std::string path = std::string("SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") +
                                 pin.interfaceClass + "\\##?#" + kKey + "#" + pin.interfaceClass + "\\" + pin.subKey +
                                 "\\Device Parameters";
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine).Open(path, platform::kKeyRead, key),
                  platform::kErrorSuccess)
            << path;
        std::uint32_t type = 0;
        std::vector<std::byte> data;
        ASSERT_EQ(platform::ReadValue(key, "", "FriendlyName", platform::kRrfRtRegSz, type, data), platform::kErrorSuccess);
        EXPECT_EQ(data, platform::TextValueData(pin.name)) << path;
    }
    // Live: the same engine instance all along, and the whole tone came back.
    EXPECT_EQ(Count(ServiceLog(), "Creating process for "), 1u) << ServiceLog();
    EXPECT_EQ(out.size(), Tone(3.0).size());
    EXPECT_GT(Peak(out), 0.3f);
}

// A new web port restarts the engine's web server only; the processing goes on in the same engine
// instance.
TEST_F(ProcessingTest, ANewWebPortMovesTheEnginesPageWithoutRebuildingTheEngine) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    const std::uint16_t first = refengine::test::FreePort();
    StartDriver();
    AddDevice(kFirstDevice);
    // The record as the manager writes it: the name first (the values are read in order, and a
    // missing one ends the reading).
    SetDeviceName(kKey, "Studio A");
    SetDeviceHttpPort(kKey, first);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("web server: HTTP on")) << ServiceLog();
    EXPECT_EQ(refengine::test::Http({first}, "GET", "/").status, 200u);
    // Streaming: a change now is the control task's (before the audio loop runs, a change of the
    // device's record rebuilds the instance, by design).
    ExpectAudioThrough(kFirstDevice);

    const std::uint16_t second = refengine::test::FreePort();
    SetDeviceHttpPort(kKey, second);
    ASSERT_TRUE(WaitUntil([&] { return refengine::test::CanConnect("127.0.0.1", second); })) << ServiceLog();
    EXPECT_EQ(refengine::test::Http({second}, "GET", "/").status, 200u);
    EXPECT_FALSE(refengine::test::CanConnect("127.0.0.1", first));
    EXPECT_EQ(Count(ServiceLog(), "Creating process for "), 1u) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);
}

// One of the three global texts changed rebuilds every instance; another global value does
// nothing.
TEST_F(ProcessingTest, AGlobalParameterChangeRebuildsEveryInstance) {
    StartDriver();
    AddDevice(kFirstDevice);
    AddDevice(kSecondDevice);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("Creating process for ", 2)) << ServiceLog();

    SetGlobalText("Groups", "studio");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Count(ServiceLog(), "Global parameters changed"), 0u) << ServiceLog();
    EXPECT_EQ(Count(ServiceLog(), "Creating process for "), 2u) << ServiceLog();

    SetGlobalText("SSLCertificate", (Root() / "certificate.pem").string());
    ASSERT_TRUE(WaitForServiceLog("Global parameters changed, reloading all units")) << ServiceLog();
    ASSERT_TRUE(WaitForServiceLog("Creating process for ", 4)) << ServiceLog();
    // The variables changed while no engine instance existed (the engine warns at an instance's
    // end when they changed in its lifetime).
    EXPECT_EQ(Count(ServiceLog(), "changed while the instance in"), 0u) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);
    ExpectAudioThrough(kSecondDevice);
}

// The trace sink at level 4 gets the instance thread's activity only; at level 5 with every
// keyword, each audio pass writes its activities in order, numbered by the pass counter.
TEST_F(ProcessingTest, TracingFollowsTheEnabledLevel) {
    StartDriver();
    AddDevice(kFirstDevice);
    for (const int level : {4, 5}) {
        SCOPED_TRACE(level);
        const fs::path trace = Root() / ("trace-" + std::to_string(level) + ".jsonl");
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", trace.string()));
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_LEVEL", std::to_string(level)));
        StartService();
        ASSERT_TRUE(WaitForServiceLog("Instance added: ")) << ServiceLog();
        ExpectAudioThrough(kFirstDevice);
        service_->Signal(SIGTERM);
        EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
        platform::UnsetEnv("VDM_TRACE_FILE");
        platform::UnsetEnv("VDM_TRACE_LEVEL");

        std::vector<nlohmann::json> events;
        std::ifstream lines(trace);
        for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
        ASSERT_FALSE(events.empty());
        if (level == 4) {
            for (const nlohmann::json& event : events) EXPECT_EQ(event["name"], "WDM thread") << event;
            continue;
        }
        // The starts of each pass, by its counter: a pass after the first (the engine is one pass
        // behind) starts its activities in this order.
        std::map<std::int64_t, std::vector<std::string>> passes;
        for (const nlohmann::json& event : events) {
            if (event["opcode"] != 1 || !event["fields"].contains("counter")) continue;
            passes[event["fields"]["counter"].get<std::int64_t>()].push_back(event["name"].get<std::string>());
        }
        ASSERT_GT(passes.size(), 2u);
        EXPECT_EQ(passes.at(1), (std::vector<std::string>{"Audio Loop", "Processing audio", "Converting audio out",
                                                          "Writing audio", "Reading audio", "Converting audio in"}));
    }
}

// Under ThreadSanitizer this is the service's own race check: starts and stops while devices come
// and go and get renamed.
TEST_F(ProcessingTest, StartsAndStopsWhileDevicesComeGoAndAreRenamed) {
    StartDriver();
    AddDevice(kFirstDevice);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        StartService();
        ASSERT_TRUE(WaitForServiceLog("Instance added: ")) << ServiceLog();
        AddDevice(kSecondDevice);
        SetDeviceName("ROOT#MEDIA#0000", "Round " + std::to_string(round));
        const vaudiod::RemovalAnswer removal = vaudiod::RequestRemoval(kSecondDevice);
        EXPECT_TRUE(removal.answered);
        service_->Signal(SIGTERM);
        EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
        const std::string log = ServiceLog();
        for (const char* fault : {"Sanitizer", "runtime error:", "FATAL"}) {
            EXPECT_EQ(log.find(fault), std::string::npos) << log;
        }
        fs::remove(Root() / "service.log");
    }
}

// A new password reaches the running engine's account: the administrator logs in with it, and the
// engine instance is not rebuilt for it.
TEST_F(ProcessingTest, ANewPasswordReachesTheRunningEngine) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    const std::uint16_t port = refengine::test::FreePort();
    StartDriver();
    AddDevice(kFirstDevice);
    SetDeviceName(kKey, "Studio A");
    SetDeviceHttpPort(kKey, port);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("web server: HTTP on")) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);
    const auto session = [&] { return nlohmann::json::parse(refengine::test::Http({port}, "GET", "/session").body); };
    EXPECT_EQ(session()["account"], false);

    SetDevicePassword(kKey, "blue-45-harbour");
    ASSERT_TRUE(WaitUntil([&] { return session()["account"] == true; })) << ServiceLog();
    const nlohmann::json login{{"user", "admin"}, {"password", "blue-45-harbour"}};
    EXPECT_EQ(refengine::test::Http({port}, "POST", "/login", login.dump()).status, 200u);
    EXPECT_EQ(Count(ServiceLog(), "Creating process for "), 1u) << ServiceLog();
}

// The administrator's account survives a key setting that was lost or replaced by another one:
// the service makes no new key in place of a lost one, and a password it cannot read leaves the
// engine's account as it was, rather than opening it to visitors and refusing the real password.
TEST_F(ProcessingTest, AnUnreadablePasswordLeavesTheEnginesAccountAsItWas) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    const std::uint16_t port = refengine::test::FreePort();
    const fs::path authFile = Root() / "var" / "lib" / "TOLVIX" / "QUORVANE.CL.drv" / kKey / "auth.json";
    const auto session = [&] { return nlohmann::json::parse(refengine::test::Http({port}, "GET", "/session").body); };
    const nlohmann::json login{{"user", "admin"}, {"password", "blue-45-harbour"}};
    StartDriver();
    AddDevice(kFirstDevice);
    SetDeviceName(kKey, "Studio A");
    SetDeviceHttpPort(kKey, port);
    SetDevicePassword(kKey, "blue-45-harbour");
    const std::vector<std::uint8_t> installedKey = vdm::platform::ReadProtectedFile(crypto::KeySettingFile(), 1000).value();

    StartService();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(authFile) && session()["account"] == true; })) << ServiceLog();
    service_->Signal(SIGTERM);
    ASSERT_EQ(service_->WaitForExit(), 0) << ServiceLog();
    const std::optional<std::vector<std::uint8_t>> authBefore = ReadFileBytes(authFile);

    crypto::KeySetting other;
    other.key.fill(0x5A);
    const struct {
        const char* what;
        std::function<void()> damage;
        std::string logged;
    } cases[] = {
        {"key setting lost", [] { fs::remove(crypto::KeySettingFile()); },
         "not found, while the configuration holds secrets encrypted with it"},
        {"key setting of another installation",
         [&] {
             fs::remove(crypto::KeySettingFile());
             ASSERT_TRUE(platform::CreateProtectedFile(crypto::KeySettingFile(), crypto::EncodeKeySetting(other)));
         },
         "The device's stored \"AdminPassword\" was not made with this installation's key setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const std::optional<std::vector<std::uint8_t>> keyBefore = ReadFileBytes(crypto::KeySettingFile());
        StartService();
        ASSERT_TRUE(WaitForServiceLog(c.logged)) << ServiceLog();
        ASSERT_TRUE(WaitForServiceLog("The engine's administrator account is left as it was")) << ServiceLog();
        EXPECT_EQ(session()["account"], true) << ServiceLog();
        EXPECT_EQ(refengine::test::Http({port}, "POST", "/login", login.dump()).status, 200u) << ServiceLog();
        EXPECT_EQ(ReadFileBytes(authFile), authBefore);
        EXPECT_EQ(ReadFileBytes(crypto::KeySettingFile()), keyBefore) << "the key setting was replaced";
        service_->Signal(SIGTERM);
        ASSERT_EQ(service_->WaitForExit(), 0) << ServiceLog();
    }

    // With its own key back, the password applies again.
    fs::remove(crypto::KeySettingFile());
    ASSERT_TRUE(platform::CreateProtectedFile(crypto::KeySettingFile(), installedKey));
    SetDevicePassword(kKey, "grey-17-quay");
    StartService();
    ExpectAudioThrough(kFirstDevice);  // the audio loop runs once the account is set up
    const nlohmann::json newLogin{{"user", "admin"}, {"password", "grey-17-quay"}};
    EXPECT_EQ(refengine::test::Http({port}, "POST", "/login", newLogin.dump()).status, 200u) << ServiceLog();
}

// While the control file cannot be opened (another client holds it), a change of the device's
// record rebuilds the instance at the end of the one-second retry; once the file is free the audio
// flows.
TEST_F(ProcessingTest, AChangeDuringTheOpenRetryRebuildsTheInstance) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    StartDriver();
    AddDevice(kFirstDevice);
    SetDeviceName(kKey, "Before");
    std::int32_t openStatus = -1;
    auto holder = vaudiod::OpenControl(ControlSocket(kFirstDevice), openStatus);
    ASSERT_TRUE(holder);
    ASSERT_EQ(openStatus, 0);
    StartService();
    ASSERT_TRUE(WaitForServiceLog("Failed to open audio driver for Before")) << ServiceLog();

    SetDeviceName(kKey, "After");
    ASSERT_TRUE(WaitForServiceLog("Creating process for After")) << ServiceLog();
    EXPECT_EQ(Count(ServiceLog(), "Creating process for "), 2u) << ServiceLog();
    holder.reset();
    ExpectAudioThrough(kFirstDevice);
}

// The instance thread's failure lines, and the lines it must not write, each with the device
// set-up that leads to it.
TEST_F(ProcessingTest, TheInstanceThreadReportsWhatWentWrongAndNothingElse) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    constexpr const char* kSecondKey = "ROOT#MEDIA#0001";
    // The device's account store (in this case's system root).
    const auto authFile = [this, kKey] { return Root() / "var" / "lib" / "TOLVIX" / "QUORVANE.CL.drv" / kKey / "auth.json"; };
    const auto visitorAccess = [&authFile]() -> std::optional<std::string> {
        std::ifstream file(authFile());
        const nlohmann::json stored = nlohmann::json::parse(file, nullptr, false);
        if (!stored.is_object() || !stored.contains("unlogged_access")) return std::nullopt;
        return stored["unlogged_access"].get<std::string>();
    };
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"two devices on one port: one web server fails, both devices process",
         [&] {
             const std::uint16_t port = refengine::test::FreePort();
             AddDevice(kSecondDevice);
             SetDeviceName(kKey, "Studio A");
             SetDeviceHttpPort(kKey, port);
             SetDeviceName(kSecondKey, "Studio B");
             SetDeviceHttpPort(kSecondKey, port);
             StartService();
             ASSERT_TRUE(WaitForServiceLog("Failed to start Webserver for ")) << ServiceLog();
             ExpectAudioThrough(kFirstDevice);
             ExpectAudioThrough(kSecondDevice);
             const std::string log = ServiceLog();
             EXPECT_EQ(Count(log, "Failed to start Webserver for Studio A\n") +
                           Count(log, "Failed to start Webserver for Studio B\n"),
                       1u)
                 << log;
         }},
        {"HttpPort and HttpsPort 0: no web server and no error",
         [&] {
             SetDeviceName(kKey, "Studio A");
             SetDeviceHttpPort(kKey, 0);
             SetDeviceValue(kKey, "HttpsPort", platform::kRegDword, platform::DwordValueData(0));
             StartService();
             ExpectAudioThrough(kFirstDevice);
             const std::string log = ServiceLog();
             EXPECT_EQ(log.find("Failed to start Webserver for "), std::string::npos) << log;
             EXPECT_EQ(log.find("web server: "), std::string::npos) << log;
         }},
        {"the first set-up gives visitors access, a later pass leaves theirs alone",
         [&] {
             SetDeviceName(kKey, "Studio A");
             SetDevicePassword(kKey, "blue-45-harbour");
             StartService();
             ASSERT_TRUE(WaitUntil([&] { return visitorAccess() == "v"; })) << ServiceLog();
             service_->Signal(SIGTERM);
             ASSERT_EQ(service_->WaitForExit(), 0) << ServiceLog();
             // Visitors shut out, as an administrator may do on the engine's page.
             nlohmann::json stored;
             {
                 std::ifstream file(authFile());
                 stored = nlohmann::json::parse(file);
             }
             stored["unlogged_access"] = "";
             {
                 std::ofstream file(authFile(), std::ios::trunc);
                 file << stored.dump();
             }
             fs::remove(Root() / "service.log");
             StartService();
             ExpectAudioThrough(kFirstDevice);
             EXPECT_EQ(visitorAccess(), "") << ServiceLog();
         }},
        {"the device's key deleted while streaming: the next pass finds the registry lost, the instance ends for good",
         [&] {
             SetDeviceName(kKey, "Studio A");
             SetDeviceHttpPort(kKey, 0);
             SetDeviceValue(kKey, "HttpsPort", platform::kRegDword, platform::DwordValueData(0));
             StartService();
             ExpectAudioThrough(kFirstDevice);
             ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                           .DeleteTree(std::string(kInstancesKey) + kKey),
                       platform::kErrorSuccess);
             // A deleted key's watch is not set by its deletion: a global change starts the next
             // pass, which cannot watch the key any more.
             SetGlobalText("SSLPrivate", (Root() / "elsewhere.pem").string());
             ASSERT_TRUE(WaitForServiceLog("Registry lost for Studio A\n")) << ServiceLog();
             ASSERT_TRUE(WaitForServiceLog("Instance stopping for Studio A\n")) << ServiceLog();
             SetGlobalText("SSLPrivate", (Root() / "again.pem").string());
             ASSERT_TRUE(WaitForServiceLog("Global parameters changed", 2)) << ServiceLog();
             service_->Signal(SIGTERM);
             ASSERT_EQ(service_->WaitForExit(), 0) << ServiceLog();
             const std::string log = ServiceLog();
             EXPECT_EQ(Count(log, "Registry lost for "), 1u) << log;
             EXPECT_EQ(Count(log, "Creating process for "), 1u) << log;
         }},
        {"a global change and the stop request at once: the service stops cleanly",
         [&] {
             SetDeviceName(kKey, "Studio A");
             SetDeviceHttpPort(kKey, 0);
             SetDeviceValue(kKey, "HttpsPort", platform::kRegDword, platform::DwordValueData(0));
             StartService();
             ExpectAudioThrough(kFirstDevice);
             // Both land while the process stands still; whichever it sees first, it ends.
             service_->Signal(SIGSTOP);
             SetGlobalText("SSLPrivate", (Root() / "elsewhere.pem").string());
             service_->Signal(SIGTERM);
             service_->Signal(SIGCONT);
             ASSERT_EQ(service_->WaitForExit(), 0) << ServiceLog();
             const std::string log = ServiceLog();
             EXPECT_EQ(Count(log, "Instance removed: " + std::string(kKey) + "\n"), 1u) << log;
             EXPECT_LE(Count(log, "Global parameters changed"), 1u) << log;
         }},
        {"a device whose instance could not be created goes: nothing to stop, nothing logged, the other goes on",
         [&] {
             SetDeviceName(kKey, "Studio A");
             StartService();
             ASSERT_TRUE(WaitForServiceLog("Creating process for Studio A")) << ServiceLog();
             // Where the second device's folder goes, a link to nowhere: its folder cannot be made.
             const fs::path folder = Root() / "var" / "lib" / "TOLVIX" / "QUORVANE.CL.drv" / kSecondKey;
             fs::create_symlink(Root() / "nowhere", folder);
             AddDevice(kSecondDevice);
             ASSERT_TRUE(WaitForServiceLog("Failed to create instance : ")) << ServiceLog();
             const vaudiod::RemovalAnswer removal = vaudiod::RequestRemoval(kSecondDevice);
             EXPECT_TRUE(removal.answered);
             EXPECT_EQ(removal.status, 0);
             // Back again with its folder free: the removal was handled before this arrival.
             fs::remove(folder);
             AddDevice(kSecondDevice);
             ASSERT_TRUE(WaitForServiceLog("Instance added: " + std::string(kSecondKey), 2)) << ServiceLog();
             ASSERT_TRUE(WaitForServiceLog("Creating process for ", 2)) << ServiceLog();
             EXPECT_EQ(Count(ServiceLog(), "Instance removed: "), 0u) << ServiceLog();
             ExpectAudioThrough(kFirstDevice);
             ExpectAudioThrough(kSecondDevice);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        TearDown();
        SetUp();
        StartDriver();
        AddDevice(kFirstDevice);
        each.run();
    }
}

TEST_F(ProcessingTest, AnEngineOfAnotherShapeEndsProcessingWithZero) {
    StartDriver();
    AddDevice(kFirstDevice);
    for (const char* variant : {"stereo", "rate-44100"}) {
        SCOPED_TRACE(variant);
        StartService(variant);
        EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
        EXPECT_NE(ServiceLog().find("The DLL has incompatible settings with this software"), std::string::npos)
            << ServiceLog();
        EXPECT_EQ(ServiceLog().find("Instance added: "), std::string::npos) << ServiceLog();
        fs::remove(Root() / "service.log");
    }
}

// The scheduling policy and name of every thread of a process.
struct ThreadScheduling {
    pid_t tid = 0;
    std::string name;
    int policy = -1;
};

std::vector<ThreadScheduling> ThreadsOf(pid_t pid) {
    std::vector<ThreadScheduling> threads;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
        ThreadScheduling thread;
        thread.tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        std::getline(std::ifstream(task.path() / "comm"), thread.name);
        thread.policy = sched_getscheduler(thread.tid);
        if (thread.policy >= 0) threads.push_back(thread);  // a thread that just ended is left out
    }
    return threads;
}

// Whether this environment lets a thread take the real-time policy at all.
bool RealTimeGranted() {
    bool granted = false;
    std::thread([&] {
        const sched_param parameters{.sched_priority = 1};
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    }).join();
    return granted;
}

// The instance thread is the only one in real time: the control task, the engine's update task and
// the engine's web server (which any local user reaches) run at normal priority, also when they
// come from the real-time thread: after a web port change (the control task restarts the web
// server) and after a global change (the instance thread builds the next engine instance).
TEST_F(ProcessingTest, OnlyTheInstanceThreadRunsInRealTime) {
    if (!RealTimeGranted()) {
        GTEST_SKIP() << "this environment grants no real-time policy (needs root or RLIMIT_RTPRIO, and real-time "
                        "runtime for the cgroup): nothing to tell apart";
    }
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    StartDriver();
    AddDevice(kFirstDevice);
    SetDeviceName(kKey, "Studio A");
    SetDeviceHttpPort(kKey, refengine::test::FreePort());
    StartService();
    ASSERT_TRUE(WaitForServiceLog("web server: HTTP on")) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);

    const std::uint16_t port = refengine::test::FreePort();
    SetDeviceHttpPort(kKey, port);
    ASSERT_TRUE(WaitUntil([&] { return refengine::test::CanConnect("127.0.0.1", port); })) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);
    SetGlobalText("SSLCertificate", (Root() / "certificate.pem").string());
    ASSERT_TRUE(WaitForServiceLog("Creating process for ", 2)) << ServiceLog();
    ASSERT_TRUE(WaitUntil([&] { return refengine::test::CanConnect("127.0.0.1", port); })) << ServiceLog();

    // While the audio flows: the audio loop and its control task both run.
    std::vector<ThreadScheduling> threads;
    std::thread stream([&] { EXPECT_GT(Peak(PlayAndRecord(kFirstDevice, Tone(2.0), 0.5)), 0.3f); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    threads = ThreadsOf(service_->Pid());
    stream.join();

    // Besides the audio loop, only the control file's reader, which completes the loop's
    // transfers, runs in real time.
    std::string listing;
    std::size_t realTime = 0;
    std::size_t realTimeReaders = 0;
    for (const ThreadScheduling& thread : threads) {
        const bool isRealTime = thread.policy == SCHED_FIFO || thread.policy == SCHED_RR;
        const bool isReader = thread.name == platform::kControlFileReaderName;
        realTime += isRealTime && !isReader ? 1 : 0;
        realTimeReaders += isRealTime && isReader ? 1 : 0;
        listing += std::to_string(thread.tid) + " " + thread.name + (isRealTime ? " real time\n" : " normal\n");
    }
    EXPECT_GT(threads.size(), 4u) << listing;
    EXPECT_EQ(realTime, 1u) << "one device, one real-time audio loop:\n" << listing << ServiceLog();
    EXPECT_EQ(realTimeReaders, 1u) << "one device, one control file:\n" << listing;
}

// The manager writes several values back to back. However the writes fall against the reading
// and the re-arming of the one-shot watches, the last value written is the one in effect: a
// device's name (the instance's control task) and the global administrator password (the
// supervisor).
TEST_F(ProcessingTest, TheLastOfChangesBackToBackIsAlwaysInEffect) {
    constexpr const char* kKey = "ROOT#MEDIA#0000";
    const std::uint16_t port = refengine::test::FreePort();
    StartDriver();
    AddDevice(kFirstDevice);
    SetDeviceName(kKey, "Start");
    SetDeviceHttpPort(kKey, port);
    // A long value (128 KB) read after the name: a write landing while the control task reads it,
    // after it read the name, is the change a watch armed only after the reading misses (with that
    // order this failed in the first rounds of 9 runs out of 9). Plain text, so it counts as no
    // password of the device's own.
    SetDeviceValue(kKey, "AdminPassword", platform::kRegSz, platform::TextValueData(std::string(1 << 16, '-')));
    StartService();
    ASSERT_TRUE(WaitForServiceLog("web server: HTTP on")) << ServiceLog();
    ExpectAudioThrough(kFirstDevice);
    const std::vector<std::string> endpoints = NodeChildren(kFirstDevice);
    ASSERT_FALSE(endpoints.empty());

    // The gap between the writes sweeps across the time the control task takes to wake and read.
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::string last;
        for (int write = 0; write < 3; ++write) {
            if (write > 0) std::this_thread::sleep_for(std::chrono::microseconds(20 * (round % 75)));
            last = "Name " + std::to_string(round) + "." + std::to_string(write);
            SetDeviceName(kKey, last);
        }
        ASSERT_TRUE(WaitUntil([&] { return EnumString(endpoints.front(), "DeviceDesc") == last; },
                              std::chrono::seconds(10)))
            << "in effect: " << EnumString(endpoints.front(), "DeviceDesc").value_or("(none)") << "\n"
            << ServiceLog();
    }

    ASSERT_NO_FATAL_FAILURE(DeleteDeviceValue(kKey, "AdminPassword"));
    const auto logsIn = [&](const std::string& password) {
        const nlohmann::json login{{"user", "admin"}, {"password", password}};
        try {
            return refengine::test::Http({port}, "POST", "/login", login.dump()).status == 200u;
        } catch (const std::exception&) {
            return false;  // the web server of an engine instance being rebuilt
        }
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string last;
        for (int write = 0; write < 3; ++write) {
            last = "pass-" + std::to_string(round) + "-" + std::to_string(write);
            SetGlobalText("AdminPassword", StoredSecret(last));
        }
        ASSERT_TRUE(WaitUntil([&] { return logsIn(last); }, std::chrono::seconds(20))) << ServiceLog();
    }
}

}  // namespace
}  // namespace vdm::test
