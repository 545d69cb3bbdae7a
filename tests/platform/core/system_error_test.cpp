// The system's texts for its status codes, and the status and result types the platform calls
// report them in.
#include "platform/core/system_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace vdm::platform {
namespace {

// The size test wants at least one character before the line end, so a bare "\r\n" of size 2 does
// not pass for a text.
bool EndsWithLineEnd(const std::string& text) { return text.size() > 2 && text.ends_with("\r\n"); }

// The success text carries no "\r\n", unlike the failure texts below, so EndsWithLineEnd would be
// false for it.
TEST(SystemErrorTextTest, SuccessIsNoError) { EXPECT_EQ(SystemErrorText(kErrorSuccess), "No error"); }

TEST(SystemErrorTextTest, CodesTheSystemMeetsHaveTexts) {
    // Only the form of these texts is checked, which lets the test run on both targets; the exact
    // wording is compared further down, in a block left out on Windows.
    const std::int32_t codes[] = {kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidHandle,
                                  kErrorNotEnoughMemory, kErrorInvalidParameter, kErrorMoreData,
                                  kErrorNoMoreItems, kErrorBadKey, kErrorCantOpen, kErrorCantRead,
                                  kErrorCantWrite, kErrorKeyDeleted, kErrorUnsupportedType,
                                  kErrorServiceDoesNotExist, kErrorFailedServiceControllerConnect};
    for (const std::int32_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = SystemErrorText(code);
        EXPECT_TRUE(EndsWithLineEnd(text)) << text;
        // The fallback for an unknown code ends in "\r\n" as well, so the line-end check alone
        // would let a code without a text through. The prefix tells the two apart.
        EXPECT_FALSE(text.starts_with("Unknown error")) << text;
    }
}

#ifndef _WIN32
// The English texts Windows gives (Wine's own table words them differently).
TEST(SystemErrorTextTest, TextsAreWindowsOwn) {
    const struct {
        std::int32_t code;
        std::string text;
    } cases[] = {
        {kErrorFileNotFound, "The system cannot find the file specified.\r\n"},
        {kErrorAccessDenied, "Access is denied.\r\n"},
        {kErrorInvalidParameter, "The parameter is incorrect.\r\n"},
        {kErrorMoreData, "More data is available.\r\n"},
        {kErrorWaitTimeout, "The wait operation timed out.\r\n"},
        {kErrorNoMoreItems, "No more data is available.\r\n"},
        {kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
        {kErrorUnsupportedType, "Data of this type is not supported.\r\n"},
        {kErrorDatatypeMismatch, "The data supplied is of wrong type.\r\n"},
        {kErrorSharingViolation, "The process cannot access the file because it is being used by another process.\r\n"},
        {kErrorDevNotExist, "The specified network resource or device is no longer available.\r\n"},
        {kErrorBusy, "The requested resource is in use.\r\n"},
        {kErrorIoIncomplete, "Overlapped I/O event is not in a signaled state.\r\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.code);
        EXPECT_EQ(SystemErrorText(testCase.code), testCase.text);
    }
}
#endif

TEST(SystemErrorTextTest, UnknownCodesSayWhichCode) {
    // The code appears as signed decimal and again as an unsigned 32-bit hex number without
    // leading zeros: 12345 gives 0x3039, and -1, with all bits set, gives 0xFFFFFFFF.
    EXPECT_EQ(SystemErrorText(12345), "Unknown error 12345 (0x3039).\r\n");
    EXPECT_EQ(SystemErrorText(-1), "Unknown error -1 (0xFFFFFFFF).\r\n");
}

// A status converts from a code and never back: comparisons with the codes have one meaning, and
// a flag cannot pass for a status.
static_assert(std::is_convertible_v<std::int32_t, SystemError>);
static_assert(!std::is_convertible_v<SystemError, std::int32_t>);
// A bool converts to std::int32_t by itself, so a constructor taking the code would accept true as
// code 1 unless bool is ruled out separately.
static_assert(!std::is_constructible_v<SystemError, bool>);
// Equal size leaves no room for anything beside the code, and trivial copying means a status owns
// nothing and can be passed by value like the number.
static_assert(std::is_trivially_copyable_v<SystemError> && sizeof(SystemError) == sizeof(std::int32_t));

TEST(SystemErrorTest, TellsSuccessFromFailureAndKeepsTheCode) {
    const struct {
        // The first two rows show that a default-made status and one made from kErrorSuccess are
        // the same success.
        SystemError status;
        std::int32_t code;
        bool ok;
    } cases[] = {
        {SystemError(), kErrorSuccess, true},
        {kErrorSuccess, kErrorSuccess, true},
        {kErrorAccessDenied, kErrorAccessDenied, false},
        // The setup calls' codes have the top bit set: negative as 32-bit numbers, failures all the same.
        {static_cast<std::int32_t>(0xE000020B), static_cast<std::int32_t>(0xE000020B), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.code);
        EXPECT_EQ(testCase.status.code(), testCase.code);
        EXPECT_EQ(testCase.status.ok(), testCase.ok);
        EXPECT_EQ(testCase.status.failed(), !testCase.ok);
        // Both operand orders are tried, since callers may write the code on either side of the
        // comparison.
        EXPECT_TRUE(testCase.status == testCase.code && testCase.code == testCase.status);
        // kErrorMoreData works here because no row uses it; a row with that code would make this
        // check fail.
        EXPECT_TRUE(testCase.status != kErrorMoreData && kErrorMoreData != testCase.status);
        EXPECT_EQ(testCase.status.text(), SystemErrorText(testCase.code));
    }
}

// The value is a move-only type, so this compiles only while a result can take and hand over its
// value without copying it.
SystemResult<std::unique_ptr<int>> MakeNumber(std::int32_t failure) {
    // The unexpected value holds a plain std::int32_t here and becomes a SystemError through the
    // implicit conversion asserted above.
    if (failure != kErrorSuccess) return std::unexpected(failure);
    return std::make_unique<int>(42);
}

TEST(SystemResultTest, HoldsTheValueOrTheStatusOfTheFailure) {
    const SystemResult<std::unique_ptr<int>> made = MakeNumber(kErrorSuccess);
    ASSERT_TRUE(made.has_value());
    // The first dereference reaches the pointer in the result, the second the number it owns.
    EXPECT_EQ(**made, 42);

    const SystemResult<std::unique_ptr<int>> refused = MakeNumber(kErrorNotEnoughMemory);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kErrorNotEnoughMemory);
    EXPECT_EQ(refused.error().text(), SystemErrorText(kErrorNotEnoughMemory));

    // A default-made SystemResult<void> is a success. Assigning an unexpected code turns the same
    // object into a failure, so a function can start with success and overwrite it.
    SystemResult<void> done;
    EXPECT_TRUE(done.has_value());
    done = std::unexpected(kErrorBusy);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), kErrorBusy);
}

}  // namespace
}  // namespace vdm::platform
