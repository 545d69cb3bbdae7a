#include <atomic>
#include <chrono>
#include <system_error>

#include "platform/core/process.h"
#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine::test {

EngineApi EngineApi::Bind(const EngineLibrary& library) {
    EngineApi api;
#define ENGINE_API_BIND(group, name, ret, params) \
    api.name = reinterpret_cast<TolvixFn_##name>(library.Symbol("quorvane_" #name));
    TOLVIX_ENGINE_FUNCTIONS(ENGINE_API_BIND)
#undef ENGINE_API_BIND
    api.GetProcessInfo = reinterpret_cast<TolvixFn_GetProcessInfo>(library.Symbol(TOLVIX_PROCESS_INFO_EXPORT));
    return api;
}

std::filesystem::path BinaryFolder() { return vdm::platform::ExecutablePath().parent_path(); }

std::filesystem::path EngineFile(const std::filesystem::path& folder) {
#if defined(_WIN32)
    return folder / "tolvix.quorvane.cl.dll";
#else
    return folder / "tolvix.quorvane.cl.so";
#endif
}

ScratchFolder::ScratchFolder() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("vdm-engine-test-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Utf8(const std::filesystem::path& relative) const {
    const std::u8string text = (relative.empty() ? path_ : path_ / relative).u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vdm::refengine::test
