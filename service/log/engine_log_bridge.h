// Feeds the engine's own log messages into the service log.
#pragma once

#include <cstdint>

namespace vdm::log {

// The C callback given to the engine's SetLoggerCallback. Engine severities 0 to 9 are written, on
// the calling thread, straight to the main logger's appenders when the main logger admits them
// (0 always); other numbers are dropped.
extern "C" void EngineLogCallback(std::int32_t severity, const char* utf8Message);

// The severity the engine is told to log up to: the main logger's maximum when 1 to 10, else 4.
std::int32_t EngineLogSeverity(int mainLoggerMaxSeverity) noexcept;

}  // namespace vdm::log
