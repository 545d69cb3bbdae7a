// The bytes of self-describing trace events, built without allocating: the provider traits, the
// per-event metadata that lets a consumer decode an event without a manifest, and UTF-16 field
// text. Platform-free so that the exact bytes are tested on every target; the Windows layer sends
// them with each event.
//
// Provider traits: UINT16 total size (this field included), the provider's UTF-8 name, a null.
// Event metadata:  UINT16 total size (this field included), one byte of event tags (0: none), the
//                  event's UTF-8 name and a null, then for each field in order its UTF-8 name, a
//                  null and its in-type byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/diagnostics/event_trace.h"

namespace vdm::platform {

// In-types of the event metadata (the same numbers as the trace decoding helpers' in-types).
inline constexpr std::uint8_t kTraceInTypeUnicodeString = 1;  // null-terminated UTF-16
inline constexpr std::uint8_t kTraceInTypeInt64 = 9;

std::uint8_t TraceInType(TraceFieldType type) noexcept;

// Both return the number of bytes written, or 0 when `out` is too small or the result would
// exceed the 16-bit size field; a name must not contain a null character.
std::size_t BuildProviderTraits(std::string_view providerName, std::span<std::uint8_t> out) noexcept;
std::size_t BuildEventMetadata(std::string_view eventName, std::span<const TraceField> fields,
                               std::span<std::uint8_t> out) noexcept;

// UTF-8 to UTF-16 with a terminating null, cut before the first code point that does not fit.
// Returns the units written before the null; `out` must hold at least one unit.
std::size_t EncodeUtf16z(std::string_view utf8, std::span<char16_t> out) noexcept;

}  // namespace vdm::platform
