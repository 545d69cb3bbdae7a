/*
 * Keeps the window placement and the pages' choices in a JSON file. Initialize finds and creates
 * the folder, sets the file name, then loads the JSON file or takes over an older INI file. Load
 * and Save refuse to run without a file name, so Initialize or SetFileName comes first. Load
 * overwrites only the fields for which the file has a fitting value; Save encodes all fields and
 * replaces the file. If there is an invoking user, the folders made here and the saved file are
 * given to that user.
 */
#include "vdm/app/file_config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/core/invoking_user.h"
#include "platform/core/system_root.h"
#include "platform/files/private_file.h"

namespace vdm::app {

namespace {

// 1 MiB, the limit Load passes to the reader.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The folder everything of the user's settings hangs off: an elevated manager keeps its invoking
// user's.
std::filesystem::path SettingsRoot(const std::optional<platform::InvokingUser>& invoking) {
    return invoking ? invoking->configFolder : platform::UserConfigFolder();
}

// Creates `folder` with its missing parents; the ones made here go to the invoking user.
std::expected<void, std::string> CreateFolder(const std::filesystem::path& folder,
                                              const std::optional<platform::InvokingUser>& invoking) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    // Collected before anything is created, because afterwards the new folders could not be told
    // from the old. If only the settings root exists, the list is the product's folder, then
    // "TOLVIX".
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
        missing.push_back(at);
        // A root path is its own parent; without this the walk would never end when the root
        // itself does not exist.
        if (at == at.parent_path()) break;
    }
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
    }
    if (invoking) {
        // Folders that were there before keep their owner.
        for (const auto& made : missing) platform::GiveToUser(*invoking, made).ignore();  // best effort
    }
    return {};
}

// Sets the field only from a JSON integer that fits T; a fraction, a text or a number out of range
// leaves it alone.
template <typename T>
void TakeInt(const nlohmann::json& object, const char* key, T& field) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // Compared unsigned, before any conversion: read as signed, 18446744073709551615 would
        // become -1 and pass for a valid position. For an int field 2147483648 is already too
        // large.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) field = static_cast<T>(value);
        return;
    }
    // The parser stores integers without a minus sign as unsigned, so parsed text gets here only
    // with negative ones, such as the -1 of an unplaced window.
    const auto value = found->get<std::int64_t>();
    if (value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max()) field = static_cast<T>(value);
}

void TakeBool(const nlohmann::json& object, const char* key, bool& field) {
    const auto found = object.find(key);
    // A number or a text is no boolean here: 1 and "true" both leave the field as it was.
    if (found != object.end() && found->is_boolean()) field = found->get<bool>();
}

void TakeString(const nlohmann::json& object, const char* key, std::string& field) {
    const auto found = object.find(key);
    // The type test comes first because get would throw on any other type.
    if (found != object.end() && found->is_string()) field = found->get<std::string>();
}

}  // namespace

std::expected<void, std::string> FileConfig::Initialize(const std::string& productName) {
    // UserParam is not reset: it keeps what it held unless the file has a value for it.
    Main = WndPos{};
    const std::optional<platform::InvokingUser> invoking = platform::ElevatedInvokingUser();
    const std::filesystem::path root = SettingsRoot(invoking);
    if (root.empty()) return std::unexpected(std::string("no folder for the user's settings"));
    const std::filesystem::path folder = root / "TOLVIX" / productName;
    if (auto created = CreateFolder(folder, invoking); !created) return created;

    // Set only once the folder exists, so after an earlier failure a fresh object has no name and
    // its Save returns an error.
    fileName_ = folder / (productName + ".json");
    std::error_code error;
    // An existing JSON file wins even if it cannot be read; the INI file is then not looked at.
    if (std::filesystem::exists(fileName_, error)) {
        static_cast<void>(Load());  // what cannot be read keeps its default
        return {};
    }
    const std::filesystem::path iniFile = folder / (productName + ".ini");
    if (std::filesystem::exists(iniFile, error)) {
        LoadOldINI(iniFile);
        std::filesystem::remove(iniFile, error);
        (void)Save();  // a file that cannot be written is written again at the end
    }
    return {};
}

std::expected<void, std::string> FileConfig::Load() {
    if (fileName_.empty()) return std::unexpected(std::string("failed to load configuration file name empty"));
    const auto bytes = platform::ReadPrivateFile(fileName_, kMaxFileBytes);
    if (!bytes) return std::unexpected(bytes.error().message());
    // The final false turns parser exceptions off: malformed text gives a discarded value, tested
    // next.
    const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (document.is_discarded()) return std::unexpected(std::string("malformed configuration file"));
    if (!document.is_object()) return std::unexpected(std::string("configuration is not an object"));
    // Every error return lies above this point, so a failed load has touched no field. Either
    // section may be missing or of another type and is then skipped.
    if (const auto main = document.find("main"); main != document.end() && main->is_object()) {
        TakeInt(*main, "left", Main.Left);
        TakeInt(*main, "top", Main.Top);
        TakeInt(*main, "width", Main.Width);
        TakeInt(*main, "height", Main.Height);
        TakeBool(*main, "maximize", Main.Maximize);
    }
    if (const auto parameters = document.find("parameters"); parameters != document.end() && parameters->is_object()) {
        TakeString(*parameters, "Theme", UserParam.Theme);
        TakeInt(*parameters, "RefreshRate", UserParam.RefreshRate);
    }
    return {};
}

std::string FileConfig::Encode() const {
    // ordered_json keeps the order of insertion, so the order of these assignments is the order in
    // the file; plain json would sort the keys.
    nlohmann::ordered_json main;
    main["left"] = Main.Left;
    main["top"] = Main.Top;
    main["width"] = Main.Width;
    main["height"] = Main.Height;
    main["maximize"] = Main.Maximize;
    nlohmann::ordered_json parameters;
    parameters["Theme"] = UserParam.Theme;
    parameters["RefreshRate"] = UserParam.RefreshRate;
    nlohmann::ordered_json document;
    document["main"] = std::move(main);
    document["parameters"] = std::move(parameters);
    // A theme is the pages' own text: never let a bad byte stop the save.
    return document.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> FileConfig::Save() const {
    if (fileName_.empty()) return std::unexpected(std::string("failed to load configuration file name empty"));
    const std::string text = Encode();
    const auto written = platform::ReplacePrivateFile(
        fileName_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(std::string("failed to save configuration"));
    // Looked up again at each save, as Initialize does not store the user it found.
    if (const auto invoking = platform::ElevatedInvokingUser()) {
        platform::GiveToUser(*invoking, fileName_).ignore();  // best effort: the file is written
    }
    return {};
}

}  // namespace vdm::app
