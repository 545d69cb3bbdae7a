// The global parameters of the installation: HKLM\SOFTWARE\TOLVIX\<product word>.drv\parameters,
// shared with the service. Its web operations hide the administrator password from the pages and
// keep the stored one when a page sends the placeholder back.
//
// Threads and locks: as ParametersManagerBase (any caller thread; one watch thread calling the
// callback; the record's lock is a leaf held only around the record and its registry I/O).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "vdm/parameters/error.h"
#include "vdm/parameters/parameters_manager_base.h"
#include "vdm/parameters/records.h"

namespace vdm::parameters {

class ParametersManager final : public ParametersManagerBase<Parameters> {
public:
    ~ParametersManager() override;

    // The record in the pages' form; the secret shows only whether it is set.
    std::expected<WebParameters, Error> GetAllWebParameters() const;
    // Takes every value of `web` except a secret equal to the placeholder (the stored one stays),
    // then saves the record.
    std::expected<void, Error> SetAllWebParameters(const WebParameters& web);
    // Sets the administrator password from its plain text ("" clears it), encrypted, and saves.
    std::expected<void, Error> SetupWebAdmin(std::string_view password);

private:
    friend std::expected<std::unique_ptr<ParametersManager>, Error> NewParametersManager(
        std::string_view, UpdateCallback, std::chrono::milliseconds);
    ParametersManager(std::string keyPath, UpdateCallback updateCallback, std::chrono::milliseconds reopenInterval);

    // A stored password that is valid base64 but no encrypted text is no password.
    void AfterLoad(Parameters& record) override;
};

// Makes sure the key exists (a missing one is created with empty texts and the update check on),
// then starts the watch, whose first reload calls `updateCallback` (none: an empty function).
// Fails when the key can be neither opened nor created.
std::expected<std::unique_ptr<ParametersManager>, Error> NewParametersManager(
    std::string_view productWord, UpdateCallback updateCallback,
    std::chrono::milliseconds reopenInterval = kReopenInterval);

}  // namespace vdm::parameters
