/*
 * Composes the text of a loader error once, when the error is made, and cuts the details back out
 * of it on request. The factories start from the kind's base text and append a separator and the
 * details; no separate copy of the details is kept. Details therefore depends on the text having
 * exactly that layout.
 */
#include "process/dynlib/error.h"

namespace vdm::dynlib {

namespace {

constexpr std::string_view kSeparator = ": ";

}  // namespace

std::string_view BaseText(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::kLoadFailed: return "can not load dynamic library";
        case ErrorKind::kSymbolNotFound: return "symbol not found";
        case ErrorKind::kLibraryNotFound: return "dynamic library not found";
        case ErrorKind::kLibraryCannotBeLoaded: return "dynamic library can not be loaded";
        case ErrorKind::kMissingFunction: return "missing function in dynamic library";
        case ErrorKind::kNoProcess: return "no known process can be loaded";
        case ErrorKind::kNoPlugin: return "no known plugin can be loaded";
    }
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return "unknown error";
}

Error::Error(ErrorKind kind) : kind_(kind), text_(BaseText(kind)) {}

Error Error::Wrapped(ErrorKind kind, std::string_view details) {
    std::string text(BaseText(kind));
    text += kSeparator;
    text += details;
    return Error(kind, std::move(text));
}

Error Error::WithSystemText(ErrorKind kind, std::string_view name, std::string_view systemText) {
    // The system's texts end with a line end on Windows; it would split the log line.
    while (!systemText.empty() && (systemText.back() == '\r' || systemText.back() == '\n')) {
        systemText.remove_suffix(1);
    }
    if (systemText.empty()) return Wrapped(kind, name);
    // Avoids printing the name twice. For "a.dll", the system text "a.dll: bad image" is used
    // alone, while "access denied" becomes "a.dll: access denied".
    if (systemText.find(name) != std::string_view::npos) return Wrapped(kind, systemText);
    std::string details(name);
    details += kSeparator;
    details += systemText;
    return Wrapped(kind, details);
}

std::string_view Error::Details() const noexcept {
    const std::string_view text = text_;
    // "symbol not found" has 16 characters, so skip is 18: "symbol not found: Init" gives "Init",
    // and the bare text is shorter than skip and gives an empty view. Without the size test,
    // substr could throw out of this noexcept method. The result points into text_ and must not
    // outlive the error.
    const std::size_t skip = BaseText(kind_).size() + kSeparator.size();
    return text.size() > skip ? text.substr(skip) : std::string_view();
}

}  // namespace vdm::dynlib
