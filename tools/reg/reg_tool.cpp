/*
 * Carries one registry command from its argument words to printed text and an exit code. Run picks
 * the operation, has ParseSwitches fill an Options record, resolves the key name and hands both to
 * Query, Add or Delete. The operation must be set before the switches are parsed, because it
 * decides which of them are accepted. Failures that end a command go through Fail, which writes
 * the message and returns 1, so handlers can return its result directly. In queries an unreadable
 * value can instead be reported and counted while the walk goes on, and QueryResult turns that
 * count into the exit code.
 */
#include "tools/reg/reg_tool.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "tools/reg/reg_data.h"
#include "tools/reg/reg_key_name.h"

namespace vdm::reg {

namespace {

using namespace platform;

constexpr std::string_view kSuccess = "The operation completed successfully.\n";
constexpr std::string_view kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";
constexpr std::string_view kDefaultName = "(Default)";

constexpr std::string_view kUsage =
    "vdm-reg query KEY [/v NAME | /ve] [/s]\n"
    "vdm-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "vdm-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "\n"
    "  KEY    HKLM\\path or HKCU\\path (also HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER)\n"
    "  /v     the value NAME; /ve the default value; /va every value of the key\n"
    "  /s     query KEY and every key below it\n"
    "  /t     REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n"
    "  /d     the data: text; REG_MULTI_SZ items separated by \\0, none empty; numbers in decimal or 0x\n"
    "         hexadecimal;\n"
    "         binary data as hex digits\n"
    "  /f     overwrite or delete without asking; without it vdm-reg refuses instead of asking\n";

enum class Operation { query, add, remove };

// An empty optional means the switch was not given, which is not the same as an empty text: value
// holding "" stands for /ve, and data holding "" for /d with an empty argument.
struct Options {
    Operation operation{};
    std::string operationName;
    std::string key;
    std::optional<std::string> value;  // /v NAME, or "" for /ve
    bool allValues = false;            // /va
    bool recursive = false;            // /s
    bool force = false;                // /f
    std::optional<std::string> type;   // /t
    std::optional<std::string> data;   // /d
    bool help = false;
};

bool IsSwitch(std::string_view argument) {
    return argument.size() >= 2 && (argument.front() == '/' || argument.front() == '-');
}

// The switches after KEY; each may come once, in any order, with "/" or "-".
bool ParseSwitches(std::span<const std::string> arguments, Options& options) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!IsSwitch(argument)) return false;
        const std::string name = AsciiLowercase(std::string_view(argument).substr(1));
        // Takes the next word whatever it looks like, so "/d -5" gives the data "-5". Moving index
        // on keeps the loop from reading that word as a switch. It fails when target is already
        // set, which refuses a repeated switch, or when no word follows.
        const auto takeArgument = [&](std::optional<std::string>& target) {
            if (target || index + 1 >= arguments.size()) return false;
            target = arguments[++index];
            return true;
        };
        if (name == "?") {
            options.help = true;
        } else if (name == "v") {
            if (options.value || !takeArgument(options.value)) return false;
        } else if (name == "ve") {
            if (options.value) return false;
            // /ve is /v with an empty name. Sharing the field makes the two exclude each other and
            // lets Add and Delete treat the default value like any other.
            options.value = "";
        } else if (name == "va" && options.operation == Operation::remove && !options.allValues) {
            options.allValues = true;
        } else if (name == "s" && options.operation == Operation::query && !options.recursive) {
            options.recursive = true;
        } else if (name == "f" && options.operation != Operation::query && !options.force) {
            options.force = true;
        } else if (name == "t" && options.operation == Operation::add) {
            if (!takeArgument(options.type)) return false;
        } else if (name == "d" && options.operation == Operation::add) {
            if (!takeArgument(options.data)) return false;
        } else {
            return false;
        }
    }
    // /va excludes /v and /ve. The test waits for the end of the loop because they can come in
    // either order.
    return !(options.allValues && options.value);
}

