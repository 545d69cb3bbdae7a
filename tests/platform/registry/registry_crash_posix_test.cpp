// The Linux stand-in survives its writers being killed at any moment: a child process writes
// values of many sizes and makes and deletes trees of keys until SIGKILL; afterwards every value
// is a whole old or new one, every key opens and lists, and the next writer carries on.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/platform/registry/registry_record.h"
#include "tests/support/run_process.h"

extern char** environ;

namespace vdm::test {
namespace {

using namespace platform;

using RegistryCrashTest = RegistryTest;

pid_t StartWriter(const std::string& path, std::uint64_t seed) {
    const std::string program = BuiltProgram("vdm_registry_writer").string();
    std::vector<std::string> arguments = {program, path, std::to_string(seed)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    // The environment carries the test's system root.
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return child;
}

// Every key below `key` opens and lists, and every value in it is a whole record. Counts values.
void ExpectWhole(const RegistryKey& key, const std::string& where, std::size_t& values) {
    for (const std::string& name : ValueNames(key)) {
        std::uint32_t type = 0;
        SystemError status = 0;
        const std::vector<std::byte> data = QueryAll(key, name, type, status);
        ASSERT_EQ(status, kErrorSuccess) << where << "\\" << name;
        EXPECT_EQ(type, kRegBinary) << where << "\\" << name;
        EXPECT_TRUE(IsWholeRecord(data)) << where << "\\" << name << " holds " << data.size() << " bytes";
        ++values;
    }
    for (const std::string& name : SubKeyNames(key)) {
        RegistryKey subKey;
        ASSERT_EQ(key.Open(name, kKeyRead, subKey), kErrorSuccess) << where << "\\" << name;
        ExpectWhole(subKey, where + "\\" + name, values);
    }
}

void WaitForFirstValue(const RegistryKey& key) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    RegistryKeyInfo info;
    while (std::chrono::steady_clock::now() < deadline) {
        if (key.QueryInfo(info) == kErrorSuccess && info.values > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(RegistryCrashTest, KilledWritersLeaveEveryValueWhole) {
    std::mt19937_64 random(std::random_device{}());
    std::size_t valuesSeen = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t writer = StartWriter(KeyPath(), random());
        ASSERT_GT(writer, 0);
        // Early rounds die young (maybe before the first write), later ones in full flow. Until a
        // writer has written at all (a sanitizer or a busy machine starts it slowly), later rounds
        // wait for the first value before the random delay, so the test never passes on nothing.
        if (round >= 10 && valuesSeen == 0) WaitForFirstValue(Key());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (round < 10 ? 5000 : 60000)));
        ASSERT_EQ(kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << WEXITSTATUS(status);
        std::size_t values = 0;
        ExpectWhole(Key(), KeyPath(), values);
        valuesSeen = std::max(valuesSeen, values);
    }
    EXPECT_GT(valuesSeen, 0u) << "no writer got to write";
    // What the killed writers left does not stand in the way: locks died with them.
    RegistryKey tree;
    ASSERT_EQ(Key().Create("T0\\A\\B", kKeyAllAccess, tree), kErrorSuccess);
    EXPECT_EQ(Key().SetValue("v0", kRegBinary, MakeRecord(1, 10, 1)), kErrorSuccess);
    EXPECT_EQ(Key().DeleteTree(""), kErrorSuccess);
    RegistryKeyInfo info;
    ASSERT_EQ(Key().QueryInfo(info), kErrorSuccess);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
}

}  // namespace
}  // namespace vdm::test
