// The Linux stand-in's driver store: <root>/var/lib/vdm/driverstore/<INF stem>/ holds a package's
// INF file, the files its [SourceDisksFiles] name and "version" (its DriverVer,
// "mm/dd/yyyy,a.b.c.d"). A package folder is built out of sight (a name starting with ".") and
// renamed into place, so a reader sees the old package or the new one, never half of one; writers
// take the lock file ".lock" in the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/devices/inf_file.h"

namespace vdm::platform::driver_store {

// The INF file at `path`, read and parsed (kErrorFileNotFound when it is not there).
SystemResult<inf::InfFile> LoadInf(const std::filesystem::path& path);

// Copies the package of the INF at `infPath` into the store: kErrorNoMoreItems when the store
// holds the same or a newer version, kErrorFileNotFound when a file the INF names is not beside
// it, the INF's own code when it is malformed.
SystemResult<void> Store(const std::filesystem::path& infPath);

struct StoredPackage {
    std::string name;  // the INF's stem, the package folder's name
    inf::InfFile inf;
    inf::DriverVersion version;
};

// Every readable package of the store.
std::vector<StoredPackage> StoredPackages();

// The package named `name` (an INF stem), when the store holds one.
std::optional<StoredPackage> FindStored(const std::string& name);

// The newest stored package whose models name one of `hardwareIds`.
std::optional<StoredPackage> BestPackageFor(const std::vector<std::string>& hardwareIds);

}  // namespace vdm::platform::driver_store
