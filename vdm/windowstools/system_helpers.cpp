/*
 * Wraps desktop actions of the platform layer and turns their outcome into text for the caller.
 * The actions that can fail pass their SystemError through Result, which gives an empty success or
 * a message naming what was attempted. OpenUrl first has IsWebUrl check the address, and StartApp
 * builds its argument line with StartAppArguments.
 */
#include "vdm/windowstools/system_helpers.h"

#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "platform/desktop/shell_launch.h"
#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"

namespace vdm::windowstools {

namespace {

std::expected<void, std::string> Result(platform::SystemError error, std::string_view what) {
    if (error.ok()) return {};
    return std::unexpected(std::string(what) + ": " + error.textWithoutLineEnd());
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case or it cannot match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsWebUrl(std::string_view url) noexcept {
    std::size_t rest = 0;
    if (StartsWithNoCase(url, "http://")) {
        rest = 7;
    } else if (StartsWithNoCase(url, "https://")) {
        rest = 8;
    } else {
        return false;
    }
    if (url.size() == rest) return false;
    for (const char c : url) {
        // Where char is signed, a byte such as 0xC3 would be negative and fall under the 0x20
        // limit without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::expected<void, std::string> OpenUrl(const std::string& url) {
    if (!IsWebUrl(url)) return std::unexpected("not a web address: " + url);
    return Result(platform::OpenWithDesktop(url), "cannot open " + url);
}

std::expected<void, std::string> OpenEventViewer(const std::string& source) {
    return Result(platform::OpenEventViewerFor(source), "cannot show the events of " + source);
}

std::string StartAppArguments(const std::string& arguments, bool trayDisabled) {
    // The flag brings its own leading space, so empty `arguments` gives " -t".
    return trayDisabled ? arguments + " -t" : arguments;
}

std::expected<void, std::string> StartApp(const std::string& verb, const std::string& arguments, bool trayDisabled) {
    return Result(platform::StartSelf(verb, StartAppArguments(arguments, trayDisabled)), "cannot start the manager");
}

std::expected<void, std::string> Add_DACL_CurrentUser(const std::filesystem::path& path, std::uint32_t access) {
    return Result(platform::GrantSessionUserAccess(path, access), "cannot grant access to " + path.string());
}

void SetupLogging(int verboseCount) { plog::Init(log::MaxSeverityForVerbosity(verboseCount)); }

}  // namespace vdm::windowstools
