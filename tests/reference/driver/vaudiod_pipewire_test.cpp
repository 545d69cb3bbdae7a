// The reference driver's devices in PipeWire, against a private PipeWire and WirePlumber (their own
// runtime folder and session bus), with the real driver, vdm-service and the reference engine in a
// system root of the test's own: applications play and record with pw-cat, renames reach the
// nodes, removed devices' nodes go; and without a daemon the driver runs on its FIFOs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/reference/driver/pipewire_session.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/service_tool.h"

namespace vdm::test::vaudiod {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstancesKey = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances\\";
constexpr float kEngineCeiling = 0.8913f;  // the reference engine's limiter: -1 dBFS
constexpr std::size_t kRate = 48000;
constexpr const char* kFirstKey = "ROOT#MEDIA#0000";
constexpr const char* kFirstSink = "vdm.root_media_0000.sink";
constexpr const char* kFirstSource = "vdm.root_media_0000.source";
constexpr const char* kSecondSink = "vdm.root_media_0001.sink";
constexpr const char* kSecondSource = "vdm.root_media_0001.source";

std::vector<float> Tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / kRate));
    }
    return samples;
}

float Peak(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::abs(sample));
    return peak;
}

std::vector<float> After(std::vector<float> samples, double seconds) {
    const auto skipped = std::min(samples.size(), static_cast<std::size_t>(seconds * kRate));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skipped));
    return samples;
}

class PipeWireDevicesTest : public DriverTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the reference driver runs as root (the device tree is HKLM's)";
        if (const auto missing = PipeWireSession::Missing()) GTEST_SKIP() << *missing;
        DriverTest::SetUp();
    }

    void TearDown() override {
        if (geteuid() != 0 || PipeWireSession::Missing()) return;
        clients_.clear();
        if (service_ && service_->Running()) {
            service_->Signal(SIGTERM);
            EXPECT_EQ(service_->WaitForExit(), 0) << service_->Log();
        }
        service_.reset();
        // The driver leaves the session, then the session ends (its environment back before the
        // root's), then the root.
        if (DaemonRunning()) {
            EXPECT_EQ(StopDaemon(), 0) << Daemon().Log();
        }
        session_.reset();
        DriverTest::TearDown();
    }

    PipeWireSession& StartSession() {
        session_ = std::make_unique<PipeWireSession>(Root(), Root() / "session");
        EXPECT_TRUE(session_->Ready()) << session_->Logs();
        return *session_;
    }

    void StartDriver() {
        StartDaemon({"--verbose"});
        const ProcessResult installed = RunServiceTool({"-D"});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
    }

    void AddDevice(const std::string& instanceId) {
        const ProcessResult added = RunServiceTool({"-a"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(instanceId)); })) << Daemon().Log();
    }

    void StartService() {
        service_ = std::make_unique<DaemonProcess>(Root(), std::vector<std::string>{"-vvvvvv"}, Root() / "service.log",
                                                   BuiltProgram("vdm-service"));
    }

    // The device's name, as the manager writes it; the service renames its endpoints.
    static void SetDeviceName(const std::string& keyName, const std::string& text) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                      .Create(std::string(kInstancesKey) + keyName, platform::kKeyAllAccess, key),
                  platform::kErrorSuccess);
        ASSERT_EQ(key.SetValue("Name", platform::kRegSz, platform::TextValueData(text)), platform::kErrorSuccess);
    }

    // pw-cat as a child (stopped by its id at the end of the test at the latest).
    DaemonProcess& PwCat(const std::vector<std::string>& arguments, const std::string& log) {
        clients_.push_back(
            std::make_unique<DaemonProcess>(Root(), arguments, Root() / (log + ".log"), "/usr/bin/pw-cat"));
        return *clients_.back();
    }

    // Records `seconds` from a node into a WAV file with pw-cat (ended with SIGINT, as a user does).
    std::vector<float> Record(const std::string& node, double seconds, const std::string& name) {
        const fs::path file = Root() / (name + ".wav");
        DaemonProcess& recorder = PwCat({"--record", "--target", node, "--format", "f32", "--rate", "48000",
                                         "--channels", "1", file.string()},
                                        name);
        const auto wanted = static_cast<std::uintmax_t>(seconds * kRate * sizeof(float)) + 4096;
        std::error_code ignored;
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(file) && fs::file_size(file, ignored) >= wanted; },
                              std::chrono::seconds(40)))
            << recorder.Log() << session_->Logs();
        recorder.Signal(SIGINT);
        EXPECT_TRUE(recorder.WaitForExit().has_value());
        return ReadFloatWav(file);
    }

    bool WaitForDescription(const std::string& node, const std::string& description) {
        return WaitUntil([&] {
            const auto found = session_->Node(node);
            return found && found->description == description;
        });
    }

    std::size_t NodesNamed(const std::vector<std::string>& names) const {
        std::size_t count = 0;
        for (const PipeWireNodeInfo& node : session_->Nodes()) {
            count += static_cast<std::size_t>(std::ranges::count(names, node.name));
        }
        return count;
    }

    std::unique_ptr<PipeWireSession> session_;
    std::unique_ptr<DaemonProcess> service_;
    std::vector<std::unique_ptr<DaemonProcess>> clients_;
};

