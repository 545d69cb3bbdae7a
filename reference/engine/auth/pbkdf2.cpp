/*
 * Computes HMAC-SHA256 and, on top of it, derives keys from passwords with PBKDF2. Both functions
 * build a KeyedHmac from the key or password, and the derivation reuses that one object for all
 * its MACs. Output is produced in 32-byte blocks, each the XOR of a chain of MACs that starts from
 * the salt and the block number. The byte comparison stands apart and shares no state with them.
 */
#include "reference/engine/auth/pbkdf2.h"

#include <algorithm>
#include <array>

namespace vdm::refengine {
namespace {

// The HMAC key's inner and outer pads hashed once; every MAC then starts from copies of them, so
// an iteration of PBKDF2 costs two blocks instead of four.
class KeyedHmac {
public:
    explicit KeyedHmac(std::span<const std::uint8_t> key) noexcept {
        std::array<std::uint8_t, Sha256::kBlockSize> block{};
        // A key longer than 64 bytes is replaced by its 32-byte digest; a shorter one keeps the
        // zeros after it, so the pads cover a full block.
        if (key.size() > Sha256::kBlockSize) {
            const Sha256::Digest shortened = Sha256::Of(key);
            std::copy(shortened.begin(), shortened.end(), block.begin());
        } else {
            std::copy(key.begin(), key.end(), block.begin());
        }
        std::array<std::uint8_t, Sha256::kBlockSize> pad;
        for (std::size_t i = 0; i < block.size(); ++i) {
            pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
        }
        inner_.Update(pad);
        for (std::size_t i = 0; i < block.size(); ++i) {
            pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
        }
        outer_.Update(pad);
    }

    Sha256::Digest Mac(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {}) const noexcept {
        // Works on copies because Finish leaves a Sha256 unusable, while inner_ and outer_ must
        // serve the next call.
        Sha256 inner = inner_;
        inner.Update(first);
        inner.Update(second);
        const Sha256::Digest innerDigest = inner.Finish();
        Sha256 outer = outer_;
        outer.Update(innerDigest);
        return outer.Finish();
    }

private:
    Sha256 inner_;
    Sha256 outer_;
};

}  // namespace

Sha256::Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) noexcept {
    return KeyedHmac(key).Mac(message);
}

void Pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> derived) noexcept {
    const KeyedHmac hmac(password);
    std::uint32_t blockIndex = 1;
    for (std::size_t done = 0; done < derived.size(); done += Sha256::kDigestSize, ++blockIndex) {
        // The block number counts from 1 and is hashed big-endian after the salt, so the first
        // block appends 0, 0, 0, 1.
        const std::array<std::uint8_t, 4> index{
            static_cast<std::uint8_t>(blockIndex >> 24), static_cast<std::uint8_t>(blockIndex >> 16),
            static_cast<std::uint8_t>(blockIndex >> 8), static_cast<std::uint8_t>(blockIndex)};
        Sha256::Digest u = hmac.Mac(salt, index);
        Sha256::Digest block = u;
        // Starts at 1 because the salted MAC above is the first iteration.
        for (std::uint32_t i = 1; i < iterations; ++i) {
            u = hmac.Mac(u);
            for (std::size_t j = 0; j < block.size(); ++j) {
                block[j] = static_cast<std::uint8_t>(block[j] ^ u[j]);
            }
        }
        // The last block may be cut short: for 40 bytes, the second pass has done = 32 and copies
        // 8.
        const std::size_t count = std::min(Sha256::kDigestSize, derived.size() - done);
        std::copy_n(block.begin(), count, derived.begin() + static_cast<std::ptrdiff_t>(done));
    }
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    // Every byte is looked at; volatile keeps the compiler from leaving the loop early.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

}  // namespace vdm::refengine
