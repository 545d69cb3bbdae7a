// SHA-256 in portable C++ for the account store: the engine must build for Windows without a
// crypto library, so the password hash brings its own digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vdm::refengine {

class Sha256 {
public:
    static constexpr std::size_t kDigestSize = 32;
    static constexpr std::size_t kBlockSize = 64;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Sha256() noexcept;

    // Adds bytes to the message; any split of a message gives the same digest.
    void Update(std::span<const std::uint8_t> bytes) noexcept;
    // Pads, returns the digest, and leaves the object unusable until it is assigned a new one.
    Digest Finish() noexcept;

    static Digest Of(std::span<const std::uint8_t> bytes) noexcept;

private:
    void Compress(const std::uint8_t* block) noexcept;

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, kBlockSize> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace vdm::refengine
