// The PipeWire link and nodes of a driver built without libpipewire (VDM_PIPEWIRE=OFF): there is
// never a connection, so no node is ever made.
#include <cstdlib>

#include "reference/driver/pipewire_link.h"
#include "reference/driver/pipewire_node.h"

namespace vdm::vaudiod {

// The header only declares this type. The unique_ptr that holds it needs a complete type where
// ~PipeWireLink is defined, and an empty one is enough for that.
struct PipeWireLink::CoreListener {};
struct PipeWireNode::Hooks {};

// An empty variable counts as unset. With only XDG_RUNTIME_DIR set, to /run/user/1000, the result
// is /run/user/1000/pipewire-0.
std::optional<std::filesystem::path> PipeWireLink::SocketPath() {
    const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::filesystem::path(folder) / "pipewire-0";
}

std::expected<std::unique_ptr<PipeWireLink>, std::string> PipeWireLink::Connect() {
    return std::unexpected(std::string("this driver was built without PipeWire"));
}

PipeWireLink::~PipeWireLink() = default;
// No lock is taken: Connect never yields a link, so there is no PipeWire thread to keep out.
PipeWireLink::Locked::Locked(PipeWireLink& link) : loop_(link.loop_) {}
PipeWireLink::Locked::~Locked() = default;
pw_loop* PipeWireLink::DataLoop() const noexcept { return nullptr; }

std::expected<std::unique_ptr<PipeWireNode>, std::string> PipeWireNode::Create(PipeWireLink&, NodeKind,
                                                                              const std::string&, const std::string&,
                                                                              DeviceClock) {
    return std::unexpected(std::string("this driver was built without PipeWire"));
}

PipeWireNode::~PipeWireNode() = default;
std::optional<std::uint64_t> PipeWireNode::DeviceFrameOf(std::uint64_t) const noexcept { return std::nullopt; }
// Only the stored text changes, as there is no stream whose properties would have to follow.
void PipeWireNode::SetDescription(const std::string& description) { description_ = description; }

}  // namespace vdm::vaudiod
