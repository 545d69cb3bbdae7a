// The pages' files built into the program: a table of {path inside the archive, bytes} made at
// build time, checked and indexed once at start. Paths start with "templates/" (the page
// templates) or "static/" (served at "/" + the path without "static/").
//
// Threads: Load builds the set once; afterwards it is only read, from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ginutils/html_template.h"

namespace vdm::ginutils {

// One entry of the built-in table.
struct EmbeddedFile {
    const char* path;
    const unsigned char* bytes;
    std::size_t size;
};

struct ServedFile {
    std::string_view bytes;
    std::string_view contentType;
};

class StaticFiles {
public:
    // Checks every entry (a path under "templates/" or "static/" without empty, "." or ".."
    // segments, each path once, bytes present) and indexes the table; the table must outlive the
    // set. An error names the entry.
    static std::expected<StaticFiles, std::string> Load(std::span<const EmbeddedFile> table);

    // The files directly under "templates/" ending in ".html", in path order.
    std::vector<TemplateFile> Templates() const;

    // The file served at `route` ("/js/x.js"): files under "static/" except ".html" ones; null
    // for anything else.
    const ServedFile* Find(std::string_view route) const;

    std::size_t ServedCount() const noexcept { return served_.size(); }

private:
    std::map<std::string, std::string_view, std::less<>> files_;
    std::map<std::string, ServedFile, std::less<>> served_;
};

// The content type by file extension; "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace vdm::ginutils