class Tool {
public:
    Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    int Run(std::span<const std::string> arguments) {
        if (arguments.size() < 2) return SyntaxError("");
        const std::string operation = AsciiLowercase(arguments[1]);
        Options options;
        options.operationName = operation;
        if (operation == "/?" || operation == "-?") {
            out_ << kUsage;
            return 0;
        }
        if (operation == "query") {
            options.operation = Operation::query;
        } else if (operation == "add") {
            options.operation = Operation::add;
        } else if (operation == "delete") {
            options.operation = Operation::remove;
        } else {
            return SyntaxError("");
        }
        // Word 2 is normally KEY, so "query /?" is caught here, before the next test refuses a
        // switch in that place.
        if (arguments.size() >= 3 && IsSwitch(arguments[2]) && AsciiLowercase(arguments[2]).substr(1) == "?") {
            out_ << kUsage;
            return 0;
        }
        if (arguments.size() < 3 || IsSwitch(arguments[2])) return SyntaxError(operation);
        options.key = arguments[2];
        if (!ParseSwitches(arguments.subspan(3), options)) return SyntaxError(operation);
        // Answered before the key name is parsed, so help is printed even for an invalid KEY; a
        // switch that does not parse still fails first.
        if (options.help) {
            out_ << kUsage;
            return 0;
        }
        const std::optional<KeyName> key = ParseKeyName(options.key);
        if (!key) return Fail("ERROR: Invalid key name.\nType \"vdm-reg " + operation + " /?\" for usage.\n");
        switch (options.operation) {
            case Operation::query:
                return Query(*key, options);
            case Operation::add:
                return Add(*key, options);
            case Operation::remove:
                return Delete(*key, options);
        }
        return 1;
    }

private:
    int Fail(std::string_view message) {
        err_ << message;
        return 1;
    }

    int SyntaxError(const std::string& operation) {
        const std::string usage = operation.empty() ? "vdm-reg /?" : "vdm-reg " + operation + " /?";
        return Fail("ERROR: Invalid syntax.\nType \"" + usage + "\" for usage.\n");
    }

    // One fixed text serves a missing key and a missing value, which share a code; other codes
    // print the system's own message.
    int FailStatus(SystemError status) {
        if (status == kErrorFileNotFound) return Fail(kNotFound);
        return Fail("ERROR: " + status.textWithoutLineEnd() + "\n");
    }

    static std::string DisplayName(const std::string& value) {
        return value.empty() ? std::string(kDefaultName) : value;
    }

    void PrintValue(const std::string& name, std::uint32_t type, std::span<const std::byte> data) {
        out_ << "    " << DisplayName(name) << "    " << TypeName(type) << "    " << FormatData(type, data) << "\n";
    }

    // Every value of `key`, in the registry's order.
    struct Value {
        std::string name;
        std::uint32_t type = 0;
        std::vector<std::byte> data;
    };

    // Asks for the size first, then reads into a buffer of that size. When the value grows in
    // between, the read gives kErrorMoreData and the loop tries again with the size that call left
    // behind: growing from 10 to 24 bytes fails once, then reads at 24. After any other failure
    // value.data is not to be used.
    static SystemError ReadOne(const RegistryKey& key, const std::string& name, Value& value) {
        value.name = name;
        std::uint32_t size = 0;
        SystemError status = key.QueryValue(name, &value.type, nullptr, &size);
        while (status == kErrorSuccess) {
            value.data.resize(size);
            // data() of an empty vector may be null, and a null buffer asks for the size alone, as
            // in the first call. spare gives an empty value a real address to read into.
            std::byte spare{};
            status = key.QueryValue(name, &value.type, value.data.empty() ? &spare : value.data.data(), &size);
            if (status == kErrorSuccess) {
                // The value may have shrunk since it was measured; size now holds the bytes really
                // read, and the rest is cut off.
                value.data.resize(size);
                return status;
            }
            if (status == kErrorMoreData) status = kErrorSuccess;  // it grew: again
        }
        return status;
    }

    // Copies out the names before a caller acts on them, because indexes hold only while the key
    // is unchanged: Delete would skip values if it removed them during the enumeration.
    static std::vector<std::string> ValueNames(const RegistryKey& key) {
        std::vector<std::string> names;
        std::string name;
        for (std::uint32_t index = 0;
             key.EnumValue(index, static_cast<std::uint32_t>(kMaxValueNameLength + 1), name, nullptr, nullptr,
                           nullptr) == kErrorSuccess;
             ++index) {
            names.push_back(name);
        }
        return names;
    }

    // A value that is there but cannot be read (a damaged value file, say) is never skipped in
    // silence: it gets an error line naming it, and the command fails at its end.
    void ReportUnreadable(const std::string& display, const std::string& name, SystemError status) {
        ++unreadable_;
        if (status == kErrorRegistryCorrupt) {
            err_ << "ERROR: The value " << DisplayName(name) << " of " << display
                 << " is damaged; its data cannot be read.\n";
            return;
        }
        err_ << "ERROR: The value " << DisplayName(name) << " of " << display
             << " cannot be read: " << status.textWithoutLineEnd() << "\n";
    }

    // The values of `key` that can be read, in the registry's order; the others are reported.
    std::vector<Value> Values(const RegistryKey& key, const std::string& display) {
        std::vector<Value> values;
        for (const std::string& name : ValueNames(key)) {
            Value value;
            const SystemError status = ReadOne(key, name, value);
            if (status == kErrorSuccess) {
                values.push_back(std::move(value));
            } else if (status != kErrorFileNotFound) {  // deleted since it was listed: not there
                ReportUnreadable(display, name, status);
            }
        }
        return values;
    }

