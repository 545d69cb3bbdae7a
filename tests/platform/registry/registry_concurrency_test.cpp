// Threads sharing the registry: creators racing for one key, readers racing a writer, writers
// racing the deletion of their key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/registry/registry_fixture.h"

namespace vdm::test {
namespace {

using namespace platform;

using RegistryConcurrencyTest = RegistryTest;

TEST_F(RegistryConcurrencyTest, CreatorsRacingForOneNameMakeOneKey) {
    const std::vector<std::string> spellings = {"shared", "SHARED", "Shared", "sHaReD", "ShArEd", "sharED"};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string parent = "Round" + std::to_string(round);
        std::atomic<int> ready{0};
        std::vector<std::thread> creators;
        for (std::size_t index = 0; index < spellings.size(); ++index) {
            creators.emplace_back([&, index] {
                ++ready;
                while (ready.load() < static_cast<int>(spellings.size())) std::this_thread::yield();
                RegistryKey key;
                EXPECT_EQ(Key().Create(parent + "\\" + spellings[index] + "\\Inner", kKeyAllAccess, key),
                          kErrorSuccess);
                EXPECT_EQ(key.SetValue("from" + std::to_string(index), kRegDword, DwordBytes(1)), kErrorSuccess);
            });
        }
        for (std::thread& creator : creators) creator.join();
        RegistryKey parentKey;
        ASSERT_EQ(Key().Open(parent, kKeyRead, parentKey), kErrorSuccess);
        const std::vector<std::string> names = SubKeyNames(parentKey);
        ASSERT_EQ(names.size(), 1u);
        RegistryKey inner;
        ASSERT_EQ(parentKey.Open(names.front() + "\\Inner", kKeyRead, inner), kErrorSuccess);
        EXPECT_EQ(ValueNames(inner).size(), spellings.size()) << "every creator wrote into the same key";
    }
}

// Each version of the value is a block of one repeated byte whose length depends on the byte:
// a torn or mixed read shows.
std::vector<std::byte> Version(std::uint8_t number) {
    return std::vector<std::byte>(100 + 997 * static_cast<std::size_t>(number % 50), static_cast<std::byte>(number));
}

bool IsWholeVersion(const std::vector<std::byte>& data) {
    if (data.empty()) return false;
    return data == Version(std::to_integer<std::uint8_t>(data.front()));
}

TEST_F(RegistryConcurrencyTest, ReadersRacingAWriterSeeWholeValues) {
    ASSERT_EQ(Key().SetValue("v", kRegBinary, Version(0)), kErrorSuccess);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int index = 0; index < 3; ++index) {
        readers.emplace_back([&] {
            RegistryKey reader;
            ASSERT_EQ(Key().Open("", kKeyRead, reader), kErrorSuccess);
            while (!done.load()) {
                std::uint32_t type = 0;
                std::vector<std::byte> data;
                const SystemError status = ReadValue(reader, "", "v", kRrfRtRegBinary, type, data);
                EXPECT_EQ(status, kErrorSuccess);
                if (status == kErrorSuccess && !IsWholeVersion(data)) ++torn;
                ++reads;
            }
        });
    }
    for (int number = 1; number <= 200; ++number) {
        ASSERT_EQ(Key().SetValue("v", kRegBinary, Version(static_cast<std::uint8_t>(number))), kErrorSuccess);
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

TEST_F(RegistryConcurrencyTest, WritersRacingTheDeletionOfTheirKey) {
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int index = 0; index < 3; ++index) {
        writers.emplace_back([&, index] {
            std::uint32_t count = 0;
            while (!done.load()) {
                RegistryKey key;
                const SystemError created =
                    Key().Create("Tree\\Writer" + std::to_string(index), kKeyAllAccess, key);
                // The tree may go between making the parent and the child.
                if (created != kErrorSuccess) {
                    EXPECT_TRUE(created == kErrorKeyDeleted || created == kErrorFileNotFound) << created;
                    continue;
                }
                for (int value = 0; value < 5; ++value) {
                    const SystemError status =
                        key.SetValue("v" + std::to_string(value), kRegDword, DwordBytes(++count));
                    EXPECT_TRUE(status == kErrorSuccess || status == kErrorKeyDeleted) << status;
                }
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        const SystemError status = Key().DeleteTree("Tree");
#ifdef _WIN32
        // Windows deletes a tree key by key: a subkey made meanwhile leaves its parent standing.
        if (status == kErrorAccessDenied) continue;
#endif
        EXPECT_TRUE(status == kErrorSuccess || status == kErrorFileNotFound) << status;
        std::this_thread::yield();
    }
    done = true;
    for (std::thread& writer : writers) writer.join();
    // Whatever is left is whole: every key opens and lists, every value reads.
    RegistryKey tree;
    if (Key().Open("Tree", kKeyRead, tree) == kErrorSuccess) {
        for (const std::string& name : SubKeyNames(tree)) {
            RegistryKey writer;
            ASSERT_EQ(tree.Open(name, kKeyRead, writer), kErrorSuccess);
            for (const std::string& value : ValueNames(writer)) {
                std::uint32_t type = 0;
                SystemError status = 0;
                EXPECT_EQ(QueryAll(writer, value, type, status).size(), 4u);
            }
        }
    }
}

TEST_F(RegistryConcurrencyTest, AKeyWithASubKeyIsNeverDeletedAsALeaf) {
    // A subkey being made and its parent being deleted as a leaf: either the subkey is made first
    // and the deletion is refused, or the parent goes first and the subkey is made afresh.
    for (int round = 0; round < 100; ++round) {
        RegistryKey parent;
        ASSERT_EQ(Key().Create("Parent", kKeyAllAccess, parent), kErrorSuccess);
        SystemError deleted = kErrorSuccess;
        std::thread deleter([&] { deleted = Key().DeleteSubKey("Parent"); });
        RegistryKey child;
        const SystemError created = parent.Create("Child", kKeyAllAccess, child);
        deleter.join();
        if (created == kErrorSuccess) {
            EXPECT_EQ(deleted, kErrorAccessDenied);
            RegistryKey check;
            EXPECT_EQ(Key().Open("Parent\\Child", kKeyRead, check), kErrorSuccess);
        } else {
            EXPECT_EQ(created, kErrorKeyDeleted);
            EXPECT_EQ(deleted, kErrorSuccess);
        }
        Key().DeleteTree("Parent").ignore();  // already gone when the deletion won
    }
}

}  // namespace
}  // namespace vdm::test
