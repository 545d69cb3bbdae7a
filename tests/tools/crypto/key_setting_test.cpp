#include "tools/crypto/key_setting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/elevation.h"
#include "platform/files/protected_file.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/secret_probe_runner.h"
#include "tools/crypto/crc32.h"

namespace {

namespace fs = std::filesystem;
using vdm::crypto::DecodeKeySetting;
using vdm::crypto::EncodeKeySetting;
using vdm::crypto::KeySetting;
using vdm::crypto::LoadKeySetting;
using vdm::test::ToHex;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KeySettingFile, RoundTripsAndRefusesAnythingDamaged) {
    const KeySetting setting = vdm::test::TestKeySetting();
    const std::vector<std::uint8_t> file = EncodeKeySetting(setting);
    ASSERT_EQ(file.size(), vdm::crypto::kKeySettingFileBytes);
    EXPECT_EQ(ToHex(std::span(file).first(6)), "56444d4b0100");  // "VDMK", version 1
    EXPECT_EQ(DecodeKeySetting(file), setting);

    // A later format version, intact otherwise, is not read as this one.
    std::vector<std::uint8_t> newer = file;
    newer[4] = 2;
    newer.resize(newer.size() - 4);
    const std::uint32_t crc = vdm::crypto::Crc32(newer);
    for (int shift = 0; shift < 32; shift += 8) newer.push_back(static_cast<std::uint8_t>(crc >> shift));

    const struct {
        std::string name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"one byte short", {file.begin(), file.end() - 1}},
        {"one byte more", [&] { auto b = file; b.push_back(0); return b; }()},
        {"newer version", newer},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeKeySetting(c.bytes), std::nullopt) << c.name;
    // One flipped bit anywhere: magic, version, key, vector, filler table, CRC.
    for (const std::size_t offset : {0u, 4u, 6u, 37u, 38u, 54u, 69u, 70u, 73u}) {
        std::vector<std::uint8_t> flipped = file;
        flipped[offset] ^= 0x04;
        EXPECT_EQ(DecodeKeySetting(flipped), std::nullopt) << "offset " << offset;
    }
}

class KeySettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vdm::platform::IsElevated()) GTEST_SKIP() << "generating the key setting needs an administrator's process";
    }
    vdm::test::TemporaryFolder folder_;
};

TEST_F(KeySettingTest, IsGeneratedOnceAtRandomAndThenKept) {
    const fs::path file = folder_.Path() / "vdm" / "secret-key";
    const auto first = LoadKeySetting(file);
    ASSERT_TRUE(first.has_value()) << first.error();
    const auto stored = vdm::platform::ReadProtectedFile(file, 1000);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(DecodeKeySetting(*stored), *first);
    EXPECT_EQ(LoadKeySetting(file), *first);

    const auto elsewhere = LoadKeySetting(folder_.Path() / "other" / "secret-key");
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_NE(elsewhere->key, first->key);
    EXPECT_NE(elsewhere->iv, first->iv);
    EXPECT_NE(elsewhere->filler, first->filler);
}

TEST_F(KeySettingTest, UsesAnExistingSettingAsItIs) {
    const fs::path file = folder_.Path() / "secret-key";
    ASSERT_TRUE(vdm::platform::CreateProtectedFile(file, EncodeKeySetting(vdm::test::TestKeySetting())).has_value());
    EXPECT_EQ(LoadKeySetting(file), vdm::test::TestKeySetting());
}

// A damaged setting is reported and left alone: generating a new one would make every stored
// secret unreadable for good.
TEST_F(KeySettingTest, ReportsADamagedFileAndNeverReplacesIt) {
    const fs::path file = folder_.Path() / "secret-key";
    std::vector<std::uint8_t> damaged = EncodeKeySetting(vdm::test::TestKeySetting());
    damaged[10] ^= 0x01;
    const std::vector<std::uint8_t> tooLarge(200, 0x55);
    for (const auto& content : {damaged, std::vector<std::uint8_t>(10, 0), tooLarge}) {
        fs::remove(file);
        ASSERT_TRUE(vdm::platform::CreateProtectedFile(file, content).has_value());
        const auto loaded = LoadKeySetting(file);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(Contains(loaded.error(), "the secret key setting cannot be read")) << loaded.error();
        EXPECT_TRUE(Contains(loaded.error(), "damaged")) << loaded.error();
        EXPECT_EQ(vdm::test::ReadFileBytes(file), content);
    }
}

TEST_F(KeySettingTest, RefusesARelativeLocation) {
    const auto loaded = LoadKeySetting("secret-key");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_FALSE(fs::exists("secret-key"));
}

TEST_F(KeySettingTest, ThreadsRacingToGenerateAllGetTheStoredSetting) {
    const fs::path file = folder_.Path() / "secret-key";
    std::vector<std::expected<KeySetting, std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result, &file] { result = LoadKeySetting(file); });
    for (std::thread& thread : threads) thread.join();

    const auto stored = DecodeKeySetting(vdm::test::ReadFileBytes(file).value_or(std::vector<std::uint8_t>{}));
    ASSERT_TRUE(stored.has_value());
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *stored);
    }
}

TEST_F(KeySettingTest, ProcessesRacingToGenerateAllGetTheStoredSetting) {
    const fs::path file = folder_.Path() / "secret-key";
    // Every probe waits for the same moment, well after the last one started.
    const auto start = std::chrono::system_clock::now() + std::chrono::seconds(3);
    const std::string startMs = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count());
    std::vector<vdm::test::ProcessResult> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &file, &startMs] { result = vdm::test::RunSecretProbe({"key", file.string(), startMs}); });
    for (std::thread& thread : threads) thread.join();

    const auto stored = vdm::test::ReadFileBytes(file);
    ASSERT_TRUE(stored.has_value());
    for (const auto& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(result.out, "key " + ToHex(*stored) + "\n");
    }
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path())) entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<fs::path>{file}) << "a loser left its temporary file";
}

// A process without administrator rights never creates the setting, and cannot read one.
TEST(KeySettingUnprivileged, CannotCreateOrReadTheSetting) {
    if (const std::string reason = vdm::test::UnprivilegedProbeSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    vdm::test::TemporaryFolder folder;
    const fs::path file = folder.Path() / "secret-key";
    EXPECT_EQ(vdm::test::RunSecretProbeUnprivileged({"elevated"}).out, "elevated no\n");

    const auto missing = vdm::test::RunSecretProbeUnprivileged({"key", file.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.out, "error the secret key setting cannot be read")) << missing.out;
    EXPECT_TRUE(Contains(missing.out, "not found, and only an administrator's process may create it")) << missing.out;
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(LoadKeySetting(file).has_value());
    const auto unreadable = vdm::test::RunSecretProbeUnprivileged({"key", file.string()});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_TRUE(Contains(unreadable.out, "access denied")) << unreadable.out;
}

}  // namespace