    int QueryResult() const { return unreadable_ == 0 ? 0 : 1; }

    static std::vector<std::string> SubKeys(const RegistryKey& key) {
        std::vector<std::string> names;
        std::string name;
        for (std::uint32_t index = 0;
             key.EnumKey(index, static_cast<std::uint32_t>(kMaxKeyNameLength + 1), name) == kErrorSuccess; ++index) {
            names.push_back(name);
        }
        return names;
    }

    // Has four forms: a value name with /s searches the tree for it, a name alone prints one
    // value, /s alone prints the whole tree, and neither prints the key's values and then the
    // paths of its direct subkeys. The combined form is tested first, since the branch for a name
    // alone would also take it and ignore /s.
    int Query(const KeyName& name, const Options& options) {
        RegistryKey key;
        const SystemError status = RegistryKey::Root(name.hive).Open(name.path, kKeyRead, key);
        if (status != kErrorSuccess) return FailStatus(status);
        if (options.value && options.recursive) {
            out_ << "\n";
            std::size_t matches = 0;
            Search(key, name.display, *options.value, matches);
            out_ << "End of search: " << matches << " match(es) found.\n";
            return QueryResult();
        }
        if (options.value) {
            Value value;
            const SystemError read = ReadOne(key, *options.value, value);
            // A default value that was never set is a normal state of a key, so it prints "(value
            // not set)" and returns 0. Any other missing name goes on to FailStatus and returns 1.
            if (read == kErrorFileNotFound && options.value->empty()) {
                out_ << "\n" << name.display << "\n    " << kDefaultName << "    REG_SZ    (value not set)\n\n";
                return 0;
            }
            if (read == kErrorRegistryCorrupt) {
                ReportUnreadable(name.display, *options.value, read);
                return QueryResult();
            }
            if (read != kErrorSuccess) return FailStatus(read);
            out_ << "\n" << name.display << "\n";
            PrintValue(value.name, value.type, value.data);
            out_ << "\n";
            return 0;
        }
        out_ << "\n";
        if (options.recursive) {
            QueryTree(key, name.display, true);
            return QueryResult();
        }
        const std::vector<Value> values = Values(key, name.display);
        if (!values.empty()) {
            out_ << name.display << "\n";
            for (const Value& value : values) PrintValue(value.name, value.type, value.data);
            out_ << "\n";
        }
        // Subkeys are only named here, not opened, so one that cannot be read is still listed.
        for (const std::string& subKey : SubKeys(key)) out_ << name.display << "\\" << subKey << "\n";
        return QueryResult();
    }

    // Each key below the first with its values and a blank line; the first only when it has values.
    void QueryTree(const RegistryKey& key, const std::string& display, bool first) {
        const std::vector<Value> values = Values(key, display);
        if (!first || !values.empty()) {
            out_ << display << "\n";
            for (const Value& value : values) PrintValue(value.name, value.type, value.data);
            out_ << "\n";
        }
        for (const std::string& subKeyName : SubKeys(key)) {
            RegistryKey subKey;
            if (key.Open(subKeyName, kKeyRead, subKey) == kErrorSuccess) {
                // The path grows by one name at each level: "HKEY_CURRENT_USER\A" with subkey "B"
                // is shown as "HKEY_CURRENT_USER\A\B". Passing false makes B's line appear even
                // when it has no values.
                QueryTree(subKey, display + "\\" + subKeyName, false);
            }
        }
    }

    // Looks for valueName in key, then in each subkey it can open, depth first. matches is one
    // counter shared by the whole recursion, so Query sees the total for the tree. A missing value
    // is the usual case and prints nothing; a damaged one is reported but is no match.
    void Search(const RegistryKey& key, const std::string& display, const std::string& valueName,
                std::size_t& matches) {
        Value value;
        const SystemError status = ReadOne(key, valueName, value);
        if (status == kErrorSuccess) {
            out_ << display << "\n";
            PrintValue(value.name, value.type, value.data);
            out_ << "\n";
            ++matches;
        } else if (status == kErrorRegistryCorrupt) {
            ReportUnreadable(display, valueName, status);
        }
        for (const std::string& subKeyName : SubKeys(key)) {
            RegistryKey subKey;
            if (key.Open(subKeyName, kKeyRead, subKey) == kErrorSuccess) {
                Search(subKey, display + "\\" + subKeyName, valueName, matches);
            }
        }
    }

