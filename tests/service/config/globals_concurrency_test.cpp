// The processing instances read the global parameters while the supervisor reloads them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/system_root.h"
#include "service/config/config_instance.h"
#include "service/config/processing_config.h"
#include "tests/service/config/config_store_fixture.h"
#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/secret_cipher.h"

namespace vdm::service {
namespace {

using test::Text;

class GlobalsConcurrencyTest : public test::ConfigStoreTest {};

// Three readers fetch the password and certificate over and over while this thread alternates
// between two stored sets and reloads. Each value a reader sees must belong to one of the two
// sets; password and certificate are judged separately, as they may come from different rounds.
TEST_F(GlobalsConcurrencyTest, AccessorsSeeWholeValuesWhileReloadReplacesThem) {
    test::IsolatedKeySetting keys;
    // Installed before the first Encrypt call, so that the passwords are encrypted and later read
    // back under the same setting.
    keys.Install(test::TestKeySetting());
    std::filesystem::create_directories(platform::CommonAppDataFolder());
    const std::vector<std::string> passwords = {"first global", "second global"};
    std::vector<std::u16string> stored;
    for (const std::string& password : passwords) {
        const std::string text = crypto::Encrypt(password).value();
        // Widens one char to one UTF-16 unit, which is correct for ASCII text.
        stored.emplace_back(text.begin(), text.end());
    }
    // Long paths, so that a torn copy would show.
    const std::vector<std::u16string> certificates = {std::u16string(300, u'a'), std::u16string(500, u'b')};

    CProcessingConfig processing;
    const auto writeRound = [&](std::size_t round) {
        WriteValues(MachineKey(test::kParametersPath),
                    {Text("SSLCertificate", certificates[round % 2]), Text("AdminPassword", stored[round % 2])});
    };
    // Round 0 is loaded before a reader starts, so that the initial empty values are not seen.
    writeRound(0);
    processing.LoadGlobalParameters();
    WriteDevice("ROOT#MEDIA#0001", {Text("Name", u"Studio")});
    const CConfigInstance config(processing, "ROOT#MEDIA#0001");

    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // One set for each reader, sized before the threads start, so the readers need no lock among
    // themselves.
    std::vector<std::set<std::string>> seen(3);
    for (std::size_t reader = 0; reader < seen.size(); ++reader) {
        readers.emplace_back([&, reader] {
            // Tests the flag last, so a reader that starts late still reads once.
            do {
                seen[reader].insert(config.EffectiveAdminPassword().value_or("unusable"));
                const std::string certificate = processing.SSLCertificate();
                // Reduces a certificate to its first letter and length: 300 times "a" becomes
                // "a300". An unexpected length becomes "torn", which, like "unusable", is not
                // among the possible values.
                seen[reader].insert(certificate.size() == 300 || certificate.size() == 500
                                        ? std::string(1, certificate.front()) + std::to_string(certificate.size())
                                        : "torn");
            } while (!done.load());
        });
    }
    // Starts at 1 because round 0 is loaded already: odd rounds store the second set, even ones
    // the first, so each reload finds a change and returns true.
    for (std::size_t round = 1; round <= 100; ++round) {
        writeRound(round);
        EXPECT_TRUE(processing.ReloadGlobalParameters());
    }
    done = true;
    // The sets may be read only after the joins.
    for (std::thread& reader : readers) reader.join();

    const std::set<std::string> possible = {passwords[0], passwords[1], "a300", "b500"};
    for (const std::set<std::string>& values : seen) {
        for (const std::string& value : values) EXPECT_TRUE(possible.contains(value)) << value;
    }
}

}  // namespace
}  // namespace vdm::service
