/*
 * Checks how FileConfig finds, reads and writes the settings of a product in a folder that the
 * fixture provides. Initialize makes the folder and loads the JSON file; without one it takes over
 * an old INI file, saves it as JSON and deletes it. Fields that cannot be read keep their
 * defaults, and loading an existing JSON file leaves it untouched. Expected files are compared as
 * whole texts, so key order, tabs and the missing final line break all count.
 */
#include "vdm/app/file_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/vdm/app/file_config_fixture.h"

namespace vdm::app::test {
namespace {

constexpr const char* kDefaultFile =
    "{\n"
    "\t\"main\": {\n"
    "\t\t\"left\": -1,\n"
    "\t\t\"top\": -1,\n"
    "\t\t\"width\": 1024,\n"
    "\t\t\"height\": 800,\n"
    "\t\t\"maximize\": true\n"
    "\t},\n"
    "\t\"parameters\": {\n"
    "\t\t\"Theme\": \"\",\n"
    "\t\t\"RefreshRate\": 0\n"
    "\t}\n"
    "}";

// Doubles as the base text that the load cases below alter. The quotes inside Theme are escaped in
// the file, while the ü stands there as plain UTF-8.
constexpr const char* kChangedFile =
    "{\n"
    "\t\"main\": {\n"
    "\t\t\"left\": 12,\n"
    "\t\t\"top\": 34,\n"
    "\t\t\"width\": 1280,\n"
    "\t\t\"height\": 720,\n"
    "\t\t\"maximize\": false\n"
    "\t},\n"
    "\t\"parameters\": {\n"
    "\t\t\"Theme\": \"round_dark \\\"ü\\\"\",\n"
    "\t\t\"RefreshRate\": 250\n"
    "\t}\n"
    "}";

const WndPos kChangedMain{12, 34, 1280, 720, false};
// The same theme as in kChangedFile after decoding: bare quotes, and the ü as its two UTF-8 bytes.
const UserParameters kChangedParameters{"round_dark \"\xC3\xBC\"", 250};

TEST_F(FileConfigTest, FirstStartWritesNothingUntilTheSaveThenTheDefaultsByteForByte) {
    FileConfig config;
    ASSERT_TRUE(config.Initialize(product_));
    EXPECT_EQ(config.FileName(), JsonFile());
    EXPECT_TRUE(std::filesystem::is_directory(folder_));
    EXPECT_FALSE(std::filesystem::exists(JsonFile()));
    EXPECT_EQ(config.Main, WndPos{});
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(Read(JsonFile()), kDefaultFile);
}

TEST_F(FileConfigTest, AChangedRecordIsWrittenByteForByteAndReadBackWhole) {
    FileConfig config;
    ASSERT_TRUE(config.Initialize(product_));
    config.Main = kChangedMain;
    config.UserParam = kChangedParameters;
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(Read(JsonFile()), kChangedFile);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(JsonFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // A second object starts from the defaults, so equal values can only have come from the file.
    FileConfig again;
    ASSERT_TRUE(again.Initialize(product_));
    EXPECT_EQ(again.Main, kChangedMain);
    EXPECT_EQ(again.UserParam, kChangedParameters);
}

// Each file differs from the changed one in one place; only that field keeps its default.
TEST_F(FileConfigTest, AMissingOrWronglyTypedKeyKeepsOnlyThatField) {
    // `from` is a piece of kChangedFile that `to` replaces; `main` and `parameters` are the values
    // expected after loading the altered text.
    struct Case {
        const char* change;
        const char* from;
        const char* to;
        WndPos main;
        UserParameters parameters;
    };
    // A bad value costs one field: 4294967296 is 2 to the power of 32, so left stays -1 instead of
    // wrapping to 0. In "main not an object" the real members move under the unknown key "old",
    // which keeps the text valid JSON and the parameters readable. Text that does not parse, or
    // whose top level is an array, loses both groups.
    const Case cases[] = {
        {"width as text", "\"width\": 1280", "\"width\": \"1280\"", {12, 34, 1024, 720, false}, kChangedParameters},
        {"width as a fraction", "\"width\": 1280", "\"width\": 1280.5", {12, 34, 1024, 720, false}, kChangedParameters},
        {"left beyond 32 bits", "\"left\": 12", "\"left\": 4294967296", {-1, 34, 1280, 720, false}, kChangedParameters},
        {"top missing", "\"top\": 34,", "", {12, -1, 1280, 720, false}, kChangedParameters},
        {"maximize as a number", "\"maximize\": false", "\"maximize\": 0", {12, 34, 1280, 720, true}, kChangedParameters},
        {"theme as a number", "\"Theme\": \"round_dark \\\"ü\\\"\"", "\"Theme\": 7", kChangedMain, {"", 250}},
        {"refresh rate null", "\"RefreshRate\": 250", "\"RefreshRate\": null", kChangedMain, {kChangedParameters.Theme, 0}},
        {"main not an object", "\"main\": {", "\"main\": [], \"old\": {", WndPos{}, kChangedParameters},
        {"unknown keys", "\"top\": 34,", "\"top\": 34, \"monitor\": 2, \"extra\": {\"a\": [1]},", kChangedMain,
         kChangedParameters},
        {"malformed", "\"top\": 34,", "\"top\": 34,,", WndPos{}, UserParameters{}},
        {"not an object", "{\n\t\"main\"", "[\n\t\"main\"", WndPos{}, UserParameters{}},
    };
    for (const Case& c : cases) {
        std::string text = kChangedFile;
        const std::size_t at = text.find(c.from);
        // Guards against a case that no longer matches kChangedFile; replace would throw on npos.
        ASSERT_NE(at, std::string::npos) << c.change;
        text.replace(at, std::string(c.from).size(), c.to);
        Write(JsonFile(), text);

        FileConfig config;
        ASSERT_TRUE(config.Initialize(product_)) << c.change;
        EXPECT_EQ(config.Main, c.main) << c.change;
        EXPECT_EQ(config.UserParam, c.parameters) << c.change;
        EXPECT_EQ(Read(JsonFile()), text) << c.change << ": loading never writes";
    }
}

TEST_F(FileConfigTest, TheOldIniFileIsTakenDeletedAndSavedAsJson) {
    struct Case {
        const char* name;
        const char* ini;
        WndPos main;
    };
    // Values that do not qualify leave the default: left=-5 gives -1, and height 2147483648, one
    // above the largest signed 32-bit number, gives 800. In the third case width 10 and 20 lie
    // outside [main], so width stays 1024 and only height 30 is taken. A broken line or a repeated
    // section discards the whole file, even a good width=900 before it.
    const Case cases[] = {
        {"negative left keeps the system's placement",
         "[main]\nwidth=900\nheight=700\nleft=-5\ntop=40\nmaximize=false\n", {-1, 40, 900, 700, false}},
        {"all taken", "[main]\nleft = 10\ntop = 20\nwidth = 640\nheight = 480\nmaximize = T\n", {10, 20, 640, 480, true}},
        {"only section main counts", "width=10\n[other]\nwidth=20\nmaximize=false\n[main]\nheight=30\n",
         {-1, -1, 1024, 30, true}},
        {"numbers that do not qualify",
         "[main]\nwidth=abc\nheight=2147483648\nleft=+5\ntop=0x10\nmaximize=yes\n", WndPos{}},
        {"largest 32-bit number and zero", "[main]\nwidth=2147483647\nleft=0\nmaximize=0\n",
         {0, -1, 2147483647, 800, false}},
        {"unparsable", "[main\nwidth=900\n", WndPos{}},
        {"duplicate section", "[main]\nwidth=900\n[main]\nheight=700\n", WndPos{}},
    };
    for (const Case& c : cases) {
        // The round before left a JSON file, which would win over the INI file and keep it from
        // being read.
        std::filesystem::remove(JsonFile());
        Write(IniFile(), c.ini);

        FileConfig config;
        ASSERT_TRUE(config.Initialize(product_)) << c.name;
        EXPECT_EQ(config.Main, c.main) << c.name;
        EXPECT_FALSE(std::filesystem::exists(IniFile())) << c.name;
        // Only the window values are set here, so the comparison also shows that the parameters
        // are saved with their defaults. The INI file is gone even when nothing in it was usable.
        FileConfig saved;
        saved.Main = c.main;
        EXPECT_EQ(Read(JsonFile()), saved.Encode()) << c.name;
    }
}

TEST_F(FileConfigTest, AJsonFileWinsOverAnIniFileBesideIt) {
    Write(JsonFile(), kChangedFile);
    Write(IniFile(), "[main]\nwidth=900\n");
    FileConfig config;
    ASSERT_TRUE(config.Initialize(product_));
    EXPECT_EQ(config.Main, kChangedMain);
    // The INI file is deleted only when it was taken over; beside a JSON file it stays.
    EXPECT_TRUE(std::filesystem::exists(IniFile()));
}

TEST_F(FileConfigTest, SaveAndLoadErrors) {
    // Neither Initialize nor SetFileName has run, so there is no file name to work with.
    FileConfig unnamed;
    ASSERT_FALSE(unnamed.Save());
    ASSERT_FALSE(unnamed.Load());
    EXPECT_EQ(unnamed.Save().error(), "failed to load configuration file name empty");
    EXPECT_EQ(unnamed.Load().error(), "failed to load configuration file name empty");

    // Writing into a folder that is not there fails as a whole.
    FileConfig nowhere;
    // SetFileName does not go through Initialize, the step that makes folders, and Save does not
    // make them either.
    nowhere.SetFileName(folder_ / "missing" / "file.json");
    ASSERT_FALSE(nowhere.Save());
    EXPECT_EQ(nowhere.Save().error(), "failed to save configuration");
}

TEST_F(FileConfigTest, AFolderThatCannotBeCreatedIsAnError) {
    // A file where the product's folder belongs.
    std::filesystem::create_directories(folder_.parent_path());
    // A regular file now holds the folder's name, so creating the folder must fail and Initialize
    // has to pass the error on.
    Write(folder_, "in the way");
    FileConfig config;
    const auto initialized = config.Initialize(product_);
    ASSERT_FALSE(initialized);
    EXPECT_FALSE(initialized.error().empty());
    std::filesystem::remove(folder_);
}

}  // namespace
}  // namespace vdm::app::test
