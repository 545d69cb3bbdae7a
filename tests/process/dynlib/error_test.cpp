// The loader's error texts: the base text of each kind, wrapped with a name and the system's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/dynlib/error.h"

namespace vdm::dynlib {
namespace {

// The full text is the base text, the name and the system's text, joined by ": ". The name is left
// out when the system's text already holds it, and an empty system text adds no separator.
TEST(LoaderError, JoinsBaseNameAndSystemTextWithoutRepeatingTheName) {
    struct Case {
        const char* name;
        ErrorKind kind;
        std::string libraryOrSymbol;
        std::string systemText;
        std::string text;
    };
    // For /x/a.so the system's text already starts with the path, so it follows the base text
    // directly; adding the name too would show the path twice. In the last row the line end has to
    // go before the text is tested for being empty, or the result would end in a dangling ": ".
    const std::vector<Case> cases{
        {"no system text", ErrorKind::kLoadFailed, "a.dll", "", "can not load dynamic library: a.dll"},
        {"system text naming the file", ErrorKind::kLoadFailed, "/x/a.so", "/x/a.so: invalid ELF header",
         "can not load dynamic library: /x/a.so: invalid ELF header"},
        {"system text without the name, line end dropped", ErrorKind::kLoadFailed, "C:\\x\\a.dll",
         "The specified module could not be found.\r\n",
         "can not load dynamic library: C:\\x\\a.dll: The specified module could not be found."},
        {"symbol", ErrorKind::kSymbolNotFound, "vantel_GetVersion", "The specified procedure could not be found.\r\n",
         "symbol not found: vantel_GetVersion: The specified procedure could not be found."},
        {"a line end alone is no text", ErrorKind::kSymbolNotFound, "x_Get", "\r\n", "symbol not found: x_Get"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Error error = Error::WithSystemText(c.kind, c.libraryOrSymbol, c.systemText);
        // Wrapping must keep the kind, since callers tell failures apart by Is() and not by the
        // text.
        EXPECT_TRUE(error.Is(c.kind));
        EXPECT_EQ(error.Text(), c.text);
        // What the search gathers of a failed candidate: the text after the base.
        EXPECT_EQ(std::string(BaseText(c.kind)) + ": " + std::string(error.Details()), c.text);
    }
}

TEST(LoaderError, BareErrorsCarryTheirFixedTextAndNoDetails) {
    struct Case {
        ErrorKind kind;
        const char* text;
    };
    // The unnamed vector lives until the loop ends, because the range-based for binds it to a
    // reference, so c stays valid in each round.
    for (const Case& c : std::vector<Case>{
             {ErrorKind::kLoadFailed, "can not load dynamic library"},
             {ErrorKind::kSymbolNotFound, "symbol not found"},
             {ErrorKind::kLibraryNotFound, "dynamic library not found"},
             {ErrorKind::kLibraryCannotBeLoaded, "dynamic library can not be loaded"},
             {ErrorKind::kMissingFunction, "missing function in dynamic library"},
             {ErrorKind::kNoProcess, "no known process can be loaded"},
             {ErrorKind::kNoPlugin, "no known plugin can be loaded"},
         }) {
        const Error error(c.kind);
        EXPECT_EQ(error.Text(), c.text);
        EXPECT_EQ(error.Details(), "");
        // Wrapped() puts the given detail after the base text, as in "symbol not found: detail",
        // and adds no name.
        EXPECT_EQ(Error::Wrapped(c.kind, "detail").Text(), std::string(c.text) + ": detail");
    }
}

}  // namespace
}  // namespace vdm::dynlib
