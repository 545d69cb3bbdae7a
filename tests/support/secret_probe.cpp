// vdm_secret_probe: the stored-secret operations in a process of their own, so that tests can run
// them as another user or several at once. One operation per run:
//   key FILE [START_MS]   load (or create) the key setting at FILE, from START_MS (milliseconds
//                         since the epoch) on; print "key HEX" of the setting's file form or
//                         "error TEXT"
//   stored TEXT           DecryptStoredSecret: print every log line as "SEVERITY message", then
//                         "status N" and "text TEXT"
//   encrypt TEXT | decrypt TEXT   the manager's operations: print "ok TEXT" or "error TEXT"
//   elevated              print "elevated yes" or "elevated no"
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/core/elevation.h"
#include "service/secrets/stored_secret.h"
#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/key_setting.h"
#include "tools/crypto/secret_cipher.h"
#include "tools/plog/core/appender.h"
#include "tools/plog/core/logger.h"

namespace {

class PrintingAppender final : public vdm::log::IAppender {
public:
    void Write(const vdm::log::Record& record) override {
        std::cout << vdm::log::SeverityName(record.Severity()) << ' ' << record.Message() << '\n';
    }
};

// Lets several probes started one after the other reach the interesting part together.
void WaitUntil(const std::string& epochMilliseconds) {
    const std::chrono::system_clock::time_point start{std::chrono::milliseconds(std::stoll(epochMilliseconds))};
    std::this_thread::sleep_until(start);
}

int Print(const std::expected<std::string, vdm::crypto::Error>& result) {
    if (result) {
        std::cout << "ok " << *result << '\n';
        return 0;
    }
    std::cout << "error " << result.error().text << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string operation = argc > 1 ? argv[1] : "";
    const std::string argument = argc > 2 ? argv[2] : "";
    if (operation == "key" && argc >= 3) {
        if (argc > 3) WaitUntil(argv[3]);
        const auto setting = vdm::crypto::LoadKeySetting(std::filesystem::path(argument));
        if (!setting) {
            std::cout << "error " << setting.error() << '\n';
            return 1;
        }
        std::cout << "key " << vdm::test::ToHex(vdm::crypto::EncodeKeySetting(*setting)) << '\n';
        return 0;
    }
    if (operation == "stored" && argc >= 3) {
        PrintingAppender appender;
        vdm::log::InitMainLogger(static_cast<int>(vdm::log::Severity::debug), appender);
        const vdm::service::StoredSecret secret = vdm::service::DecryptStoredSecret(argument);
        std::cout << "status " << secret.status << '\n' << "text " << secret.text << '\n';
        vdm::log::ResetLoggersForTesting();
        return 0;
    }
    if (operation == "encrypt" && argc >= 3) return Print(vdm::crypto::Encrypt(argument));
    if (operation == "decrypt" && argc >= 3) return Print(vdm::crypto::Decrypt(argument));
    if (operation == "elevated") {
        std::cout << "elevated " << (vdm::platform::IsElevated() ? "yes" : "no") << '\n';
        return 0;
    }
    std::cerr << "usage: vdm_secret_probe key FILE [START_MS] | stored TEXT | encrypt TEXT | decrypt TEXT | elevated\n";
    return 2;
}
