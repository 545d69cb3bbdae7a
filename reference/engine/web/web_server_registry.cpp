/*
 * Keeps the running web servers in one table, guarded by one mutex and keyed by id. A start builds
 * its server before it takes the lock. Status and health calls copy the shared pointer under the
 * lock and use the server after releasing it, so a stop on another thread can't destroy it under
 * them. Both kinds of stop first take the entry out of the table and only then wait for the
 * server.
 */
#include "reference/engine/web/web_server_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "reference/engine/web/web_server.h"

namespace vdm::refengine {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<TolvixWebserverId, std::shared_ptr<WebServer>> servers;
    TolvixWebserverId lastId = 0;
};

// Never destroyed: at process exit the servers' threads may already be gone (Windows ends them
// before unloading the library), so nothing may wait for them then.
Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

std::shared_ptr<WebServer> Find(TolvixWebserverId id) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.servers.find(id);
    return found == registry.servers.end() ? nullptr : found->second;
}

constexpr TolvixWebserverId kNoServer = -1;  // TOLVIX_NO_WEBSERVER, without its C cast

}  // namespace

TolvixWebserverId StartWebServer(Instance& instance, uint32_t httpPort, uint32_t httpsPort) {
    std::shared_ptr<WebServer> server = WebServer::Start(instance, httpPort, httpsPort);
    if (server == nullptr) {
        return kNoServer;
    }
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    // The first id is 1, and the count goes on after a stop: once 1 has stopped, the next server
    // gets 2, so an old id doesn't reach a newer server.
    const TolvixWebserverId id = ++registry.lastId;
    registry.servers.emplace(id, std::move(server));
    return id;
}

uint32_t WebServerStatus(TolvixWebserverId id) {
    const std::shared_ptr<WebServer> server = Find(id);
    return server == nullptr ? 0u : server->Status();
}

void StopWebServer(TolvixWebserverId id, std::chrono::milliseconds timeout) {
    std::shared_ptr<WebServer> server;
    {
        Registry& registry = TheRegistry();
        const std::lock_guard lock(registry.mutex);
        const auto found = registry.servers.find(id);
        if (found == registry.servers.end()) {
            return;
        }
        // Taken out under the lock, so of two stops for the same id just one finds the entry; the
        // other returns at once, perhaps before the server has stopped.
        server = std::move(found->second);
        registry.servers.erase(found);
    }
    server->Stop(timeout);
}

void StopWebServersOf(const Instance& instance, std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<WebServer>> stopping;
    {
        Registry& registry = TheRegistry();
        const std::lock_guard lock(registry.mutex);
        // Erasing yields the next entry, so the loop steps forward by itself only when it keeps
        // one.
        for (auto entry = registry.servers.begin(); entry != registry.servers.end();) {
            if (&entry->second->Owner() == &instance) {
                stopping.push_back(std::move(entry->second));
                entry = registry.servers.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    // One after another, each with the full time-out: two servers may take twice as long.
    for (const std::shared_ptr<WebServer>& server : stopping) {
        server->Stop(timeout);
    }
}

void SetWebServerAppHealth(TolvixWebserverId id, const std::string& json) {
    if (const std::shared_ptr<WebServer> server = Find(id)) {
        server->SetAppHealth(json);
    }
}

std::optional<std::string> WebServerHealth(TolvixWebserverId id) {
    const std::shared_ptr<WebServer> server = Find(id);
    return server == nullptr ? std::nullopt : std::optional<std::string>(server->HealthJson());
}

}  // namespace vdm::refengine
