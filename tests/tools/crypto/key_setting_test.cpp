/*
 * Tests the key setting first as bytes in memory, then as a file that LoadKeySetting reads or, if
 * it is missing, generates. Whether a missing file may be generated depends on the registry too,
 * so the fixture clears the product's key around its tests and gives them a temporary folder. The
 * tests then read the file themselves and compare it with what the loader returned or left behind.
 * The last ones repeat this with threads and processes racing for one path, and with a process
 * that has no administrator rights.
 */
#include "tools/crypto/key_setting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/elevation.h"
#include "platform/files/protected_file.h"
#include "platform/registry/registry.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/secret_probe_runner.h"
#include "tools/crypto/crc32.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using vdm::crypto::DecodeKeySetting;
using vdm::crypto::EncodeKeySetting;
using vdm::crypto::KeySetting;
using vdm::crypto::LoadKeySetting;
using vdm::test::ToHex;

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KeySettingFile, RoundTripsAndRefusesAnythingDamaged) {
    const KeySetting setting = vdm::test::TestKeySetting();
    const std::vector<std::uint8_t> file = EncodeKeySetting(setting);
    ASSERT_EQ(file.size(), vdm::crypto::kKeySettingFileBytes);
    EXPECT_EQ(ToHex(std::span(file).first(6)), "56444d4b0100");  // "VDMK", version 1
    EXPECT_EQ(DecodeKeySetting(file), setting);

    // A later format version, intact otherwise, is not read as this one.
    std::vector<std::uint8_t> newer = file;
    // Byte 4 is the low byte of the version, which the header bytes 0100 show to be little-endian.
    newer[4] = 2;
    // The old CRC is cut off and a new one, computed over all bytes before it, is appended low
    // byte first. Without this the changed version would already fail the CRC check, and the
    // version check would go untested.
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
        // A fresh copy for each offset keeps the damage to a single bit. The offsets touch the
        // edges of the parts: key 6 to 37, vector 38 to 53, filler 54 to 69, CRC 70 to 73.
        std::vector<std::uint8_t> flipped = file;
        flipped[offset] ^= 0x04;
        EXPECT_EQ(DecodeKeySetting(flipped), std::nullopt) << "offset " << offset;
    }
}

constexpr std::string_view kProductKey = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv";

// Every test starts from an empty configuration store: on Linux a system root of its own, under
// wine (one fixed registry) the product's key is removed before and after.
class KeySettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so ClearStore
        // must also cope with a process that lacks the rights.
        if (!vdm::platform::IsElevated()) GTEST_SKIP() << "generating the key setting needs an administrator's process";
        ClearStore();
    }
    void TearDown() override { ClearStore(); }

    static void ClearStore() {
        // The result is dropped because the key is often absent, and that is as good as deleted.
        vdm::platform::RegistryKey::Root(vdm::platform::RegistryHive::localMachine).DeleteTree(kProductKey).ignore();
    }
    // HKLM\SOFTWARE\TOLVIX\QUORVANE.CL.drv\<path> gets the text value `name`.
    static void StoreText(const std::string& path, const std::string& name, const std::string& text,
                          bool terminated = true) {
        vdm::platform::RegistryKey key;
        // A failed ASSERT leaves this helper but not the test that called it, which carries on
        // with the failure recorded.
        ASSERT_EQ(vdm::platform::RegistryKey::Root(vdm::platform::RegistryHive::localMachine)
                      .Create(std::string(kProductKey) + "\\" + path, vdm::platform::kKeyAllAccess, key),
                  vdm::platform::kErrorSuccess);
        ASSERT_EQ(key.SetValue(name, vdm::platform::kRegSz, vdm::platform::TextValueData(text, terminated)),
                  vdm::platform::kErrorSuccess);
    }

#ifndef _WIN32
    // Members are built before SetUp and destroyed after TearDown, so both calls of ClearStore
    // work on this root and not on the machine's own.
    vdm::test::TemporarySystemRoot root_{"vdm-key-test"};
#endif
    vdm::test::TemporaryFolder folder_;
};

