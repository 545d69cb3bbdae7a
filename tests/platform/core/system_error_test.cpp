// The system's texts for its status codes.
#include "platform/core/system_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vdm::platform {
namespace {

bool EndsWithLineEnd(const std::string& text) { return text.size() > 2 && text.ends_with("\r\n"); }

TEST(SystemErrorTextTest, SuccessIsNoError) { EXPECT_EQ(SystemErrorText(kErrorSuccess), "No error"); }

TEST(SystemErrorTextTest, CodesTheSystemMeetsHaveTexts) {
    const std::int32_t codes[] = {kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidHandle,
                                  kErrorNotEnoughMemory, kErrorInvalidParameter, kErrorMoreData,
                                  kErrorNoMoreItems, kErrorBadKey, kErrorCantOpen, kErrorCantRead,
                                  kErrorCantWrite, kErrorKeyDeleted, kErrorUnsupportedType,
                                  kErrorServiceDoesNotExist, kErrorFailedServiceControllerConnect};
    for (const std::int32_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = SystemErrorText(code);
        EXPECT_TRUE(EndsWithLineEnd(text)) << text;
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
    EXPECT_EQ(SystemErrorText(12345), "Unknown error 12345 (0x3039).\r\n");
    EXPECT_EQ(SystemErrorText(-1), "Unknown error -1 (0xFFFFFFFF).\r\n");
}

}  // namespace
}  // namespace vdm::platform
