/*
 * Turns the bytes of an INF file into merged sections of resolved fields, then answers questions
 * about the package from them. Parse decodes the bytes, ReadRawSections cuts them into lines with
 * quotes and tokens still in place, and a later pass resolves the fields once the [Strings] table
 * is complete, so a token may stand above its definition. The functions after it work on the
 * finished InfFile and do not change it. Errors come back as values, and the pointers that lookups
 * return point into the InfFile, which has to outlive them.
 */
#include "platform/devices/inf_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/devices/device_setup.h"
#include "platform/core/text.h"

namespace vdm::platform::inf {
namespace {

// "\r" counts as blank so that lines ending in CRLF lose it when trimmed; "\n" is absent because
// lines are already split at it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The result is a view into the same text, empty when there are only blanks.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The file's text as UTF-8.
std::string DecodeText(std::string_view bytes) {
    // Only the UTF-16LE mark FF FE selects this branch; bytes without it are taken as UTF-8 and
    // are not checked.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        // Starts behind the mark and joins two bytes, low one first: 41 00 becomes 0x0041. An odd
        // byte at the end is dropped.
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                  static_cast<unsigned char>(bytes[at + 1]) << 8));
        }
        return ToUtf8(units);
    }
    // Left in place, the mark would stand before the first "[" and that section header would not
    // be recognized.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
}

// A line as written, before quotes and tokens are resolved.
struct RawLine {
    // Unset when the line has no "=", which differs from a key that is present but empty.
    std::optional<std::string> key;
    // Kept beside the fields because [Strings] values are not split at commas.
    std::string rest;  // everything after "=" (or the whole line)
    std::vector<std::string> fields;
};

struct RawSection {
    std::string name;
    std::vector<RawLine> lines;
};

// Splits `text` at every unquoted `separator`.
std::vector<std::string> SplitUnquoted(std::string_view text, char separator) {
    std::vector<std::string> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '"') {
            quoted = !quoted;
        } else if (text[at] == separator && !quoted) {
            parts.emplace_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

using StringTable = std::map<std::string, std::string>;  // folded key -> value

// Removes the quotes of a raw field ("" inside quotes is one quote) and replaces its %strkey%
// tokens, quoted or not ("%%" is one percent sign; an unknown token stays as written).
std::string Resolve(std::string_view raw, const StringTable* strings) {
    raw = Trim(raw);
    std::string value;
    bool quoted = false;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        const char c = raw[at];
        if (c == '"') {
            // For the raw field "a""b" the first quote opens, the pair in the middle adds one
            // quote and is stepped over, and the last one closes, giving a"b.
            if (quoted && at + 1 < raw.size() && raw[at + 1] == '"') {
                value += '"';
                ++at;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (c == '%' && strings != nullptr) {
            // Without a second percent sign there is no token, and the character is added like any
            // other.
            const std::size_t end = raw.find('%', at + 1);
            if (end != std::string_view::npos) {
                const std::string_view token = raw.substr(at + 1, end - at - 1);
                if (token.empty()) {
                    value += '%';
                } else if (const auto found = strings->find(AsciiLowercase(token)); found != strings->end()) {
                    // The replacement is not scanned again, so a percent sign inside a string
                    // value stays as it is.
                    value += found->second;
                } else {
                    value.append(raw.substr(at, end - at + 1));
                }
                // Moves to the closing percent sign; the loop's increment then steps past it, so
                // it can not open another token.
                at = end;
                continue;
            }
        }
        value += c;
    }
    return value;
}

// Cuts the comment off a physical line; false when a quote is left open.
bool StripComment(std::string_view line, std::string_view& kept) {
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '"') quoted = !quoted;
        if (line[at] == ';' && !quoted) {
            kept = line.substr(0, at);
            return true;
        }
    }
    kept = line;
    return !quoted;
}

