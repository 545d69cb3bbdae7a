/*
 * Drives one engine instance through the function pointers of the loader. The constructor takes
 * the parameters, Create makes the instance from them and runs its update task on a thread, and
 * Terminate undoes this in reverse. Terminate does nothing without an instance, so a failed Create
 * and the destructor can both use it. The loader is held by reference and must outlive the
 * instance and its clients.
 */
#include "service/instance/engine_instance.h"

#include <new>

namespace tolvix {
namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

CInstance::CClient::CClient(const helper::CDynLoader& loader, TolvixClient* client) noexcept
    : loader_(loader), client_(client) {}

CInstance::CClient::~CClient() { loader_.DeleteClient()(client_); }

std::string CInstance::CClient::ProcessJson(const std::string& request) const {
    std::int32_t status = 0;
    char* answer = loader_.ProcessJson()(client_, request.c_str(), &status);
    if (answer == nullptr) {
        return {};
    }
    // Copied before the engine frees its own text, so the caller's string does not depend on the
    // engine's memory.
    std::string copy(answer);
    loader_.FreeJsonAnswer()(answer);
    return copy;
}

CInstance::CInstance(const helper::CDynLoader& loader) : loader_(loader), parameters_(loader.NewParameters()()) {
    if (parameters_ == nullptr) {
        throw std::bad_alloc();
    }
}

CInstance::~CInstance() {
    Terminate();
    loader_.FreeParameters()(parameters_);
}

bool CInstance::Create(const std::filesystem::path& storageFolder) {
    const std::string folder = Utf8(storageFolder);
    const std::uint32_t chunkFrames = loader_.GetChunkSizeInFrames()();
    // Only InitProcess3 takes the chunk size; a library that does not export it gets InitProcess2.
    instance_ = loader_.InitProcess3() != nullptr ? loader_.InitProcess3()(folder.c_str(), parameters_, chunkFrames)
                                                  : loader_.InitProcess2()(folder.c_str(), parameters_);
    if (instance_ == nullptr) {
        return false;
    }
    updateTask_ = vdm::platform::Thread([this] {
        OnUpdateThreadStart();
        loader_.StartUpdateThread()(instance_, 0);
        OnUpdateThreadStop();
    });
    if (loader_.WaitUpdateThreadReady()(instance_, 5000) < 0) {
        // An engine whose update task is not ready is not to be used: the pass goes on without
        // one, passing the audio through.
        Terminate();
        return false;
    }
    return true;
}

void CInstance::Terminate() {
    if (instance_ == nullptr) {
        return;
    }
    if (loader_.Webserver_Stop() != nullptr) {
        StopWebServer();
    }
    // Not joinable when starting the thread threw in Create; the instance itself is still ended
    // below.
    if (updateTask_.Joinable()) {
        loader_.StopUpdateThread()(instance_);
        updateTask_.Join();
    }
    // The update task uses instance_, so it has to be joined before the instance ends.
    loader_.ExitProcess()(instance_);
    instance_ = nullptr;
}

bool CInstance::StartWebServer(std::uint32_t httpPort, std::uint32_t httpsPort) {
    if (loader_.Webserver() == nullptr) {
        return false;
    }
    webServerId_ = loader_.Webserver()(httpPort, httpsPort, instance_);
    if (webServerId_ == -1) {
        return false;
    }
    const std::uint32_t status = loader_.Webserver_Status() != nullptr ? loader_.Webserver_Status()(webServerId_) : 0;
    // A port of 0 is not asked for and counts as fine: with 8080 and 0 only the HTTP bit has to be
    // set.
    const bool httpRuns = httpPort == 0 || (status & TOLVIX_WEBSERVER_HTTP_RUNNING) != 0;
    const bool httpsRuns = httpsPort == 0 || (status & TOLVIX_WEBSERVER_HTTPS_RUNNING) != 0;
    return httpRuns && httpsRuns;
}

void CInstance::StopWebServer() {
    if (webServerId_ != -1 && loader_.Webserver_Stop() != nullptr) {
        loader_.Webserver_Stop()(webServerId_, 1000);
    }
    webServerId_ = -1;
}

std::shared_ptr<CInstance::CClient> CInstance::NewClient() const {
    TolvixClient* client = loader_.NewClient()(instance_);
    if (client == nullptr) {
        throw std::bad_alloc();
    }
    return std::shared_ptr<CClient>(new CClient(loader_, client));
}

}  // namespace tolvix
