// A device's interface: the folder <class folder>/<symbolic link>/ holding the listening control
// socket "Control". The folder is made complete under a hidden name and renamed into place, so a
// watcher never sees it half made; it leaves the same way (renamed out of sight, then deleted).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/unique_fd.h"

namespace vdm::vaudiod {

class PublishedInterface {
public:
    // The error text on failure.
    static std::expected<PublishedInterface, std::string> Publish(std::string_view instanceId);

    PublishedInterface(PublishedInterface&& other) noexcept;
    PublishedInterface& operator=(PublishedInterface&&) = delete;
    ~PublishedInterface();

    // The listening SOCK_SEQPACKET socket, non-blocking.
    int ListeningSocket() const noexcept { return socket_.Get(); }
    const std::string& SymbolicLink() const noexcept { return symbolicLink_; }

    // Takes the interface away; the listening socket closes. Idempotent.
    void Withdraw();

private:
    PublishedInterface() = default;

    std::string symbolicLink_;
    std::filesystem::path folder_;
    std::filesystem::path goneFolder_;
    platform::UniqueFd socket_;
};

// The path a Unix socket in `folder` can be bound or connected with, whatever the folder's length:
// through the open folder `folderFd` ("/proc/self/fd/<n>/<name>"), as sun_path holds 108 bytes.
std::string ShortSocketPath(int folderFd, std::string_view name);

}  // namespace vdm::vaudiod
