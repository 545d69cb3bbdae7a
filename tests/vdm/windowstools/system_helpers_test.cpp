/*
 * Checks the decisions and texts behind the launches without starting a program. It covers which
 * addresses count as web addresses, how the event viewer's filter is written, how restart
 * arguments are joined and split again, and which environment variables the elevated command
 * carries.
 */
#include "vdm/windowstools/system_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/desktop/shell_launch.h"

namespace vdm::windowstools {
namespace {

TEST(SystemHelpers, OnlyWebAddressesGoToTheBrowser) {
    struct Case {
        const char* url;
        bool web;
    };
    // The scheme matches in either case and needs something after the slashes. A space, a line
    // break or the DEL character 0x7F anywhere refuses the address, as does a leading space.
    const Case cases[] = {
        {"http://127.0.0.1:42000/", true},
        {"https://example.org/a?b=c#d", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"http://", false},
        {"https://", false},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"httpx://example.org", false},
        {" http://example.org", false},
        {"http://example.org/a b", false},
        {"http://example.org/\n--version", false},
        {"http://example.org/\x7F", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWebUrl(c.url), c.web) << c.url;
    // OpenUrl is tried with the refused addresses alone, since an accepted one would open a real
    // browser on the machine running the test.
    for (const Case& c : cases) {
        if (!c.web) {
            EXPECT_FALSE(OpenUrl(c.url)) << c.url;
        }
    }
}

// The source name sits in single quotes inside the XPath filter, because the filter as a whole is
// in double quotes.
TEST(SystemHelpers, TheEventViewerShowsTheSourcesEventsOfTheApplicationLog) {
    EXPECT_EQ(platform::EventViewerParameters("QUORVANE.CL.drv"),
              "/c:application /f:\"*[System[Provider[@Name='QUORVANE.CL.drv']]]\"");
}

// The tray flag is appended as " -t" even to an empty string, so the result can begin with a
// space. SplitArguments makes up for that: runs of spaces and tabs separate arguments and yield no
// empty ones.
TEST(SystemHelpers, ARestartWithoutTrayKeepsItsMode) {
    EXPECT_EQ(StartAppArguments("", false), "");
    EXPECT_EQ(StartAppArguments("", true), " -t");
    EXPECT_EQ(StartAppArguments("-v", true), "-v -t");
    EXPECT_EQ(platform::SplitArguments(" -t"), (std::vector<std::string>{"-t"}));
    EXPECT_EQ(platform::SplitArguments("-v  \t-m -t "), (std::vector<std::string>{"-v", "-m", "-t"}));
    EXPECT_TRUE(platform::SplitArguments("  ").empty());
}

// The expected order is the command's own, not the map's: XAUTHORITY comes before
// DBUS_SESSION_BUS_ADDRESS. WAYLAND_DISPLAY is empty and counts as unset, while HOME and
// LD_PRELOAD are set but not passed on.
TEST(SystemHelpers, TheElevatedStartPassesTheSessionsDisplayVariablesThatAreSet) {
    // The transparent std::less<> lets find() take the string_view directly.
    const std::map<std::string, std::string, std::less<>> environment = {
        {"DISPLAY", ":0"},
        {"XAUTHORITY", "/run/user/1000/.mutter-Xwaylandauth.X1"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"WAYLAND_DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"HOME", "/home/someone"},
        {"LD_PRELOAD", "/tmp/evil.so"},
    };
    const auto getEnv = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(platform::ElevatedStartCommand("/opt/vdm/vdm-manager", " -t", getEnv),
              (std::vector<std::string>{"pkexec", "env", "DISPLAY=:0",
                                        "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.X1",
                                        "XDG_RUNTIME_DIR=/run/user/1000",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                                        "/opt/vdm/vdm-manager", "-t"}));
    // With no variable set, env stays in the command and simply runs the program that follows it.
    EXPECT_EQ(platform::ElevatedStartCommand("/opt/vdm/vdm-manager", "", [](std::string_view) {
                  return std::optional<std::string>();
              }),
              (std::vector<std::string>{"pkexec", "env", "/opt/vdm/vdm-manager"}));
}

}  // namespace
}  // namespace vdm::windowstools
