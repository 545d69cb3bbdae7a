#include "platform/crypto/aes_cbc.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace vdm::platform {

namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// The oldest queued error is the cause; the rest of the queue is dropped so that it cannot be
// reported by a later, unrelated call of this thread.
std::unexpected<AesFailure> Fail(AesStep step) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return std::unexpected(AesFailure{step, static_cast<std::uint32_t>(code)});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AesFailure> AesCbc(AesDirection direction,
                                                            std::span<const std::uint8_t, kAesKeyBytes> key,
                                                            std::span<const std::uint8_t, kAesBlockBytes> iv,
                                                            std::span<const std::uint8_t> input) {
    const int encrypt = direction == AesDirection::encrypt ? 1 : 0;

    const std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    if (!cipher) return Fail(AesStep::openProvider);
    const std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) return Fail(AesStep::allocate);
    if (EVP_CipherInit_ex2(context.get(), cipher.get(), nullptr, nullptr, encrypt, nullptr) != 1)
        return Fail(AesStep::setChainingMode);
    if (EVP_CipherInit_ex2(context.get(), nullptr, key.data(), iv.data(), encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return Fail(AesStep::generateKey);

    // Without padding the output is as long as the input, which must be whole blocks; this is the
    // measuring call's own refusal on Windows.
    if (input.size() % kAesBlockBytes != 0 || input.size() > static_cast<std::size_t>(INT_MAX - kAesBlockBytes))
        return std::unexpected(AesFailure{
            AesStep::measure, static_cast<std::uint32_t>(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH))});

    std::vector<std::uint8_t> output(input.size() + kAesBlockBytes);
    int updated = 0;
    int finished = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &updated, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + updated, &finished) != 1)
        return Fail(AesStep::transform);
    output.resize(static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished));
    return output;
}

}  // namespace vdm::platform
