// The account store from several threads at once: the host's set-ups, log-ins with right and wrong
// passwords, page requests asking for access, and other readers of the store file. Meant for the
// sanitizer builds as well: a race fails there.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "reference/engine/auth/account_store.h"
#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine {
namespace {

nlohmann::json AccountSetUp(const std::string& password) {
    return {{"init", {{"setup_account", {{"user", "admin"}, {"secret_clear", password}}}, {"setup_is_admin", true}}}};
}

TEST(AccountStoreConcurrencyTest, SetUpsLogInsAndAccessChecksRunTogether) {
    const test::ScratchFolder scratch;
    AccountStore store(scratch.Path());
    ASSERT_EQ(store.HandleAuthRequest({{"init",
                                        {{"setup_account", {{"user", "admin"}, {"secret_clear", "first"}}},
                                         {"setup_is_admin", true},
                                         {"unlogged_access", "v"}}}}),
              "");

    std::atomic<bool> stop{false};
    std::atomic<int> accessChecks{0};
    std::atomic<int> fileReads{0};
    std::vector<std::string> failures;  // joined before reading
    std::mutex failuresMutex;
    const auto fail = [&](const std::string& what) {
        const std::lock_guard lock(failuresMutex);
        failures.push_back(what);
    };

    // The host changes the password back and forth, now and then to the null account and back.
    std::thread host([&] {
        const std::vector<std::string> passwords{"second", "first", "second", "first"};
        for (const std::string& password : passwords) {
            if (!store.HandleAuthRequest(AccountSetUp(password)).empty()) fail("set-up refused");
        }
        if (!store.HandleAuthRequest({{"init", {{"setup_account", nullptr}}}}).empty()) fail("null account refused");
        if (!store.HandleAuthRequest(AccountSetUp("first")).empty()) fail("last set-up refused");
    });
    // The administrator logs in with whichever password may be current, and uses the session.
    std::thread administrator([&] {
        while (!stop.load()) {
            for (const char* password : {"first", "second"}) {
                const LoginResult login = store.Login("admin", password);
                if (login.status == LoginResult::Status::LoggedIn) {
                    // Admin until a set-up ends the session, then a visitor with "v".
                    const Access access = store.AccessFor(login.sessionToken);
                    if (access != Access::Admin && access != Access::Read) fail("a session got no access");
                    store.Logout(login.sessionToken);
                }
            }
        }
    });
    // A guesser never gets in, whatever the throttle says.
    std::thread guesser([&] {
        for (int i = 0; !stop.load(); ++i) {
            const LoginResult login = store.Login("admin", "guess" + std::to_string(i));
            if (login.status == LoginResult::Status::LoggedIn) fail("a wrong password logged in");
            if (login.status == LoginResult::Status::Throttled) {
                if (login.retryAfter < std::chrono::seconds(1)) fail("throttled without a delay");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    // Page requests: visitors always read (every set-up keeps "v", and so does no account).
    std::thread pages([&] {
        while (!stop.load()) {
            if (store.AccessFor("") != Access::Read) fail("a visitor could not read");
            if (store.AccessFor(std::string(64, 'f')) != Access::Read) fail("a made-up session got more than reading");
            (void)store.HasAccount();
            accessChecks.fetch_add(1);
        }
    });
    // Another process reading the file sees a whole old or new file, never a torn one.
    std::thread reader([&] {
        while (!stop.load()) {
            const AccountStore copy(scratch.Path());
            if (!copy.LoadError().empty()) fail("read a damaged file: " + copy.LoadError());
            fileReads.fetch_add(1);
        }
    });

    host.join();
    stop.store(true);
    administrator.join();
    guesser.join();
    pages.join();
    reader.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
    EXPECT_GT(accessChecks.load(), 0);
    EXPECT_GT(fileReads.load(), 0);
    // The last set-up holds, in memory and in the file (a fresh store: the guesser may have left
    // this one's throttle waiting).
    EXPECT_TRUE(store.HasAccount());
    AccountStore reloaded(scratch.Path());
    EXPECT_EQ(reloaded.LoadError(), "");
    EXPECT_EQ(reloaded.AccessFor(""), Access::Read);
    EXPECT_EQ(reloaded.Login("admin", "second").status, LoginResult::Status::Refused);
    EXPECT_EQ(reloaded.Login("admin", "first").status, LoginResult::Status::LoggedIn);
}

}  // namespace
}  // namespace vdm::refengine
