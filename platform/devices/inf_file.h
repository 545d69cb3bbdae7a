// Reading a driver package's INF file the way the setup calls read it: sections, lines of
// "key = field, field, ...", ";" comments, quoted fields, "\" continuation lines and %strkey%
// tokens replaced from [Strings]. The Linux driver store and device nodes stand on it; it is
// platform-free so both targets test it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/system_error.h"

namespace vdm::platform::inf {

// The setup calls' codes for an INF they can not use. Every malformed file (bad syntax, no
// [Version], a DriverVer that is not "mm/dd/yyyy[,a.b.c.d]", a file name that is a path) gives
// kErrorGeneralSyntax; a missing or unreadable Class or ClassGuid gives kErrorInvalidClass
// (device_setup.h).
inline constexpr std::int32_t kErrorGeneralSyntax = static_cast<std::int32_t>(0xE0000003);

struct Line {
    std::string key;                  // empty for a line without "="
    std::vector<std::string> fields;  // tokens replaced, quotes removed, outer blanks trimmed
};

struct Section {
    std::string name;
    std::vector<Line> lines;  // sections of one name are merged, in file order
};

class InfFile {
public:
    // `text` is the file's bytes: UTF-8 (with or without its byte order mark) or UTF-16LE with
    // its byte order mark.
    static SystemResult<InfFile> Parse(std::string_view text);

    // Names compare without regard to case.
    const Section* FindSection(std::string_view name) const;
    // The fields of the first line of `section` with `key`; nothing when there is none.
    const std::vector<std::string>* FindFields(std::string_view section, std::string_view key) const;
    const std::vector<Section>& Sections() const { return sections_; }

private:
    std::vector<Section> sections_;
};

// DriverVer: the date, then the version; ordered as the driver store orders packages.
struct DriverVersion {
    int year = 0;
    int month = 0;
    int day = 0;
    std::array<std::uint16_t, 4> version{};

    friend auto operator<=>(const DriverVersion&, const DriverVersion&) = default;
};
// "mm/dd/yyyy" and an optional "a.b.c.d" (missing parts are 0), as DriverVer's two fields.
std::optional<DriverVersion> ParseDriverVersion(const std::vector<std::string>& fields);
// "mm/dd/yyyy,a.b.c.d".
std::string ToString(const DriverVersion& version);
// "a.b.c.d", as a device node's DriverVersion value holds it.
std::string VersionText(const DriverVersion& version);

struct ClassInfo {
    Guid classGuid;
    std::string className;
};
// [Version] Class and ClassGuid; kErrorGeneralSyntax without [Version], kErrorInvalidClass when
// either is missing or the GUID does not read.
SystemResult<ClassInfo> ReadClass(const InfFile& file);
// [Version] DriverVer; kErrorGeneralSyntax when it is missing or malformed.
SystemResult<DriverVersion> ReadDriverVersion(const InfFile& file);

// The files [SourceDisksFiles] and its decorated forms ([SourceDisksFiles.amd64] ...) name, each
// once; kErrorGeneralSyntax for a name that is not a plain file name.
SystemResult<std::vector<std::string>> SourceFiles(const InfFile& file);

// One device the package installs: a line of a models section that [Manufacturer] names.
struct Model {
    std::string installSection;
    std::vector<std::string> ids;  // hardware id, then compatible ids
};
std::vector<Model> Models(const InfFile& file);

// Whether a model lists `hardwareId` (without regard to case).
bool SupportsHardwareId(const InfFile& file, std::string_view hardwareId);

// Whether the package registers an interface of `interfaceClass` for the devices of
// `hardwareId`: an AddInterface directive in an Interfaces section of their install section
// ("<install>.Interfaces", "<install>.NT.Interfaces", ...).
bool DeclaresInterface(const InfFile& file, std::string_view hardwareId, const Guid& interfaceClass);

}  // namespace vdm::platform::inf
