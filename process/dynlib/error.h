// The error value of the manager's library loader and catalogue: a fixed kind that callers test
// for, and the text shown or logged (the kind's base text, wrapped with details).
#pragma once

#include <string>
#include <string_view>

namespace vdm::dynlib {

enum class ErrorKind {
    kLoadFailed,             // "can not load dynamic library": one file
    kSymbolNotFound,         // "symbol not found"
    kLibraryNotFound,        // "dynamic library not found": no candidate file exists
    kLibraryCannotBeLoaded,  // "dynamic library can not be loaded": candidates exist, none loads
    kMissingFunction,        // "missing function in dynamic library": a required function
    kNoProcess,              // "no known process can be loaded"
    kNoPlugin,               // "no known plugin can be loaded"
};

std::string_view BaseText(ErrorKind kind) noexcept;

class Error {
public:
    // The bare base text of the kind.
    explicit Error(ErrorKind kind);
    // The base text, ": " and the details.
    static Error Wrapped(ErrorKind kind, std::string_view details);
    // Built from a name and the system's text: base and name when the system text is empty; base
    // and system text when the system text already holds the name; else all three, joined by ": ".
    static Error WithSystemText(ErrorKind kind, std::string_view name, std::string_view systemText);

    ErrorKind Kind() const noexcept { return kind_; }
    bool Is(ErrorKind kind) const noexcept { return kind_ == kind; }
    const std::string& Text() const noexcept { return text_; }
    // The text after the base and its ": " (empty for a bare error).
    std::string_view Details() const noexcept;

private:
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    ErrorKind kind_;
    std::string text_;
};

}  // namespace vdm::dynlib