TEST_F(PipeWireDevicesTest, PlayedAudioComesBackProcessedAndARenameReachesTheNodesWhileItFlows) {
    StartSession();
    ASSERT_TRUE(session_->Ready());
    StartDriver();
    ASSERT_TRUE(Daemon().WaitForLog("PipeWire: connected to ")) << Daemon().Log();
    AddDevice(kFirstDevice);
    SetDeviceName(kFirstKey, "Studio A");
    StartService();
    ASSERT_TRUE(service_->WaitForLog("Instance added: ")) << service_->Log();

    ASSERT_TRUE(WaitForDescription(kFirstSink, "Studio A")) << Daemon().Log();
    ASSERT_TRUE(WaitForDescription(kFirstSource, "Studio A")) << Daemon().Log();
    EXPECT_EQ(session_->Node(kFirstSink)->mediaClass, "Audio/Sink");
    EXPECT_EQ(session_->Node(kFirstSource)->mediaClass, "Audio/Source");

    // A full-scale tone, long enough for both recordings; the player is stopped at the end.
    const fs::path tone = Root() / "tone.wav";
    WriteFloatWav(tone, Tone(60.0));
    PwCat({"--playback", "--target", kFirstSink, tone.string()}, "player");

    // Processed: at the engine's limiter, never above it (the first second is its gain's rise).
    const std::vector<float> before = After(Record(kFirstSource, 3.0, "before-rename"), 1.0);
    ASSERT_GT(before.size(), kRate) << Daemon().Log();
    EXPECT_NEAR(Peak(before), kEngineCeiling, 0.02f) << Daemon().Log() << service_->Log();
    EXPECT_LE(Peak(before), kEngineCeiling + 1e-3f);

    // Renamed while the tone plays: both nodes follow, and the audio goes on.
    SetDeviceName(kFirstKey, "Studio B");
    EXPECT_TRUE(WaitForDescription(kFirstSink, "Studio B")) << Daemon().Log() << service_->Log();
    EXPECT_TRUE(WaitForDescription(kFirstSource, "Studio B")) << Daemon().Log();
    const std::vector<float> after = After(Record(kFirstSource, 2.0, "after-rename"), 0.5);
    ASSERT_GT(after.size(), kRate) << Daemon().Log();
    EXPECT_NEAR(Peak(after), kEngineCeiling, 0.02f);
    // The FIFOs are still there for scripts.
    EXPECT_TRUE(fs::exists(PlaybackFifo(kFirstDevice)));
    EXPECT_TRUE(fs::exists(RecordingFifo(kFirstDevice)));
}