// Builds each logical line from one or more physical ones, then files it as a section header or as
// a line of the latest section. The first malformed line fails the whole read.
SystemResult<std::vector<RawSection>> ReadRawSections(std::string_view text) {
    std::vector<RawSection> sections;
    std::string logical;
    std::size_t start = 0;
    // With "<=" the text after the last "\n" gets its turn too, even when it is empty, so a
    // continuation on the line before it is still finished.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view physical = text.substr(start, end - start);
        start = end + 1;

        std::string_view kept;
        // Checked for each physical line, so a quoted field can not run across a continuation.
        if (!StripComment(physical, kept)) return std::unexpected(kErrorGeneralSyntax);
        kept = Trim(kept);
        // A "\" at the end joins the next line to this one.
        if (!kept.empty() && kept.back() == '\\' && start <= text.size()) {
            // Only the backslash is cut. Blanks before it are kept, while those leading the next
            // line are trimmed: "a, \" and "  b" join to "a, b".
            logical.append(kept.substr(0, kept.size() - 1));
            continue;
        }
        logical.append(kept);
        const std::string line = std::string(Trim(logical));
        logical.clear();
        if (line.empty()) continue;

        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // Only blanks may follow the bracket; a comment there has already been removed.
            if (close == std::string::npos || !Trim(std::string_view(line).substr(close + 1)).empty()) {
                return std::unexpected(kErrorGeneralSyntax);
            }
            const std::string name(Trim(std::string_view(line).substr(1, close - 1)));
            if (name.empty()) return std::unexpected(kErrorGeneralSyntax);
            const auto same = std::find_if(sections.begin(), sections.end(), [&](const RawSection& section) {
                return EqualsIgnoringAsciiCase(section.name, name);
            });
            if (same == sections.end()) {
                sections.push_back(RawSection{name, {}});
            } else {
                // Sections of one name are one section; the later part comes last.
                std::rotate(same, same + 1, sections.end());
            }
            continue;
        }
        // Lines before the first section belong to none and count for nothing.
        if (sections.empty()) continue;

        RawLine raw;
        const std::vector<std::string> atEquals = SplitUnquoted(line, '=');
        if (atEquals.size() > 1) {
            raw.key = atEquals.front();
            // Cut from the line rather than rebuilt from the parts, so later equals signs survive:
            // "a=b=c" has key "a" and rest "b=c".
            raw.rest = line.substr(atEquals.front().size() + 1);
        } else {
            raw.rest = line;
        }
        // "key =" with nothing behind it gives one empty field, not an empty list.
        raw.fields = SplitUnquoted(raw.rest, ',');
        sections.back().lines.push_back(std::move(raw));
    }
    return sections;
}

// Accepts digits only: from_chars takes no leading blank or plus sign, reads no minus sign for an
// unsigned type, and the end check refuses trailing text. Leading zeros are fine within maxDigits.
std::optional<unsigned> ParseNumber(std::string_view digits, std::size_t maxDigits, unsigned maximum) {
    if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value > maximum) return std::nullopt;
    return value;
}

// Empty parts are kept, so "1//2" gives three and callers can refuse the middle one. The parts are
// views, valid only as long as the text behind them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The name must have no directory, drive or stream part, and no null at which a C string would end
// early.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

SystemResult<InfFile> InfFile::Parse(std::string_view bytes) {
    const std::string text = DecodeText(bytes);
    auto raw = ReadRawSections(text);
    if (!raw) return std::unexpected(raw.error());

    // [Strings] first: its values are taken as written, quotes removed, the whole rest of the line.
    StringTable strings;
    // Needs its own pass, because [Strings] often stands at the end of an INF while the sections
    // above use its tokens. The name has to match in full, so [Strings.0407] is not read.
    for (const RawSection& section : *raw) {
        if (!EqualsIgnoringAsciiCase(section.name, "Strings")) continue;
        for (const RawLine& line : section.lines) {
            if (!line.key) continue;
            // emplace keeps an existing entry, so the first definition of a key wins. Folding the
            // key here matches the folding of the token in Resolve.
            strings.emplace(AsciiLowercase(Resolve(*line.key, nullptr)), Resolve(line.rest, nullptr));
        }
    }

    InfFile file;
    // Resolving comes after splitting, so a comma inside a string value can not create another
    // field.
    for (const RawSection& section : *raw) {
        Section resolved{section.name, {}};
        for (const RawLine& line : section.lines) {
            Line out;
            if (line.key) out.key = Resolve(*line.key, &strings);
            for (const std::string& field : line.fields) out.fields.push_back(Resolve(field, &strings));
            resolved.lines.push_back(std::move(out));
        }
        file.sections_.push_back(std::move(resolved));
    }
    return file;
}

