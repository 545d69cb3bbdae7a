#include "reference/driver/device_clock.h"

namespace vdm::vaudiod {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

std::uint64_t DeviceClock::FramesBy(TimePoint now) const {
    if (now <= start_) return 0;
    const auto elapsed =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count());
    // Whole seconds and the rest apart, so that the product cannot overflow.
    return elapsed / kNanosecondsPerSecond * kSampleRate + elapsed % kNanosecondsPerSecond * kSampleRate / kNanosecondsPerSecond;
}

DeviceClock::TimePoint DeviceClock::TimeOfFrame(std::uint64_t frame) const {
    const std::uint64_t seconds = frame / kSampleRate;
    const std::uint64_t rest = frame % kSampleRate;
    // Rounded up: the frame has come only once its exact time has passed.
    const std::uint64_t nanoseconds = (rest * kNanosecondsPerSecond + kSampleRate - 1) / kSampleRate;
    return start_ + std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
}

}  // namespace vdm::vaudiod
