/*
 * Builds a device's folder and listening socket under a staging name and owns them until they are
 * withdrawn. A non-empty folder_ marks ownership: Publish sets it, a move hands it on, and
 * Withdraw clears it. The destructor calls Withdraw, so an object that goes out of scope takes its
 * folder with it.
 */
#include "reference/driver/published_interface.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/devices/standin/wire_protocol.h"
#include "reference/driver/device_names.h"

namespace vdm::vaudiod {

namespace {

std::string ErrorText(const std::string& what, int error) {
    return what + ": " + std::system_category().message(error);
}

}  // namespace

// With folder descriptor 7 and the name Control this gives "/proc/self/fd/7/Control". The path
// works only in this process and only while the descriptor stays open.
std::string ShortSocketPath(int folderFd, std::string_view name) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + std::string(name);
}

std::expected<PublishedInterface, std::string> PublishedInterface::Publish(std::string_view instanceId) {
    namespace fs = std::filesystem;
    const fs::path classFolder = platform::stand_in::InterfaceClassFolder(InterfaceClass());
    const std::string keyName = DeviceKeyName(instanceId);
    PublishedInterface published;
    published.symbolicLink_ = vaudiod::SymbolicLink(instanceId);
    // From here on an early return also runs Withdraw through the destructor, which removes
    // whatever stands at the final path.
    published.folder_ = classFolder / published.symbolicLink_;
    published.goneFolder_ = classFolder / (".gone-" + keyName);
    const fs::path staging = classFolder / (".new-" + keyName);

    std::error_code error;
    fs::create_directories(classFolder, error);
    if (error) return std::unexpected("cannot create " + classFolder.string() + ": " + error.message());
    // Leftovers must go first: create_directory returns false for a folder that already exists,
    // and that counts as a failure here.
    fs::remove_all(staging, error);
    fs::remove_all(published.goneFolder_, error);
    if (!fs::create_directory(staging, error)) {
        return std::unexpected("cannot create " + staging.string() + ": " + error.message());
    }
    fs::permissions(staging, fs::perms(0755), error);

    // O_PATH is enough, since the descriptor only serves to name the folder for bind and fchmodat.
    const platform::UniqueFd folder(open(staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(ErrorText("cannot open " + staging.string(), errno));
    published.socket_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!published.socket_) return std::unexpected(ErrorText("socket", errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = ShortSocketPath(folder.Get(), platform::stand_in::kControlSocketName);
    // The extra byte copies the terminating NUL.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(published.socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(ErrorText("cannot bind " + (staging / "Control").string(), errno));
    }
    // The control file is the service's (root's), like the device's handle on Windows.
    fchmodat(folder.Get(), platform::stand_in::kControlSocketName, 0600, 0);
    // Listening starts before the rename, so whoever sees the folder appear can connect at once.
    // The socket file moves with its folder, and the bound socket stays reachable under the new
    // path.
    if (listen(published.socket_.Get(), 16) != 0) return std::unexpected(ErrorText("listen", errno));

    // A folder left by a daemon that did not end cleanly is in the way of the rename.
    fs::remove_all(published.folder_, error);
    fs::rename(staging, published.folder_, error);
    if (error) {
        fs::remove_all(staging, error);
        return std::unexpected("cannot publish " + published.folder_.string() + ": " + error.message());
    }
    return published;
}

// A moved-from path has no guaranteed value, so exchange empties it explicitly; the source's
// destructor then withdraws nothing.
PublishedInterface::PublishedInterface(PublishedInterface&& other) noexcept
    : symbolicLink_(std::move(other.symbolicLink_)),
      folder_(std::exchange(other.folder_, {})),
      goneFolder_(std::move(other.goneFolder_)),
      socket_(std::move(other.socket_)) {}

PublishedInterface::~PublishedInterface() { Withdraw(); }

void PublishedInterface::Withdraw() {
    if (folder_.empty()) return;
    std::error_code error;
    // The name disappears before the socket closes, so the folder is not left on show with a dead
    // socket in it. If the rename fails, the folder is deleted where it stands.
    std::filesystem::rename(folder_, goneFolder_, error);
    socket_.Reset();
    std::filesystem::remove_all(error ? folder_ : goneFolder_, error);
    folder_.clear();
}

}  // namespace vdm::vaudiod