// Returns a pointer into sections_, or null. Parse has merged equal names, so the first match is
// the only one.
const Section* InfFile::FindSection(std::string_view name) const {
    const auto found = std::find_if(sections_.begin(), sections_.end(), [&](const Section& section) {
        return EqualsIgnoringAsciiCase(section.name, name);
    });
    return found == sections_.end() ? nullptr : &*found;
}

// Later lines with the same key are ignored. Null means that the section or the key is missing; a
// key with no value gives a list holding one empty field.
const std::vector<std::string>* InfFile::FindFields(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(section);
    if (found == nullptr) return nullptr;
    for (const Line& line : found->lines) {
        if (EqualsIgnoringAsciiCase(line.key, key)) return &line.fields;
    }
    return nullptr;
}

// Takes the date alone or date and version. A trailing comma, as in "01/02/2024,", makes a second,
// empty field, which is refused.
std::optional<DriverVersion> ParseDriverVersion(const std::vector<std::string>& fields) {
    if (fields.empty() || fields.size() > 2) return std::nullopt;
    const std::vector<std::string_view> date = Split(fields[0], '/');
    // The year needs exactly four digits, while month and day may have one or two.
    if (date.size() != 3 || date[2].size() != 4) return std::nullopt;
    const auto month = ParseNumber(date[0], 2, 12);
    const auto day = ParseNumber(date[1], 2, 31);
    const auto year = ParseNumber(date[2], 4, 9999);
    if (!month || !day || !year || *month == 0 || *day == 0) return std::nullopt;
    DriverVersion version;
    version.year = static_cast<int>(*year);
    version.month = static_cast<int>(*month);
    version.day = static_cast<int>(*day);
    if (fields.size() == 2) {
        const std::vector<std::string_view> parts = Split(fields[1], '.');
        if (parts.size() > 4) return std::nullopt;
        // Parts that are not written keep their initial 0: "10.2" becomes 10.2.0.0. The limit of
        // 65535 makes the narrowing cast lossless.
        for (std::size_t index = 0; index < parts.size(); ++index) {
            const auto part = ParseNumber(parts[index], 5, 65535);
            if (!part) return std::nullopt;
            version.version[index] = static_cast<std::uint16_t>(*part);
        }
    }
    return version;
}

std::string ToString(const DriverVersion& version) {
    char text[64];
    // Pads the date to fixed widths, so 3/7/2024 is written as 03/07/2024 and reads back through
    // ParseDriverVersion.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d,%s", version.month, version.day, version.year,
                  VersionText(version).c_str());
    return text;
}

std::string VersionText(const DriverVersion& version) {
    // The longest version, 65535.65535.65535.65535, takes 23 characters and the null.
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{version.version[0]}, unsigned{version.version[1]},
                  unsigned{version.version[2]}, unsigned{version.version[3]});
    return text;
}

SystemResult<ClassInfo> ReadClass(const InfFile& file) {
    // Tested separately because the lookups below return null both for a missing section and for a
    // missing key, and the two cases have different error codes.
    if (file.FindSection("Version") == nullptr) return std::unexpected(kErrorGeneralSyntax);
    const std::vector<std::string>* name = file.FindFields("Version", "Class");
    const std::vector<std::string>* guid = file.FindFields("Version", "ClassGuid");
    if (name == nullptr || guid == nullptr || name->empty() || guid->empty() || name->front().empty()) {
        return std::unexpected(kErrorInvalidClass);
    }
    const std::optional<Guid> parsed = ParseGuid(guid->front());
    if (!parsed) return std::unexpected(kErrorInvalidClass);
    return ClassInfo{*parsed, name->front()};
}

SystemResult<DriverVersion> ReadDriverVersion(const InfFile& file) {
    const std::vector<std::string>* fields = file.FindFields("Version", "DriverVer");
    // A missing [Version] section ends in the same error as a missing key, so it needs no test of
    // its own.
    if (fields == nullptr) return std::unexpected(kErrorGeneralSyntax);
    const std::optional<DriverVersion> version = ParseDriverVersion(*fields);
    if (!version) return std::unexpected(kErrorGeneralSyntax);
    return *version;
}