TEST_F(PipeWireDevicesTest, ARemovedDeviceLosesItsNodesAndAStoppedDriverAllOfThem) {
    StartSession();
    ASSERT_TRUE(session_->Ready());
    StartDriver();
    AddDevice(kFirstDevice);
    AddDevice(kSecondDevice);
    const std::vector<std::string> first{kFirstSink, kFirstSource};
    const std::vector<std::string> second{kSecondSink, kSecondSource};
    ASSERT_TRUE(WaitUntil([&] { return NodesNamed(first) == 2 && NodesNamed(second) == 2; })) << Daemon().Log();
    // Before any rename, the endpoints' default descriptions.
    EXPECT_EQ(session_->Node(kSecondSink)->description, "VDM Virtual Audio Device (playback)");
    EXPECT_EQ(session_->Node(kSecondSource)->description, "VDM Virtual Audio Device (recording)");

    const ProcessResult removed = RunServiceTool({"-r", kFirstKey});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_TRUE(WaitUntil([&] { return NodesNamed(first) == 0; })) << Daemon().Log();
    EXPECT_EQ(NodesNamed(second), 2u);

    ASSERT_EQ(StopDaemon(), 0) << Daemon().Log();
    EXPECT_TRUE(WaitUntil([&] { return NodesNamed(second) == 0; })) << session_->Logs();
}

// The daemon goes away under the driver: it says so, runs on with its FIFOs, and is back in the
// new daemon once one runs (with the descriptions of the moment).
TEST_F(PipeWireDevicesTest, TheDriverOutlivesItsPipeWireDaemonAndReturnsToTheNextOne) {
    StartSession();
    ASSERT_TRUE(session_->Ready());
    StartDriver();
    AddDevice(kFirstDevice);
    ASSERT_TRUE(WaitUntil([&] { return NodesNamed({kFirstSink, kFirstSource}) == 2; })) << Daemon().Log();

    session_->StopDaemon();
    ASSERT_TRUE(Daemon().WaitForLog("PipeWire: the daemon went away")) << Daemon().Log();
    SetDeviceName(kFirstKey, "Renamed meanwhile");  // nobody applies it without the service: the default stays
    AddDevice(kSecondDevice);
    EXPECT_TRUE(fs::exists(PlaybackFifo(kFirstDevice)));
    EXPECT_TRUE(Daemon().Running());

    ASSERT_TRUE(session_->StartDaemon()) << session_->Logs();
    EXPECT_TRUE(WaitUntil([&] {
        return NodesNamed({kFirstSink, kFirstSource, kSecondSink, kSecondSource}) == 4;
    })) << Daemon().Log();
    EXPECT_TRUE(Daemon().WaitForLog("PipeWire: connected to ", std::chrono::seconds(20), 2)) << Daemon().Log();
}

// No daemon at all: one line in the driver's log however many devices, and the FIFOs carry the
// audio through the service as they always did.
TEST_F(PipeWireDevicesTest, WithoutADaemonTheDriverSaysSoOnceAndItsFifosCarryTheAudio) {
    StartDriver();
    AddDevice(kFirstDevice);
    AddDevice(kSecondDevice);
    StartService();
    ASSERT_TRUE(service_->WaitForLog("Instance added: ", std::chrono::seconds(20), 2)) << service_->Log();

    float peak = 0.0f;
    // A service just started may still be setting the device up: the tone is played again until
    // it comes through.
    for (int attempt = 0; attempt < 5 && peak < kEngineCeiling - 0.02f; ++attempt) {
        FifoReader recording(RecordingFifo(kFirstDevice));
        const std::vector<float> tone = Tone(3.0);
        std::thread player([&] { EXPECT_TRUE(WriteFifo(PlaybackFifo(kFirstDevice), SampleBytes(tone))); });
        const std::vector<std::uint8_t> recorded = recording.Read(tone.size() * sizeof(float), std::chrono::seconds(20));
        player.join();
        peak = Peak(After(Samples(recorded), 1.0));
    }
    EXPECT_NEAR(peak, kEngineCeiling, 0.02f) << service_->Log();
    EXPECT_LE(peak, kEngineCeiling + 1e-3f);

    const std::string log = Daemon().Log();
    std::size_t lines = 0;
    for (auto at = log.find("PipeWire"); at != std::string::npos; at = log.find("PipeWire", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("PipeWire: no daemon (no socket "), std::string::npos) << log;
}

}  // namespace
}  // namespace vdm::test::vaudiod
