/*
 * Encrypts or decrypts one whole buffer with AES in CBC mode through Windows CNG. Each call opens
 * its own provider, sets the chaining mode, makes a key from it and runs Transform twice: once
 * without an output to learn the size, once to fill the result. Small owning classes hold the
 * handles and the vector copy, so an early return releases what was acquired before it. A failure
 * names its step and carries a status code.
 */
#include "platform/crypto/aes_cbc.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <limits>

namespace vdm::platform {

namespace {

class AlgorithmProvider {
public:
    ~AlgorithmProvider() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    BCRYPT_ALG_HANDLE* Out() noexcept { return &handle_; }
    BCRYPT_ALG_HANDLE Get() const noexcept { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyObject {
public:
    ~KeyObject() {
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
    }
    BCRYPT_KEY_HANDLE* Out() noexcept { return &handle_; }
    BCRYPT_KEY_HANDLE Get() const noexcept { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The chaining updates the vector buffer, so each call works on its own copy from the heap.
class HeapBuffer {
public:
    // A failed allocation does not throw: it leaves Get null, which the caller has to check before
    // copying into the buffer.
    explicit HeapBuffer(std::size_t size) noexcept
        : data_(static_cast<PUCHAR>(HeapAlloc(GetProcessHeap(), 0, size))) {}
    ~HeapBuffer() {
        if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    PUCHAR Get() const noexcept { return data_; }

private:
    PUCHAR data_;
};

// STATUS_INVALID_PARAMETER, without pulling ntstatus.h in beside windows.h.
constexpr std::uint32_t kInvalidParameter = 0xC000000D;

// NTSTATUS is signed; the cast turns a failure such as -1073741811 into the familiar 0xC000000D.
std::unexpected<AesFailure> Fail(AesStep step, NTSTATUS status) {
    return std::unexpected(AesFailure{step, static_cast<std::uint32_t>(status)});
}
std::unexpected<AesFailure> Fail(AesStep step, std::uint32_t code) { return std::unexpected(AesFailure{step, code}); }

// The flags are 0, so CNG neither adds nor strips padding: the input must be a whole number of
// blocks, and padding is the caller's matter.
NTSTATUS Transform(AesDirection direction, BCRYPT_KEY_HANDLE key, std::span<const std::uint8_t> input, PUCHAR iv,
                   PUCHAR output, ULONG outputSize, ULONG* produced) {
    // CNG takes non-const pointers but reads only from the input.
    const PUCHAR in = const_cast<PUCHAR>(input.data());
    const ULONG inSize = static_cast<ULONG>(input.size());
    return direction == AesDirection::decrypt
               ? BCryptDecrypt(key, in, inSize, nullptr, iv, kAesBlockBytes, output, outputSize, produced, 0)
               : BCryptEncrypt(key, in, inSize, nullptr, iv, kAesBlockBytes, output, outputSize, produced, 0);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AesFailure> AesCbc(AesDirection direction,
                                                            std::span<const std::uint8_t, kAesKeyBytes> key,
                                                            std::span<const std::uint8_t, kAesBlockBytes> iv,
                                                            std::span<const std::uint8_t> input) {
    AlgorithmProvider provider;
    if (const NTSTATUS status = BCryptOpenAlgorithmProvider(provider.Out(), BCRYPT_AES_ALGORITHM, nullptr, 0);
        !BCRYPT_SUCCESS(status))
        return Fail(AesStep::openProvider, status);

    const HeapBuffer ivCopy(kAesBlockBytes);
    // The explicit type picks the overload: a plain 0 would convert equally well to NTSTATUS and
    // std::uint32_t and not compile.
    if (ivCopy.Get() == nullptr) return Fail(AesStep::allocate, std::uint32_t{0});
    std::memcpy(ivCopy.Get(), iv.data(), kAesBlockBytes);

    // The property value is given with its length in bytes, the terminating null included.
    if (const NTSTATUS status =
            BCryptSetProperty(provider.Get(), BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
        !BCRYPT_SUCCESS(status))
        return Fail(AesStep::setChainingMode, status);

    // The key comes after the chaining mode because it takes over the provider's mode when it is
    // generated. Declared after the provider, it is also destroyed before it.
    KeyObject keyObject;
    if (const NTSTATUS status = BCryptGenerateSymmetricKey(provider.Get(), keyObject.Out(), nullptr, 0,
                                                           const_cast<PUCHAR>(key.data()), kAesKeyBytes, 0);
        !BCRYPT_SUCCESS(status))
        return Fail(AesStep::generateKey, status);

    // Transform narrows the length to a 32-bit ULONG: without this check 4294967312 bytes would
    // pass as 16.
    if (input.size() > std::numeric_limits<ULONG>::max()) return Fail(AesStep::measure, kInvalidParameter);
    ULONG size = 0;
    // With a null output CNG only reports the size needed, so the vector copy is still unchanged
    // for the real call.
    if (const NTSTATUS status = Transform(direction, keyObject.Get(), input, ivCopy.Get(), nullptr, 0, &size);
        !BCRYPT_SUCCESS(status))
        return Fail(AesStep::measure, status);

    std::vector<std::uint8_t> output(size, ' ');
    if (const NTSTATUS status =
            Transform(direction, keyObject.Get(), input, ivCopy.Get(), output.data(), size, &size);
        !BCRYPT_SUCCESS(status))
        return Fail(AesStep::transform, status);
    output.resize(size);
    return output;
}

}  // namespace vdm::platform