SystemResult<std::vector<std::string>> SourceFiles(const InfFile& file) {
    std::vector<std::string> names;
    for (const Section& section : file.Sections()) {
        // The dot in the prefix keeps out sections whose name merely begins with the same letters.
        if (!EqualsIgnoringAsciiCase(section.name, "SourceDisksFiles") &&
            !StartsWithIgnoringAsciiCase(section.name, "SourceDisksFiles.")) {
            continue;
        }
        for (const Line& line : section.lines) {
            // "a.sys = 1" names the file in its key; a line without "=" names it in its first
            // field.
            const std::string name = !line.key.empty() ? line.key : line.fields.empty() ? "" : line.fields.front();
            // One bad name fails the whole call; no partial list is returned.
            if (!IsPlainFileName(name)) return std::unexpected(kErrorGeneralSyntax);
            // Decorated sections may list a file again in another case; the first spelling is
            // kept.
            const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
                return EqualsIgnoringAsciiCase(other, name);
            });
            if (!known) names.push_back(name);
        }
    }
    return names;
}

// Follows two steps: [Manufacturer] lines name models sections, and each line there gives an
// install section and its ids. Missing sections and incomplete lines are passed over, so the
// result may be empty.
std::vector<Model> Models(const InfFile& file) {
    std::vector<Model> models;
    const Section* manufacturers = file.FindSection("Manufacturer");
    if (manufacturers == nullptr) return models;
    for (const Line& manufacturer : manufacturers->lines) {
        if (manufacturer.fields.empty() || manufacturer.fields.front().empty()) continue;
        // "name, decoration, ...": the models are in [name] and in [name.decoration].
        std::vector<std::string> sectionNames = {manufacturer.fields.front()};
        for (std::size_t index = 1; index < manufacturer.fields.size(); ++index) {
            if (!manufacturer.fields[index].empty()) {
                sectionNames.push_back(manufacturer.fields.front() + "." + manufacturer.fields[index]);
            }
        }
        for (const std::string& sectionName : sectionNames) {
            const Section* section = file.FindSection(sectionName);
            if (section == nullptr) continue;
            for (const Line& line : section->lines) {
                if (line.fields.size() < 2 || line.fields.front().empty()) continue;
                Model model{line.fields.front(), {}};
                for (std::size_t index = 1; index < line.fields.size(); ++index) {
                    // Empty ids are dropped, so an empty hardware id never matches a model.
                    if (!line.fields[index].empty()) model.ids.push_back(line.fields[index]);
                }
                models.push_back(std::move(model));
            }
        }
    }
    return models;
}

// Compatible ids count as well, since ids holds both kinds.
bool SupportsHardwareId(const InfFile& file, std::string_view hardwareId) {
    for (const Model& model : Models(file)) {
        for (const std::string& id : model.ids) {
            if (EqualsIgnoringAsciiCase(id, hardwareId)) return true;
        }
    }
    return false;
}

// Goes from the id to the models listing it, from each model to its install section's Interfaces
// sections, and from there to the AddInterface lines. One match is enough.
bool DeclaresInterface(const InfFile& file, std::string_view hardwareId, const Guid& interfaceClass) {
    for (const Model& model : Models(file)) {
        const bool matches = std::any_of(model.ids.begin(), model.ids.end(), [&](const std::string& id) {
            return EqualsIgnoringAsciiCase(id, hardwareId);
        });
        if (!matches) continue;
        const std::string prefix = model.installSection + ".";
        for (const Section& section : file.Sections()) {
            // The prefix and the ending may share one dot, hence 10 and not the 11 characters of
            // ".Interfaces": for "Dev" the prefix has 4, and 4 + 10 is the length of
            // "Dev.Interfaces".
            if (!StartsWithIgnoringAsciiCase(section.name, prefix) ||
                !EndsWithIgnoringAsciiCase(section.name, ".Interfaces") || section.name.size() < prefix.size() + 10) {
                continue;
            }
            for (const Line& line : section.lines) {
                if (!EqualsIgnoringAsciiCase(line.key, "AddInterface") || line.fields.empty()) continue;
                // A GUID that does not parse gives an empty optional, which equals no Guid, so the
                // line is passed over.
                if (ParseGuid(line.fields.front()) == interfaceClass) return true;
            }
        }
    }
    return false;
}

}  // namespace vdm::platform::inf
