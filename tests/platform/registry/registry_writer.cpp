// A child process for the registry tests: writes to HKCU\<key> until it is killed, so that the
// tests can kill it at any moment and look at what it left.
//   vdm_registry_writer <key below HKCU> <seed>
// Each value "v0".."v7" is a record: sequence number, payload length, payload, checksum of all of
// that (see registry_record.h). Every few values it also makes a tree of keys with records in them
// and deletes an older one.
#include <cstdlib>
#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_record.h"

int main(int argc, char** argv) {
    using namespace vdm::platform;
    if (argc != 3) return 2;
    const std::string path = argv[1];
    std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
    RegistryKey key;
    if (RegistryKey::Root(RegistryHive::currentUser).Create(path, kKeyAllAccess, key) != 0) return 1;
    for (std::uint64_t sequence = 1;; ++sequence) {
        // Mostly small values, now and then a large one.
        const std::size_t size = random() % 8 == 0 ? random() % 200000 : random() % 512;
        const std::string name = "v" + std::to_string(random() % 8);
        if (key.SetValue(name, kRegBinary, vdm::test::MakeRecord(sequence, size, random())) != 0) return 1;
        if (sequence % 4 == 0) {
            RegistryKey tree;
            const std::string treeName = "T" + std::to_string(sequence % 6) + "\\A\\B";
            if (key.Create(treeName, kKeyAllAccess, tree) != 0) return 1;
            if (tree.SetValue("r", kRegBinary, vdm::test::MakeRecord(sequence, random() % 64, random())) != 0) return 1;
            // The older tree may not exist yet: either outcome will do.
            key.DeleteTree("T" + std::to_string((sequence + 3) % 6)).ignore();
        }
    }
}