    // Settles the type and the data before touching the registry, so a command refused for either
    // leaves no new key behind. The overwrite test can wait until after Create, because a value
    // that exists means its key did too.
    int Add(const KeyName& name, const Options& options) {
        std::uint32_t type = kRegSz;
        if (options.type) {
            const std::optional<std::uint32_t> named = TypeFromName(*options.type);
            if (!named) return Fail("ERROR: Invalid value type '" + *options.type + "' for /t.\n");
            type = *named;
        }
        // A missing /d is parsed as an empty text, so /t alone works only for types that accept
        // one, such as REG_MULTI_SZ, where it means an empty list.
        const std::optional<std::vector<std::byte>> data = ParseData(type, options.data.value_or(""));
        if (!data) {
            return Fail("ERROR: Invalid data '" + options.data.value_or("") + "' for " + TypeName(type) + ": " +
                        std::string(DataRule(type)) + ".\n");
        }
        RegistryKey key;
        SystemError status = RegistryKey::Root(name.hive).Create(name.path, kKeyRead | kKeySetValue, key);
        if (status != kErrorSuccess) return FailStatus(status);
        // /t or /d alone are for the default value.
        const bool setsValue = options.value || options.type || options.data;
        // With KEY alone the command is complete once the key has been created or opened.
        if (setsValue) {
            const std::string valueName = options.value.value_or("");
            // A damaged value is there too: it is only replaced with /f.
            const SystemError existing = key.QueryValue(valueName, nullptr, nullptr, nullptr);
            // The query above passes no buffers and only tells whether the value is there. A
            // missing one needs no /f.
            if (!options.force && (existing == kErrorSuccess || existing == kErrorRegistryCorrupt)) {
                return Fail("ERROR: Value " + DisplayName(valueName) +
                            " exists. Use /f to overwrite it (vdm-reg does not ask).\n");
            }
            status = key.SetValue(valueName, type, *data);
            if (status != kErrorSuccess) return FailStatus(status);
        }
        out_ << kSuccess;
        return 0;
    }

    // The key is opened before any branch runs, so a missing key is reported as such even without
    // /f. Each branch leaves its outcome in status, which the shared end turns into an error or
    // the success text.
    int Delete(const KeyName& name, const Options& options) {
        const RegistryKey root = RegistryKey::Root(name.hive);
        RegistryKey key;
        SystemError status = root.Open(name.path, kKeyRead | kKeySetValue, key);
        // A read-only handle is enough for the checks below, and a key's deletion goes through
        // root, not through this handle.
        if (status == kErrorAccessDenied) status = root.Open(name.path, kKeyRead, key);  // to tell what is missing
        if (status != kErrorSuccess) return FailStatus(status);
        if (options.value) {
            // A damaged value can be deleted like any other.
            if (const SystemError read = key.QueryValue(*options.value, nullptr, nullptr, nullptr);
                read != kErrorSuccess && read != kErrorRegistryCorrupt) {
                return FailStatus(read);
            }
            if (!options.force) {
                return Fail("ERROR: Deleting the registry value " + DisplayName(*options.value) +
                            " needs /f (vdm-reg does not ask).\n");
            }
            status = key.DeleteValue(*options.value);
        } else if (options.allValues) {
            if (!options.force) {
                return Fail("ERROR: Deleting all values under the registry key " + name.display +
                            " needs /f (vdm-reg does not ask).\n");
            }
            // A name that has vanished since the listing counts as deleted. Any other failure
            // stops the loop with its status kept, and the values removed before it stay removed.
            for (const std::string& valueName : ValueNames(key)) {
                status = key.DeleteValue(valueName);
                if (status != kErrorSuccess && status != kErrorFileNotFound) break;
                // Clears a not-found left by the last name, which would otherwise become the
                // result of the whole command.
                status = kErrorSuccess;
            }
        } else {
            // A hive root can have its values deleted but not itself; without this test DeleteTree
            // would be called with an empty path.
            if (name.path.empty()) {
                return Fail("ERROR: Invalid key name.\nType \"vdm-reg delete /?\" for usage.\n");
            }
            if (!options.force) {
                return Fail("ERROR: Deleting the registry key " + name.display + " needs /f (vdm-reg does not ask).\n");
            }
            key.Close().ignore();  // opened only to check that the key exists
            status = root.DeleteTree(name.path);
        }
        if (status != kErrorSuccess) return FailStatus(status);
        out_ << kSuccess;
        return 0;
    }

    std::ostream& out_;
    std::ostream& err_;
    int unreadable_ = 0;  // values a query listed but could not read
};

}  // namespace

// A new Tool for each call starts the unreadable count at zero, so one command's failures cannot
// change the next one's exit code.
int RunRegTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    return Tool(out, err).Run(arguments);
}

}  // namespace vdm::reg
