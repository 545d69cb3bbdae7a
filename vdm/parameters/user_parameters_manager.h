// The per-user display parameters of the pages: HKCU\SOFTWARE\TOLVIX\<product word>.drv\parameters,
// used by the manager only. An elevated manager on Linux keeps the invoking user's (the registry
// layer picks that user's store).
//
// Threads and locks: as ParametersManagerBase.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "vdm/parameters/error.h"
#include "vdm/parameters/parameters_manager_base.h"
#include "vdm/parameters/records.h"

namespace vdm::parameters {

class UserParametersManager final : public ParametersManagerBase<UserParameters> {
public:
    ~UserParametersManager() override;

private:
    friend std::expected<std::unique_ptr<UserParametersManager>, Error> NewUserParametersManager(
        std::string_view, UpdateCallback, std::chrono::milliseconds);
    UserParametersManager(std::string keyPath, UpdateCallback updateCallback,
                          std::chrono::milliseconds reopenInterval);
};

// As NewParametersManager, in HKCU; a missing key is created with empty texts and flags off.
std::expected<std::unique_ptr<UserParametersManager>, Error> NewUserParametersManager(
    std::string_view productWord, UpdateCallback updateCallback,
    std::chrono::milliseconds reopenInterval = kReopenInterval);

}  // namespace vdm::parameters
