#include "service/instance/loop_name.h"

#include <cstring>

namespace vdm::service {
namespace {

// The longest prefix of `name` of at most `capacity` bytes that ends on a UTF-8 character.
std::size_t CutAtCharacter(std::string_view name, std::size_t capacity) noexcept {
    if (name.size() <= capacity) {
        return name.size();
    }
    std::size_t length = capacity;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) {
        --length;
    }
    return length;
}

}  // namespace

void LoopName::Publish(std::string_view name) noexcept {
    const std::uint32_t target = 1U - index_.load(std::memory_order_relaxed);
    Slot& slot = slots_[target];
    const std::size_t length = CutAtCharacter(name, kCapacity);

    // Mark the slot as being written; readers still copying it will notice. The words are stored
    // with release order (rather than behind a fence, which ThreadSanitizer cannot follow), so a
    // reader that sees any new word also sees the odd sequence number.
    slot.sequence.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t word = 0; word < kWords; ++word) {
        std::uint64_t value = 0;
        const std::size_t offset = word * sizeof value;
        if (offset < length) {
            std::memcpy(&value, name.data() + offset, std::min(sizeof value, length - offset));
        }
        slot.words[word].store(value, std::memory_order_release);
    }
    slot.length.store(static_cast<std::uint32_t>(length), std::memory_order_release);
    slot.sequence.fetch_add(1, std::memory_order_release);

    index_.store(target, std::memory_order_release);
}

void LoopName::Read(Copy& copy) const noexcept {
    for (;;) {
        const Slot& slot = slots_[index_.load(std::memory_order_acquire)];
        const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if ((before & 1U) != 0) {
            continue;  // refilled right now by a second quick rename: the index moves next
        }
        const std::size_t length = slot.length.load(std::memory_order_acquire);
        for (std::size_t word = 0; word < kWords; ++word) {
            // Acquire: the check of the sequence number below cannot move before these loads.
            const std::uint64_t value = slot.words[word].load(std::memory_order_acquire);
            std::memcpy(copy.bytes_.data() + word * sizeof value, &value, sizeof value);
        }
        if (slot.sequence.load(std::memory_order_relaxed) == before) {
            copy.length_ = length;
            return;
        }
    }
}

}  // namespace vdm::service
