/*
 * Checks that a thread's name and id belong to that thread alone, and that a long name is
 * shortened only in the copy the system gets. FactsOfNewThread starts a thread that reads its name
 * and id, names itself, reads both again and is joined before the facts are returned. The main
 * thread names itself before starting such threads and compares its own name and id afterwards.
 * The check of system names reads the name back through pthread and is left out on Windows.
 */
#include "platform/core/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace vdm::platform {
namespace {

struct ThreadFacts {
    std::string nameAtStart;
    std::string nameAfterSet;
    std::uint32_t id = 0;
    std::uint32_t idAgain = 0;
};

ThreadFacts FactsOfNewThread(const std::string& name) {
    ThreadFacts facts;
    // The thread writes into locals by reference, so the join must come before the return: it
    // keeps them alive and makes the writes visible. The first name has to be read before the
    // thread names itself.
    std::thread([&] {
        facts.nameAtStart = CurrentThreadName();
        facts.id = CurrentThreadId();
        SetCurrentThreadName(name);
        facts.nameAfterSet = CurrentThreadName();
        facts.idAgain = CurrentThreadId();
    }).join();
    return facts;
}

TEST(ThreadTest, NamesAndIdsBelongToTheirThread) {
    // The creator gets a name first, because Linux hands a thread's system name on to the threads
    // it starts; an inherited name would show up as nameAtStart.
    SetCurrentThreadName("test-main");
    const std::uint32_t mainId = CurrentThreadId();

    const ThreadFacts first = FactsOfNewThread("worker-1");
    // The first thread has ended by now and its id may be given out again, so the two workers' ids
    // are not compared with each other.
    const ThreadFacts second = FactsOfNewThread("worker-2");

    EXPECT_EQ(first.nameAtStart, "") << "a new thread has no name, whatever its creator is called";
    EXPECT_EQ(second.nameAtStart, "") << "a name set on an ended thread does not pass to the next";
    EXPECT_EQ(first.nameAfterSet, "worker-1");
    EXPECT_EQ(second.nameAfterSet, "worker-2");
    EXPECT_EQ(CurrentThreadName(), "test-main");

    EXPECT_NE(first.id, 0U);
    EXPECT_EQ(first.id, first.idAgain);
    EXPECT_NE(first.id, mainId);
    EXPECT_NE(second.id, mainId);
    EXPECT_EQ(CurrentThreadId(), mainId);

    // Later tests run on this same thread, so the name is cleared; the empty name is a valid one
    // to set.
    SetCurrentThreadName("");
    EXPECT_EQ(CurrentThreadName(), "");
}

TEST(ThreadTest, IdsOfThreadsAliveTogetherDiffer) {
    std::uint32_t ids[2] = {};
    // Each thread writes its own element, so no lock is needed, and both are joined before the
    // values are read.
    std::thread one([&] { ids[0] = CurrentThreadId(); });
    std::thread two([&] { ids[1] = CurrentThreadId(); });
    one.join();
    two.join();
    EXPECT_NE(ids[0], ids[1]);
}

#ifndef _WIN32
struct SystemNameCase {
    std::string name;
    std::string expectedSystemName;
};

// The log keeps the whole name; the kernel takes 15 bytes, cut where a character starts.
TEST(ThreadTest, LongNamesAreShortenedForTheSystemOnly) {
    // The third name is cut after 15 bytes. The last one has eight two-byte characters, 16 bytes;
    // a cut at 15 would split the eighth, so seven characters or 14 bytes remain.
    const SystemNameCase cases[] = {
        {"short", "short"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"engine-processing-thread", "engine-processi"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const SystemNameCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string logName;
        char systemName[64] = {};
        std::thread([&] {
            SetCurrentThreadName(testCase.name);
            logName = CurrentThreadName();
            // The thread has to ask for its own name while it runs, since its handle is no longer
            // valid after the join.
            pthread_getname_np(pthread_self(), systemName, sizeof systemName);
        }).join();
        EXPECT_EQ(logName, testCase.name);
        EXPECT_EQ(std::string(systemName), testCase.expectedSystemName);
    }
}
#endif

}  // namespace
}  // namespace vdm::platform
