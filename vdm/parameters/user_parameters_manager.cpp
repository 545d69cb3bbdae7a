/*
 * Builds the HKCU manager of UserParameters in a fixed order: construct, make sure the key exists,
 * then start the watch, so a caller gets either a watching manager or an error.
 */
#include "vdm/parameters/user_parameters_manager.h"

#include <string>
#include <utility>

#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"

namespace vdm::parameters {

UserParametersManager::UserParametersManager(std::string keyPath, UpdateCallback updateCallback,
                                             std::chrono::milliseconds reopenInterval)
    : ParametersManagerBase(platform::RegistryHive::currentUser, std::move(keyPath), std::move(updateCallback),
                            UserParameters{}, reopenInterval) {}

UserParametersManager::~UserParametersManager() { Close(); }

std::expected<std::unique_ptr<UserParametersManager>, Error> NewUserParametersManager(
    std::string_view productWord, UpdateCallback updateCallback, std::chrono::milliseconds reopenInterval) {
    plog::Level(static_cast<int>(log::Severity::verb5), "+ NewUserParametersManager for %s", productWord);
    // Plain new, because the constructor is private and this function is its friend, while
    // std::make_unique is not.
    std::unique_ptr<UserParametersManager> manager(
        new UserParametersManager(ParametersKeyPath(productWord), std::move(updateCallback), reopenInterval));
    if (auto ensured = manager->EnsureKeyWithStartValues(); !ensured) return std::unexpected(ensured.error());
    // The first reload may call the callback before the caller holds the returned pointer.
    manager->StartWatch();
    return manager;
}

}  // namespace vdm::parameters