TEST_F(KeySettingTest, IsGeneratedOnceAtRandomAndThenKept) {
    // The test makes no "vdm" folder itself, so the loader has to create the parent folder as well
    // as the file.
    const fs::path file = folder_.Path() / "vdm" / "secret-key";
    const auto first = LoadKeySetting(file);
    ASSERT_TRUE(first.has_value()) << first.error();
    const auto stored = vdm::platform::ReadProtectedFile(file, 1000);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(DecodeKeySetting(*stored), *first);
    // A second load must return the stored setting; generating again would give different random
    // bytes.
    EXPECT_EQ(LoadKeySetting(file), *first);

    // A second path gets a setting of its own, as the store holds no encrypted password that would
    // forbid it. Key, vector and filler are compared separately, so one that came out constant
    // would show even if the others were random.
    const auto elsewhere = LoadKeySetting(folder_.Path() / "other" / "secret-key");
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_NE(elsewhere->key, first->key);
    EXPECT_NE(elsewhere->iv, first->iv);
    EXPECT_NE(elsewhere->filler, first->filler);
}

TEST_F(KeySettingTest, UsesAnExistingSettingAsItIs) {
    const fs::path file = folder_.Path() / "secret-key";
    ASSERT_TRUE(vdm::platform::CreateProtectedFile(file, EncodeKeySetting(vdm::test::TestKeySetting())).has_value());
    // The result is an expected value, and one that holds an error never equals a setting, so this
    // line also covers a failed load.
    EXPECT_EQ(LoadKeySetting(file), vdm::test::TestKeySetting());
}

// A damaged setting is reported and left alone: generating a new one would make every stored
// secret unreadable for good.
TEST_F(KeySettingTest, ReportsADamagedFileAndNeverReplacesIt) {
    const fs::path file = folder_.Path() / "secret-key";
    std::vector<std::uint8_t> damaged = EncodeKeySetting(vdm::test::TestKeySetting());
    // Byte 10 lies inside the key, so the length and header stay right and the CRC is what gives
    // the damage away. The other two contents, 10 and 200 bytes, have the wrong length instead.
    damaged[10] ^= 0x01;
    const std::vector<std::uint8_t> tooLarge(200, 0x55);
    for (const auto& content : {damaged, std::vector<std::uint8_t>(10, 0), tooLarge}) {
        // The file from the previous round is still there, since a refused load must leave it; in
        // the first round there is nothing to remove, which is no error.
        fs::remove(file);
        ASSERT_TRUE(vdm::platform::CreateProtectedFile(file, content).has_value());
        const auto loaded = LoadKeySetting(file);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(Mentions(loaded.error(), "the secret key setting cannot be read")) << loaded.error();
        EXPECT_TRUE(Mentions(loaded.error(), "damaged")) << loaded.error();
        EXPECT_EQ(vdm::test::ReadFileBytes(file), content);
    }
}

