// The POSIX trace sink: JSON lines appended to the file named by VDM_TRACE_FILE. Each line is
// built on the writer's stack and handed to one write(2) on a descriptor opened with O_APPEND, so
// lines from several threads or processes never interleave, and no lock is taken.
#include "platform/diagnostics/event_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "platform/core/environment.h"
#include "platform/diagnostics/event_trace_activity_ids.h"
#include "platform/diagnostics/event_trace_json.h"
#include "platform/core/thread.h"

namespace vdm::platform {

namespace {

constexpr std::uint8_t kDefaultLevel = 5;
constexpr std::size_t kLineBuffer = 4096;
constexpr std::size_t kMaxProviderName = 128;

// registered admits one provider at a time, while fd alone decides whether events are written; -1
// means they are not.
struct Sink {
    std::atomic<bool> registered{false};
    std::atomic<int> fd{-1};
    // Unregistering does not reset the serial, so ids keep counting across registrations.
    ActivityIdSource ids;
    // Written before `fd` is published, read only by writers that saw it.
    char providerName[kMaxProviderName] = {};
    std::size_t providerNameLength = 0;
};

Sink sink;

struct Settings {
    std::string file;  // empty: never enabled
    std::uint8_t level = kDefaultLevel;
    std::uint64_t matchAny = ~std::uint64_t{0};
    std::uint64_t matchAll = 0;
};

// Hex with "0x"/"0X", or decimal; the whole text must be the number.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short to count as a prefix. It is parsed as decimal, stops at the x and
    // is refused below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars accepts a leading number and ignores the rest, so the end pointer is compared as
    // well: "5x" is refused. "256" fails for an 8-bit level because it is out of range.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// An unset or empty variable keeps its default. A malformed number yields nullopt, which fails the
// registration instead of falling back to a default.
std::optional<Settings> ReadSettings() {
    Settings settings;
    settings.file = GetEnv("VDM_TRACE_FILE").value_or("");
    if (const auto level = GetEnv("VDM_TRACE_LEVEL"); level && !level->empty()) {
        const auto parsed = ParseNumber<std::uint8_t>(*level);
        if (!parsed) return std::nullopt;
        settings.level = *parsed;
    }
    if (const auto any = GetEnv("VDM_TRACE_KEYWORDS_ANY"); any && !any->empty()) {
        const auto parsed = ParseNumber<std::uint64_t>(*any);
        if (!parsed) return std::nullopt;
        settings.matchAny = *parsed;
    }
    if (const auto all = GetEnv("VDM_TRACE_KEYWORDS_ALL"); all && !all->empty()) {
        const auto parsed = ParseNumber<std::uint64_t>(*all);
        if (!parsed) return std::nullopt;
        settings.matchAll = *parsed;
    }
    return settings;
}

}  // namespace

std::expected<void, std::uint32_t> RegisterTraceProvider(const Guid& /*providerId*/, std::string_view providerName,
                                                         TraceEnableCallback onEnable, void* context) {
    if (providerName.size() > kMaxProviderName) return std::unexpected(static_cast<std::uint32_t>(EINVAL));
    // The exchange claims the sink in one step, so of two simultaneous callers only one goes on.
    // From here each error return must go through fail, which gives the claim back.
    if (sink.registered.exchange(true)) return std::unexpected(static_cast<std::uint32_t>(EBUSY));
    const auto fail = [](int error) {
        sink.registered.store(false);
        return std::unexpected(static_cast<std::uint32_t>(error));
    };

    std::optional<Settings> settings;
    try {
        settings = ReadSettings();
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
    if (!settings) return fail(EINVAL);

    if (const std::uint32_t error = sink.ids.Reseed(); error != 0) return fail(static_cast<int>(error));
    std::copy(providerName.begin(), providerName.end(), sink.providerName);
    sink.providerNameLength = providerName.size();

    // In this state onEnable is not called and WriteTraceEvent returns EBADF, yet activity ids can
    // still be created.
    if (settings->file.empty()) return {};  // registered, never enabled
    const int fd = open(settings->file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    // The release store pairs with the acquire load in WriteTraceEvent, so the provider name is
    // complete for a thread that sees the descriptor. It comes before onEnable so that an event
    // written from the callback already finds the file open.
    sink.fd.store(fd, std::memory_order_release);
    onEnable(TraceEnableChange{true, settings->level, settings->matchAny, settings->matchAll}, context);
    return {};
}

void UnregisterTraceProvider() noexcept {
    if (!sink.registered.load()) return;
    // The exchange hands the descriptor to one caller, so it is closed once. registered is cleared
    // last, which makes a new registration get EBUSY until the old file is closed.
    const int fd = sink.fd.exchange(-1);
    if (fd >= 0) close(fd);
    sink.registered.store(false);
}

// Non-null means registered, not enabled: it is returned even when no trace file is set.
const void* TraceProviderHandle() noexcept { return sink.registered.load() ? &sink : nullptr; }

TraceActivityId CreateTraceActivityId() noexcept { return sink.ids.Next(); }

std::uint32_t WriteTraceEvent(const TraceEvent& event) noexcept {
    const int fd = sink.fd.load(std::memory_order_acquire);
    if (fd < 0) return EBADF;
    timespec now{};
    // CLOCK_REALTIME counts from 1970 in UTC, as PutTimestamp expects. The seconds are widened to
    // 64 bits before the multiplication, so a narrower time_t does not overflow there.
    clock_gettime(CLOCK_REALTIME, &now);
    const TraceLineContext context{std::string_view(sink.providerName, sink.providerNameLength),
                                   static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec,
                                   CurrentThreadId()};
    char line[kLineBuffer];
    const std::size_t length = FormatTraceJsonLine(event, context, line);
    // Texts are cut to fit, so what overflowed is something that is never cut, such as long or
    // numerous field names.
    if (length == 0) return EMSGSIZE;
    for (;;) {
        const ssize_t written = write(fd, line, length);
        // EINTR means that nothing was written, so the retry cannot duplicate part of the line.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return static_cast<std::uint32_t>(errno);
        // A short write cannot be completed without splitting the line between writers.
        return static_cast<std::size_t>(written) == length ? 0 : EIO;
    }
}

}  // namespace vdm::platform
