/*
 * Checks the built-in table in one pass and indexes it in two maps. Load stops at the first bad
 * entry, so a set comes out of it only when the whole table passed. files_ keeps every entry under
 * its full path and feeds Templates; served_ keeps just what Find may hand out, keyed by route,
 * with the content type worked out at load time. The maps copy the paths but only view the bytes.
 */
#include "tools/ginutils/static_files.h"

#include <array>
#include <utility>

namespace vdm::ginutils {
namespace {

// Walks the path segment by segment: "static/js//x.js" fails at the empty segment, "static/../x"
// at "..". Backslashes are refused because the split is on '/' alone and would take "a\..\b" for
// one ordinary segment.
bool ValidPath(std::string_view path) {
    if (!path.starts_with("templates/") && !path.starts_with("static/")) return false;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
        if (path.empty()) return false;  // a trailing slash names no file
    }
    return false;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes = {{
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".ttf", "font/ttf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".xml", "text/xml; charset=utf-8"},
        {".xsl", "text/xsl; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Only the part after the last slash is searched, so the dot in "static/v1.2/readme" does not
    // count as an extension.
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Taken from the last dot and compared whole: "app.min.JS" gives ".js", and ".woff2" never
    // matches ".woff".
    const std::string extension = LowerCase(name.substr(dot));
    for (const auto& [known, type] : kTypes) {
        if (known == extension) return type;
    }
    return "application/octet-stream";
}

std::expected<StaticFiles, std::string> StaticFiles::Load(std::span<const EmbeddedFile> table) {
    StaticFiles files;
    for (std::size_t index = 0; index < table.size(); ++index) {
        const EmbeddedFile& entry = table[index];
        const std::string where = "built-in file " + std::to_string(index);
        if (entry.path == nullptr) return std::unexpected(where + " has no path");
        const std::string path = entry.path;
        if (!ValidPath(path)) return std::unexpected(where + " has a bad path \"" + path + "\"");
        // A null pointer with size 0 is accepted as an empty file.
        if (entry.bytes == nullptr && entry.size != 0) return std::unexpected(where + " (" + path + ") has no bytes");
        const std::string_view bytes(reinterpret_cast<const char*>(entry.bytes), entry.size);
        if (!files.files_.emplace(path, bytes).second) return std::unexpected(where + " repeats \"" + path + "\"");
        if (path.starts_with("static/") && !LowerCase(path).ends_with(".html")) {
            // Cutting "static" but not its slash makes "static/js/x.js" the key "/js/x.js", the
            // form in which Find receives a route.
            files.served_.emplace(path.substr(std::string_view("static").size()), ServedFile{bytes, ContentTypeFor(path)});
        }
    }
    return files;
}

std::vector<TemplateFile> StaticFiles::Templates() const {
    std::vector<TemplateFile> templates;
    for (const auto& [path, bytes] : files_) {
        const std::string_view name = std::string_view(path).substr(std::string_view("templates/").size());
        if (path.starts_with("templates/") && name.find('/') == std::string_view::npos && name.ends_with(".html")) {
            templates.push_back({path, std::string(bytes)});
        }
    }
    return templates;
}

// The match is exact and case-sensitive. The pointer leads into the map, so it must not outlive
// the set.
const ServedFile* StaticFiles::Find(std::string_view route) const {
    const auto found = served_.find(route);
    return found == served_.end() ? nullptr : &found->second;
}

}  // namespace vdm::ginutils
