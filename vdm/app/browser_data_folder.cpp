/*
 * Makes the browser's folder for one run and deletes it when its owner ends. Create tries random
 * names until a new folder is made and wraps it in the one object that owns it. Ownership then
 * moves with that object, and an empty path marks one that owns nothing. The destructor and move
 * assignment both delete through Remove, which spares a kept folder.
 */
#include "vdm/app/browser_data_folder.h"

#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/core/random.h"
#include "platform/files/private_folder.h"

namespace vdm::app {

namespace {

// Enough tries that only a parent where nothing can be made fails.
constexpr int kAttempts = 100;

}  // namespace

std::expected<BrowserDataFolder, std::string> BrowserDataFolder::Create(const std::filesystem::path& parent) {
    std::filesystem::path folder = parent;
    if (folder.empty()) {
        std::error_code error;
        folder = std::filesystem::temp_directory_path(error);
        if (error) return std::unexpected("no temporary folder: " + error.message());
    }
    platform::SystemError last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::array<std::uint8_t, 4> bytes{};
        if (const auto filled = platform::FillRandom(bytes); !filled) {
            return std::unexpected("no random number: " + platform::SystemErrorText(static_cast<std::int32_t>(filled.error())));
        }
        // The first byte is the lowest: 1, 2, 0, 0 make 1 + 512, so the folder is "vdm513".
        const std::uint32_t number = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        const std::filesystem::path candidate = folder / ("vdm" + std::to_string(number));
        last = platform::CreatePrivateFolder(candidate);
        if (last.ok()) return BrowserDataFolder(candidate);
        // Another number helps only against a taken name; any other error ends the tries and is
        // reported below.
        if (last != platform::kErrorAlreadyExists) break;
    }
    return std::unexpected("mkdir " + (folder / "vdm*").string() + ": " + last.textWithoutLineEnd());
}

// Emptying the source's path keeps its destructor from deleting the folder that has just moved.
BrowserDataFolder::BrowserDataFolder(BrowserDataFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

BrowserDataFolder& BrowserDataFolder::operator=(BrowserDataFolder&& other) noexcept {
    if (this != &other) {
        // The folder held so far must go before its path is overwritten, or nothing would delete
        // it later.
        Remove();
        path_ = std::exchange(other.path_, {});
        keep_ = other.keep_;
    }
    return *this;
}

BrowserDataFolder::~BrowserDataFolder() { Remove(); }

void BrowserDataFolder::Remove() noexcept {
    if (path_.empty() || keep_) return;
    std::error_code error;
    // Failures land in `error` instead of being thrown, since an exception leaving this noexcept
    // function would end the process.
    std::filesystem::remove_all(path_, error);  // best effort at the end of the run
    path_.clear();
}

}  // namespace vdm::app
