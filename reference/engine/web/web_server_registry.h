// The running web servers by id, for the C interface: Webserver hands out ids, the other calls
// find the server by id. Any thread; a stop never holds the table while it waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "service/contracts/engine_api.h"

namespace vdm::refengine {

class Instance;

// TOLVIX_NO_WEBSERVER when no listener runs.
TolvixWebserverId StartWebServer(Instance& instance, uint32_t httpPort, uint32_t httpsPort);
// 0 for an unknown id.
uint32_t WebServerStatus(TolvixWebserverId id);
// The id is invalid afterwards; an unknown id is ignored.
void StopWebServer(TolvixWebserverId id, std::chrono::milliseconds timeout);
// Stops every server of an instance that is about to go.
void StopWebServersOf(const Instance& instance, std::chrono::milliseconds timeout);
void SetWebServerAppHealth(TolvixWebserverId id, const std::string& json);
// The health JSON, or nothing for an unknown id.
std::optional<std::string> WebServerHealth(TolvixWebserverId id);

}  // namespace vdm::refengine
