// The whole service side at work: the reference driver with its devices, vdm-service in processing
// mode with the reference engine, and audio played into a device and recorded back from it, all as
// real processes in a system root of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/service/engine/engine_files.h"
#include "tests/support/run_process.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;
using vaudiod::kFirstDevice;
using vaudiod::kSecondDevice;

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

float Peak(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::abs(sample));
    return peak;
}

class ProcessingTest : public vaudiod::DriverTest {
protected:
    void TearDown() override {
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

    std::unique_ptr<vaudiod::DaemonProcess> service_;
};

TEST_F(ProcessingTest, DevicesPresentAtStartAreProcessedAndEndWithTheService) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    AddRunningDevice(kSecondDevice);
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

TEST_F(ProcessingTest, WithoutAnEngineInstanceTheAudioPassesUnchanged) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    StartService("no-instances");
    ASSERT_TRUE(WaitForServiceLog("Instance added: ")) << ServiceLog();

    const std::vector<float> out = PlayAndRecord(kFirstDevice, Tone(2.0, 0.99f), 0.5);
    ASSERT_GT(out.size(), kSampleRate / 2) << ServiceLog();
    EXPECT_NEAR(Peak(out), 0.99f, 1e-3f);
}

TEST_F(ProcessingTest, DevicesComingAndGoingWhileRunningGetAndLoseTheirInstance) {
    StartDaemon();
    StartService();
    ASSERT_TRUE(WaitForServiceLog("QUORVANE.CL Version ")) << ServiceLog();

    AddRunningDevice(kFirstDevice);
    ASSERT_TRUE(WaitForServiceLog("Instance added: ")) << ServiceLog();
    const vaudiod::RemovalAnswer removal = vaudiod::RequestRemoval(kFirstDevice);
    EXPECT_TRUE(removal.answered);
    EXPECT_EQ(removal.status, 0);
    ASSERT_TRUE(WaitForServiceLog("Instance removed: ")) << ServiceLog();
    // The instance's threads had ended before the line: their last words come earlier in the log.
    const std::string log = ServiceLog();
    ASSERT_NE(log.rfind("Instance stopping for "), std::string::npos) << log;
    EXPECT_LT(log.rfind("Instance stopping for "), log.find("Instance removed: ")) << log;
}

TEST_F(ProcessingTest, AnEngineOfAnotherShapeEndsProcessingWithZero) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    StartService("stereo");
    EXPECT_EQ(service_->WaitForExit(), 0) << ServiceLog();
    EXPECT_NE(ServiceLog().find("The DLL has incompatible settings with this software"), std::string::npos)
        << ServiceLog();
    EXPECT_EQ(ServiceLog().find("Instance added: "), std::string::npos) << ServiceLog();
}

}  // namespace
}  // namespace vdm::test