// A setting lost while passwords are stored encrypted with it is not a first run: a new key would
// make every one of them fail its check, and the engines would fall back to no password.
TEST_F(KeySettingTest, IsNotCreatedWhileTheStoreHoldsValuesThatLookEncrypted) {
    const fs::path file = folder_.Path() / "secret-key";
    // Zeros are enough here, because the loader has no key to decrypt with and can judge a text by
    // its form alone: base64 of a whole number of 16-byte cipher blocks. 32 bytes make two blocks.
    const std::string encrypted = vdm::test::Base64OfZeros(32);
    struct Value {
        std::string path;  // below the product key
        std::string name;
        std::string text;
        // False stores the text without its terminator; the case that uses it expects the
        // encrypted password to be recognised all the same.
        bool terminated = true;
    };
    // In the mixed case the encrypted password belongs to the last device, so a search that
    // stopped at the first password would miss it. "hunter2" has 7 characters and is no base64,
    // while "aGVsbG8=" decodes to 5 bytes, less than a block. The last case shows that an
    // encrypted look counts in AdminPassword but not in Name or SSLPrivate.
    const struct {
        std::string what;
        std::vector<Value> values;
        bool created;
    } cases[] = {
        {"nothing stored", {}, true},
        {"a device's encrypted password", {{"instances\\ROOT#MEDIA#0000", "AdminPassword", encrypted}}, false},
        {"the global encrypted password", {{"parameters", "AdminPassword", vdm::test::Base64OfZeros(16)}}, false},
        {"one encrypted password among devices",
         {{"instances\\ROOT#MEDIA#0000", "AdminPassword", "hunter2"},
          {"instances\\ROOT#MEDIA#0001", "Name", "Studio"},
          {"instances\\ROOT#MEDIA#0002", "AdminPassword", encrypted, false}},
         false},
        {"plain text and empty passwords",
         {{"instances\\ROOT#MEDIA#0000", "AdminPassword", "hunter2"},
          {"instances\\ROOT#MEDIA#0001", "AdminPassword", ""},
          {"parameters", "AdminPassword", "aGVsbG8="}},  // base64, but of no whole cipher block
         true},
        {"encrypted texts in other values",
         {{"instances\\ROOT#MEDIA#0000", "Name", encrypted}, {"parameters", "SSLPrivate", encrypted}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStore();
        // The first case leaves a generated file behind. If it stayed, the next load would simply
        // read it and never look at the store.
        fs::remove(file);
        for (const Value& value : c.values) StoreText(value.path, value.name, value.text, value.terminated);

        const auto loaded = LoadKeySetting(file);
        EXPECT_EQ(loaded.has_value(), c.created);
        EXPECT_EQ(fs::exists(file), c.created);
        if (!c.created) {
            // The EXPECT above does not stop the test, and error() must not be called on a result
            // that holds a value.
            ASSERT_FALSE(loaded.has_value());
            EXPECT_TRUE(Mentions(loaded.error(), "not found, while the configuration holds secrets encrypted with it"))
                << loaded.error();
            EXPECT_TRUE(Mentions(loaded.error(), "restore the file from its backup")) << loaded.error();
        }
    }
}

#ifndef _WIN32
// A FIFO in the setting's place is refused at once, never waited on, and never replaced.
TEST_F(KeySettingTest, RefusesAFifoInPlaceOfTheFile) {
    const fs::path file = folder_.Path() / "secret-key";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes. Nothing writes to this one,
    // so a loader that waited would hang the test instead of failing it.
    const auto loaded = LoadKeySetting(file);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(Mentions(loaded.error(), "the file is not protected")) << loaded.error();
    EXPECT_TRUE(fs::is_fifo(file));
}
#endif

TEST_F(KeySettingTest, RefusesARelativeLocation) {
    const auto loaded = LoadKeySetting("secret-key");
    ASSERT_FALSE(loaded.has_value());
    // Both calls resolve the name against the same working directory, so a file created there
    // would be found.
    EXPECT_FALSE(fs::exists("secret-key"));
}

TEST_F(KeySettingTest, ThreadsRacingToGenerateAllGetTheStoredSetting) {
    const fs::path file = folder_.Path() / "secret-key";
    // The vector has its full size before any thread starts, so the references stay valid, and
    // each thread writes to its own element without a lock. A default element already holds a
    // value, which is why the comparison with the stored setting below matters more than
    // has_value.
    std::vector<std::expected<KeySetting, std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result, &file] { result = LoadKeySetting(file); });
    for (std::thread& thread : threads) thread.join();

    // If the file is missing, the empty vector decodes to nothing and the ASSERT stops the test.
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
    // The moment travels as an argument in milliseconds since the epoch of the system clock, which
    // separate processes share; a steady clock's epoch is not specified.
    const std::string startMs = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count());
    std::vector<vdm::test::ProcessResult> results(6);
    std::vector<std::thread> threads;
    // RunSecretProbe returns an exit code and output, so it lasts as long as its process. One
    // thread for each call lets the six processes overlap.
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
    // Proves that the probe really lacks the rights; otherwise the refusals below would say
    // nothing about them.
    EXPECT_EQ(vdm::test::RunSecretProbeUnprivileged({"elevated"}).out, "elevated no\n");

    const auto missing = vdm::test::RunSecretProbeUnprivileged({"key", file.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Mentions(missing.out, "error the secret key setting cannot be read")) << missing.out;
    EXPECT_TRUE(Mentions(missing.out, "not found, and only an administrator's process may create it")) << missing.out;
    EXPECT_FALSE(fs::exists(file));

    // This process creates the file, so the second probe runs the same command on an existing
    // setting and must fail for another reason: access denied instead of not found.
    ASSERT_TRUE(LoadKeySetting(file).has_value());
    const auto unreadable = vdm::test::RunSecretProbeUnprivileged({"key", file.string()});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_TRUE(Mentions(unreadable.out, "access denied")) << unreadable.out;
}

}  // namespace
