// The browser's data for one run (cache, cookies, local storage): a fresh private folder in the
// user's temporary folder, "vdm" followed by a random decimal number, removed with everything in
// it when the owner ends, so that nothing of it outlives a normal run.
//
// Threads: owned by the main flow on the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vdm::app {

class BrowserDataFolder {
public:
    // Made in `parent` (the user's temporary folder when empty): Linux mode 0700; a name that is
    // taken already is passed over for another number. The error text says why it failed.
    static std::expected<BrowserDataFolder, std::string> Create(const std::filesystem::path& parent = {});

    BrowserDataFolder(BrowserDataFolder&& other) noexcept;
    BrowserDataFolder& operator=(BrowserDataFolder&& other) noexcept;
    BrowserDataFolder(const BrowserDataFolder&) = delete;
    BrowserDataFolder& operator=(const BrowserDataFolder&) = delete;
    ~BrowserDataFolder();

    const std::filesystem::path& Path() const noexcept { return path_; }
    // After a fatal error the folder stays for a look at what the browser left.
    void Keep() noexcept { keep_ = true; }

private:
    explicit BrowserDataFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void Remove() noexcept;

    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace vdm::app
