// Reading driver package INF files: what the driver store and the device nodes take from them.
#include "platform/devices/inf_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/device_setup.h"

namespace vdm::platform::inf {
namespace {

// The same GUID as the ClassGuid line of kGoodInf. The first three groups of the text are numbers
// and the last two are single bytes in written order, so "bfc1-08002be10318" becomes 0xbf, 0xc1,
// 0x08 and so on.
constexpr Guid kMediaClass{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The same GUID as the AddInterface line of kGoodInf. Change the two together, or the
// DeclaresInterface checks below fail.
constexpr Guid kControlClass{0x93418DE0, 0x1974, 0x4DB0, {0x82, 0x3F, 0x6F, 0x2E, 0x6E, 0xE6, 0xB0, 0x73}};

// A package shaped like the reference driver's.
constexpr const char* kGoodInf = R"(; a comment line
[Version]
Signature="$Windows NT$"
Class=MEDIA
ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}
Provider=%ProviderName%
DriverVer=12/15/2024,1.0.0.13

[Manufacturer]
%ManufacturerName%=VirtualAudio,NTamd64

[VirtualAudio.NTamd64]
%DeviceDescription%=VirtualAudio_Device,Root\VirtualAudioQuorvane

[VirtualAudio_Device.NT.Interfaces]
AddInterface={93418DE0-1974-4DB0-823F-6F2E6EE6B073},,VirtualAudio_Control

[SourceDisksFiles]
vaudio.sys=1

[Strings]
ProviderName="VDM"
ManufacturerName="VDM Makers"
DeviceDescription="VDM Virtual Audio Device"
)";

// One parsed file goes through every reader in turn, so the expected values all come from the text
// of kGoodInf and have to follow it when it changes.
TEST(InfFileTest, ReadsClassVersionModelsAndInterfaces) {
    const auto file = InfFile::Parse(kGoodInf);
    ASSERT_TRUE(file) << file.error();

    const auto infClass = ReadClass(*file);
    ASSERT_TRUE(infClass) << infClass.error();
    EXPECT_EQ(infClass->className, "MEDIA");
    EXPECT_EQ(infClass->classGuid, kMediaClass);

    const auto version = ReadDriverVersion(*file);
    ASSERT_TRUE(version);
    // ToString gives date and version back in the form of a DriverVer line, while VersionText
    // leaves the date out.
    EXPECT_EQ(ToString(*version), "12/15/2024,1.0.0.13");
    EXPECT_EQ(VersionText(*version), "1.0.0.13");

    const std::vector<std::string> expectedFiles = {"vaudio.sys"};
    // A source file's name is the key of its line: "vaudio.sys=1" gives "vaudio.sys", and the 1 is
    // not part of the result.
    EXPECT_EQ(SourceFiles(*file), expectedFiles);

    EXPECT_TRUE(SupportsHardwareId(*file, "Root\\VirtualAudioQuorvane"));
    EXPECT_TRUE(SupportsHardwareId(*file, "ROOT\\virtualaudioquorvane")) << "ids compare without regard to case";
    EXPECT_FALSE(SupportsHardwareId(*file, "Root\\Other"));
    EXPECT_TRUE(DeclaresInterface(*file, "Root\\VirtualAudioQuorvane", kControlClass));
    // The media class does stand in the file, but as ClassGuid. Only an AddInterface line of the
    // device's install section declares an interface.
    EXPECT_FALSE(DeclaresInterface(*file, "Root\\VirtualAudioQuorvane", kMediaClass));
    // The interface is in the file, yet an id that no model line names does not get it.
    EXPECT_FALSE(DeclaresInterface(*file, "Root\\Other", kControlClass));

    // Tokens are replaced from [Strings], quotes removed.
    ASSERT_NE(file->FindFields("Version", "Provider"), nullptr);
    EXPECT_EQ(file->FindFields("Version", "Provider")->front(), "VDM");
    const std::vector<Model> models = Models(*file);
    ASSERT_EQ(models.size(), 1u);
    // The name stands as the model line writes it, without the ".NT" that the section
    // [VirtualAudio_Device.NT.Interfaces] carries. DeclaresInterface still found that section
    // above.
    EXPECT_EQ(models[0].installSection, "VirtualAudio_Device");
}

// Each case is one INF text and what reading its class and its version gives.
TEST(InfFileTest, MalformedOrIncompleteFilesGiveTheSetupCodes) {
    // When parse is not 0, the other two codes are not looked at. Class and version are read
    // independently, so the DriverVer cases, which have no Class line, expect kErrorInvalidClass
    // from the class as well. A [Version] section that is missing altogether gives
    // kErrorGeneralSyntax for both. In "version part too big", 65536 is one more than 16 bits can
    // hold.
    const struct {
        const char* name;
        std::string text;
        std::int32_t parse;    // 0: parses
        std::int32_t klass;    // ReadClass
        std::int32_t version;  // ReadDriverVersion
    } cases[] = {
        {"no [Version]", "[Strings]\nA=B\n", 0, kErrorGeneralSyntax, kErrorGeneralSyntax},
        {"no Class", "[Version]\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\nDriverVer=01/02/2024,1.0\n", 0,
         kErrorInvalidClass, 0},
        {"no ClassGuid", "[Version]\nClass=MEDIA\nDriverVer=01/02/2024,1.0\n", 0, kErrorInvalidClass, 0},
        {"bad ClassGuid", "[Version]\nClass=MEDIA\nClassGuid={4d36e96c-e325}\nDriverVer=01/02/2024\n", 0,
         kErrorInvalidClass, 0},
        {"no DriverVer", "[Version]\nClass=MEDIA\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\n", 0, 0,
         kErrorGeneralSyntax},
        {"month 13", "[Version]\nDriverVer=13/01/2024,1.0.0.0\n", 0, kErrorInvalidClass, kErrorGeneralSyntax},
        {"day 0", "[Version]\nDriverVer=12/00/2024,1.0.0.0\n", 0, kErrorInvalidClass, kErrorGeneralSyntax},
        {"two-digit year", "[Version]\nDriverVer=12/15/24,1.0.0.0\n", 0, kErrorInvalidClass, kErrorGeneralSyntax},
        {"five version parts", "[Version]\nDriverVer=12/15/2024,1.0.0.0.1\n", 0, kErrorInvalidClass,
         kErrorGeneralSyntax},
        {"version part too big", "[Version]\nDriverVer=12/15/2024,1.65536\n", 0, kErrorInvalidClass,
         kErrorGeneralSyntax},
        {"letters in the version", "[Version]\nDriverVer=12/15/2024,1.a.0.0\n", 0, kErrorInvalidClass,
         kErrorGeneralSyntax},
        {"section without ]", "[Version\nClass=MEDIA\n", kErrorGeneralSyntax, 0, 0},
        {"text after ]", "[Version] x\nClass=MEDIA\n", kErrorGeneralSyntax, 0, 0},
        {"empty section name", "[ ]\n", kErrorGeneralSyntax, 0, 0},
        {"quote left open", "[Version]\nClass=\"MEDIA\n", kErrorGeneralSyntax, 0, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto file = InfFile::Parse(testCase.text);
        if (testCase.parse != 0) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error(), testCase.parse);
            // A failed parse leaves no file to read from, so the class and version checks must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(file) << file.error();
        const auto infClass = ReadClass(*file);
        // error() may be asked for only when there is no value, so success is turned into 0 first
        // and one comparison serves both outcomes.
        EXPECT_EQ(infClass ? 0 : infClass.error(), testCase.klass);
        const auto version = ReadDriverVersion(*file);
        EXPECT_EQ(version ? 0 : version.error(), testCase.version);
    }
}

// How one line reads: the fields of key "K" in section [S].
TEST(InfFileTest, CommentsQuotesTokensAndContinuations) {
    const struct {
        const char* name;
        // The text as it stands in the file, once C++ has resolved its escapes. The continuation
        // case is thus a backslash at the end of the line, a line feed and two blanks before b,
        // and those blanks are trimmed.
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"blanks trimmed", "K =  a , b ,c  ", {"a", "b", "c"}},
        {"comment cut", "K=a,b ; c,d", {"a", "b"}},
        {"semicolon inside quotes", "K=\"a;b\",c", {"a;b", "c"}},
        {"comma inside quotes", "K=\"a,b\",c", {"a,b", "c"}},
        {"doubled quote inside quotes", "K=\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"blanks kept inside quotes", "K=\"  a  \"", {"  a  "}},
        {"empty fields", "K=a,,c", {"a", "", "c"}},
        {"token", "K=%Name%", {"Device Name"}},
        {"token in the middle", "K=pre-%Name%-post", {"pre-Device Name-post"}},
        {"token any case", "K=%NAME%", {"Device Name"}},
        {"unknown token kept", "K=%Missing%", {"%Missing%"}},
        {"double percent", "K=100%%", {"100%"}},
        {"token inside quotes", "K=\"<%Name%>\"", {"<Device Name>"}},
        {"continuation", "K=a,\\\n  b", {"a", "b"}},
        {"backslash inside an id", "K=Install,Root\\Id", {"Install", "Root\\Id"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // [Strings] comes after the line that uses it, so a token has to be resolved from a
        // section further down the file.
        const std::string text = "[S]\n" + testCase.line + "\n[Strings]\nName=\"Device Name\"\n";
        const auto file = InfFile::Parse(text);
        ASSERT_TRUE(file) << file.error();
        // Section and key are written "S" and "K" in the text. Asking in lower case makes each
        // case also check that names match without regard to case.
        const std::vector<std::string>* fields = file->FindFields("s", "k");
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(*fields, testCase.fields);
    }
}

// [A] and [a] are one section even with [B] between them, and their lines keep the order of the
// file: X at index 0, Z at index 1.
TEST(InfFileTest, SectionsOfOneNameMergeAndKeysIgnoreCase) {
    const auto file = InfFile::Parse("[A]\nX=1\n[B]\nY=2\n[a]\nZ=3\n");
    ASSERT_TRUE(file);
    const Section* section = file->FindSection("A");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->lines.size(), 2u);
    // The key keeps its written case. Only the lookup ignores it, as the search for "z" below
    // shows.
    EXPECT_EQ(section->lines[1].key, "Z");
    ASSERT_NE(file->FindFields("a", "z"), nullptr);
    EXPECT_EQ(file->FindFields("a", "z")->front(), "3");
}

TEST(InfFileTest, ReadsUtf16AndUtf8WithByteOrderMarks) {
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the D of "DIA" would be read as one.
    const std::string text =
        "[Version]\r\nClass=M\xC3\xA9"
        "DIA\r\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\n";
    // FF FE is the byte order mark of little-endian UTF-16, so each unit below is written with its
    // low byte first.
    std::string utf16 = "\xFF\xFE";
    // Every character here is below U+0100, so each is one unit: the Latin-1 byte, then 0.
    for (std::size_t at = 0; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        // Joins the two UTF-8 bytes of a character from U+00C0 to U+00FF. For C3 A9, 0xA9 & 0x3F
        // is 0x29, and 0xC0 | 0x29 is 0xE9, the é. The ++at steps over the second byte, which
        // would otherwise be added as a character of its own.
        if (c == 0xC3) c = static_cast<unsigned char>(0xC0 | (static_cast<unsigned char>(text[++at]) & 0x3F));
        utf16 += static_cast<char>(c);
        utf16 += '\0';
    }
    // Both encodings must give the same UTF-8 class name, without the carriage return that ends
    // each line here.
    for (const std::string& bytes : {"\xEF\xBB\xBF" + text, utf16}) {
        const auto file = InfFile::Parse(bytes);
        ASSERT_TRUE(file);
        const auto infClass = ReadClass(*file);
        ASSERT_TRUE(infClass) << infClass.error();
        EXPECT_EQ(infClass->className,
                  "M\xC3\xA9"
                  "DIA");
    }
}

TEST(InfFileTest, DriverVersionsOrderByDateThenVersion) {
    // Takes the two fields of a DriverVer line. The result is dereferenced without a check, so
    // pass only pairs that parse.
    const auto version = [](std::string date, std::string number) {
        return *ParseDriverVersion({std::move(date), std::move(number)});
    };
    // The date decides first: the older driver loses in spite of its higher version number.
    EXPECT_LT(version("12/15/2024", "9.0.0.0"), version("12/16/2024", "1.0.0.0"));
    // The year outweighs month and day. Compared as text, "12/31/2023" would come after
    // "01/01/2024".
    EXPECT_LT(version("12/31/2023", "2.0.0.0"), version("01/01/2024", "1.0.0.0"));
    EXPECT_LT(version("12/15/2024", "1.0.0.13"), version("12/15/2024", "1.0.0.14"));
    EXPECT_LT(version("12/15/2024", "1.0.0.9"), version("12/15/2024", "1.0.1"));
    EXPECT_EQ(version("1/2/2024", "1.0"), version("01/02/2024", "1.0.0.0"));
    const auto dateOnly = ParseDriverVersion({"01/02/2024"});
    ASSERT_TRUE(dateOnly);
    EXPECT_EQ(VersionText(*dateOnly), "0.0.0.0");
}

TEST(InfFileTest, SourceFilesMustBePlainNames) {
    // Each name could lead out of the package's folder: by a separator of either kind, by the
    // parent folder or by a drive letter.
    for (const char* name : {"..\\x.sys", "sub/x.sys", "..", "C:x.sys"}) {
        SCOPED_TRACE(name);
        const auto file = InfFile::Parse(std::string("[SourceDisksFiles]\n") + name + "=1\n");
        // The parser accepts such a name as an ordinary key. It is SourceFiles that refuses it,
        // and with it the whole list.
        ASSERT_TRUE(file);
        const auto files = SourceFiles(*file);
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error(), kErrorGeneralSyntax);
    }
    // Decorated sections count too, each file once.
    const auto file = InfFile::Parse("[SourceDisksFiles]\na.sys=1\n[SourceDisksFiles.amd64]\nA.SYS=1\nb.dll=1\n");
    ASSERT_TRUE(file);
    const std::vector<std::string> expected = {"a.sys", "b.dll"};
    // A.SYS repeats a.sys in another case, so it is dropped and the first spelling stays.
    EXPECT_EQ(SourceFiles(*file), expected);
}

}  // namespace
}  // namespace vdm::platform::inf
