// The service's raw driver I/O on one device: CDriver over the device's control file, a chunk being
// one write and one read of 480 frames (4 bytes each), as fast as the driver answers. Shared by the
// benches that need this rate as their baseline; failures throw std::runtime_error.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/devices/control_file.h"
#include "service/driver/driver.h"

namespace vdm::bench {

inline constexpr std::uint32_t kChunkFrames = 480;
inline constexpr std::size_t kChunkBytes = kChunkFrames * 4;
inline constexpr auto kChunkPeriod = std::chrono::microseconds(10000);  // 480 frames at 48 kHz
inline constexpr const char* kDeviceInterfaceClass = "{93418DE0-1974-4DB0-823F-6F2E6EE6B073}";

// "\\?\ROOT#MEDIA#0000#{class}\Control" for the instance id "ROOT\MEDIA\0000".
inline std::string ControlFilePath(std::string_view instanceId) {
    std::string link = std::string("\\\\?\\") + std::string(instanceId) + "#" + kDeviceInterfaceClass;
    std::replace(link.begin() + 4, link.end(), '\\', '#');
    return link + "\\Control";
}

// Opens the control file once the driver published it (and let go of an earlier handle).
inline std::unique_ptr<platform::ControlFile> OpenControlFile(std::string_view instanceId) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto file = platform::ControlFile::Open(ControlFilePath(instanceId));
        if (file) return std::move(*file);
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("cannot open the control file: code " + std::to_string(file.error().code()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Chunks per second over `chunks` chunks of one write and one read each.
inline double ControlFileChunksPerSecond(service::CDriver& driver, int chunks) {
    std::vector<std::uint8_t> out(kChunkBytes, std::uint8_t{0x11});
    std::vector<std::uint8_t> in(kChunkBytes);
    const auto start = std::chrono::steady_clock::now();
    for (int chunk = 0; chunk < chunks; ++chunk) {
        if (!driver.Transfer(platform::TransferDirection::write, out) ||
            !driver.Transfer(platform::TransferDirection::read, in)) {
            throw std::runtime_error("a free-running transfer failed");
        }
    }
    return chunks / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vdm::bench
