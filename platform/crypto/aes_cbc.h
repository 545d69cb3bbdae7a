// AES-256 in CBC mode without padding, one call per message (CNG on Windows, libcrypto on Linux).
// Nothing is kept between calls: every call opens the algorithm and creates the key, and releases
// them before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace vdm::platform {

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kAesBlockBytes = 16;

enum class AesDirection { encrypt, decrypt };

// The steps of one call, in order. Both targets report a failure as the step of the Windows
// sequence it belongs to, so that log lines read the same everywhere.
enum class AesStep {
    openProvider,     // the "AES" algorithm provider (libcrypto: fetching AES-256-CBC)
    allocate,         // working memory: the copy of the initialisation vector, the cipher context
    setChainingMode,  // "ChainingMode" = "ChainingModeCBC" (libcrypto: selecting the cipher)
    generateKey,      // the key object from the key bytes (libcrypto: key, vector, padding off)
    measure,          // the first call without output, that gives the output length
    transform,        // the second call, that produces the output
};

struct AesFailure {
    AesStep step;
    std::uint32_t code = 0;  // NTSTATUS, or libcrypto's packed error code; 0 when none was given
};

// Encrypts or decrypts `input`, whose length must be a multiple of the block size (otherwise the
// measure step fails), with the key and the initialisation vector.
std::expected<std::vector<std::uint8_t>, AesFailure> AesCbc(AesDirection direction,
                                                            std::span<const std::uint8_t, kAesKeyBytes> key,
                                                            std::span<const std::uint8_t, kAesBlockBytes> iv,
                                                            std::span<const std::uint8_t> input);

// The name of the Windows call a step stands for, as the log lines give it.
constexpr std::string_view AesStepCallName(AesStep step, AesDirection direction) noexcept {
    const bool decrypt = direction == AesDirection::decrypt;
    switch (step) {
        case AesStep::openProvider: return "BCryptOpenAlgorithmProvider";
        case AesStep::allocate: return "HeapAlloc";
        case AesStep::setChainingMode: return "BCryptSetProperty BCRYPT_CHAIN_MODE_CBC";
        case AesStep::generateKey: return "BCryptGenerateSymmetricKey";
        case AesStep::measure: return decrypt ? "BCryptDecrypt(1)" : "BCryptEncrypt(1)";
        case AesStep::transform: return decrypt ? "BCryptDecrypt(2)" : "BCryptEncrypt(2)";
    }
    return "AES";
}

}  // namespace vdm::platform
