// One engine instance as the service holds it: its parameters handle, the instance, the update
// task the engine runs on, and the web server id; and clients for the JSON requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/thread_start.h"
#include "service/contracts/engine_api.h"
#include "service/engine/dyn_loader.h"

namespace tolvix {

class CInstance {
public:
    // A client of the engine instance for JSON requests; reference-counted, released with the
    // last reference.
    class CClient {
    public:
        CClient(const helper::CDynLoader& loader, TolvixClient* client) noexcept;
        ~CClient();
        CClient(const CClient&) = delete;
        CClient& operator=(const CClient&) = delete;
        // The engine's answer, or empty when it gave none.
        std::string ProcessJson(const std::string& request) const;

    private:
        const helper::CDynLoader& loader_;
        TolvixClient* client_;
    };

    // Takes a new parameters handle; throws std::bad_alloc when the engine gives none.
    explicit CInstance(const helper::CDynLoader& loader);
    virtual ~CInstance();
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    TolvixParameters* Parameters() const noexcept { return parameters_; }
    TolvixInstance* Instance() const noexcept { return instance_; }
    bool HasInstance() const noexcept { return instance_ != nullptr; }
    const helper::CDynLoader& Loader() const noexcept { return loader_; }

    // Creates the engine instance in `storageFolder` and starts its update task; true once the
    // task reports ready within 5 s. Otherwise false, with the instance terminated again (no
    // instance is held). Failing to start a thread throws std::system_error.
    bool Create(const std::filesystem::path& storageFolder);
    // Stops the web server, the update task and the instance, when there is one.
    void Terminate();

    // The web server: the id (-1 when none).
    std::int64_t WebServerId() const noexcept { return webServerId_; }
    // Starts the web server on the ports (when `Webserver` is bound) and checks its status bits;
    // false when it does not count as started. A returned id is kept either way.
    bool StartWebServer(std::uint32_t httpPort, std::uint32_t httpsPort);
    void StopWebServer();

    // A new client; throws std::bad_alloc when the engine gives none.
    std::shared_ptr<CClient> NewClient() const;

protected:
    virtual void OnUpdateThreadStart() {}
    virtual void OnUpdateThreadStop() {}

private:
    const helper::CDynLoader& loader_;
    TolvixParameters* parameters_ = nullptr;
    TolvixInstance* instance_ = nullptr;
    vdm::platform::Thread updateTask_;  // normal priority, whatever the creating thread's
    std::int64_t webServerId_ = -1;
};

}  // namespace tolvix
