// Shared by the manager's log tests: a fixture that starts and ends every test without a logger,
// what standard error received while a piece of code ran, and a record with a chosen time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/stderr_to_file.h"
#include "tests/support/temporary_folder.h"
#include "tools/plog/core/logger.h"
#include "tools/plog/core/record.h"

namespace vdm::plog::test {

class PlogTest : public ::testing::Test {
protected:
    void SetUp() override { log::ResetLoggersForTesting(); }
    void TearDown() override { log::ResetLoggersForTesting(); }

    // Runs `body` with standard error in a file; returns what the file received ("\n" line ends).
    // The manager's console appender, probed the first time under such a redirection, sees a file
    // for the rest of the test program.
    template <typename Body>
    std::string StderrOf(Body&& body) {
        const std::filesystem::path file = folder_.Path() / "stderr.txt";
        {
            vdm::test::StderrToFile redirect(file);
            std::forward<Body>(body)();
        }
        return vdm::test::NormalizeNewlines(vdm::test::FileText(file));
    }

private:
    vdm::test::TemporaryFolder folder_{"vdm-plog-test"};
};

// A record that reports a chosen time instead of the moment it was made.
class TimedRecord final : public log::Record {
public:
    TimedRecord(log::Clock::time_point time, int severity, std::string_view message)
        : Record(severity, "TimedRecord", 1, nullptr, message), time_(time) {}
    log::Clock::time_point Time() const noexcept override { return time_; }

private:
    log::Clock::time_point time_;
};

// The instant local time shows as the given fields (mktime, independent of the formatter).
inline log::Clock::time_point LocalInstant(int year, int month, int day, int hour, int minute, int second,
                                           std::chrono::milliseconds millis = {}) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return log::Clock::from_time_t(std::mktime(&fields)) + millis;
}

// The line without its time stamp ("2025-03-07 09:05:02.041 " is 24 bytes).
inline std::string WithoutTime(std::string_view line) {
    return std::string(line.size() > 24 ? line.substr(24) : line);
}

}  // namespace vdm::plog::test
