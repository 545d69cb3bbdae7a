/*
 * Gives the English text of a Windows status code on targets that have no FormatMessageW to ask. A
 * code passes three steps in order: success has a fixed answer, a known code is looked up in a
 * constant table, and the rest get a text built from the number. The table has a row for each code
 * the header declares except success, so a constant added there needs a row here, or its text
 * becomes the unknown one. The only shared data is constant, so calls from several threads need no
 * lock.
 */
#include "platform/core/system_error.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string_view>
#include <utility>

namespace vdm::platform {

namespace {

// The texts Windows gives in English for the codes the system meets, as FormatMessageW returns
// them (line end included).
constexpr std::pair<std::int32_t, std::string_view> kTexts[] = {
    {kErrorInvalidFunction, "Incorrect function.\r\n"},
    {kErrorFileNotFound, "The system cannot find the file specified.\r\n"},
    {kErrorPathNotFound, "The system cannot find the path specified.\r\n"},
    {kErrorTooManyOpenFiles, "The system cannot open the file.\r\n"},
    {kErrorAccessDenied, "Access is denied.\r\n"},
    {kErrorInvalidHandle, "The handle is invalid.\r\n"},
    {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command.\r\n"},
    {kErrorInvalidData, "The data is invalid.\r\n"},
    {kErrorOutOfMemory, "Not enough memory resources are available to complete this operation.\r\n"},
    {kErrorGenFailure, "A device attached to the system is not functioning.\r\n"},
    {kErrorSharingViolation, "The process cannot access the file because it is being used by another process.\r\n"},
    {kErrorDevNotExist, "The specified network resource or device is no longer available.\r\n"},
    {kErrorNotSupported, "The request is not supported.\r\n"},
    {kErrorFileExists, "The file exists.\r\n"},
    {kErrorInvalidParameter, "The parameter is incorrect.\r\n"},
    {kErrorBrokenPipe, "The pipe has been ended.\r\n"},
    {kErrorDiskFull, "There is not enough space on the disk.\r\n"},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small.\r\n"},
    {kErrorModNotFound, "The specified module could not be found.\r\n"},
    {kErrorProcNotFound, "The specified procedure could not be found.\r\n"},
    {kErrorDirNotEmpty, "The directory is not empty.\r\n"},
    {kErrorBusy, "The requested resource is in use.\r\n"},
    {kErrorBadPathname, "The specified path is invalid.\r\n"},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists.\r\n"},
    {kErrorFilenameExcedRange, "The filename or extension is too long.\r\n"},
    {kErrorMoreData, "More data is available.\r\n"},
    {kErrorWaitTimeout, "The wait operation timed out.\r\n"},
    {kErrorNoMoreItems, "No more data is available.\r\n"},
    {kErrorElevationRequired, "The requested operation requires elevation.\r\n"},
    {kErrorOperationAborted,
     "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {kErrorIoIncomplete, "Overlapped I/O event is not in a signaled state.\r\n"},
    {kErrorIoPending, "Overlapped I/O operation is in progress.\r\n"},
    {kErrorNoAccess, "Invalid access to memory location.\r\n"},
    {kErrorBadDb, "The configuration registry database is corrupt.\r\n"},
    {kErrorBadKey, "The configuration registry key is invalid.\r\n"},
    {kErrorCantOpen, "The configuration registry key could not be opened.\r\n"},
    {kErrorCantRead, "The configuration registry key could not be read.\r\n"},
    {kErrorCantWrite, "The configuration registry key could not be written.\r\n"},
    {kErrorRegistryCorrupt,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or "
     "the system's memory image of the file is corrupted, or the file could not be recovered because the "
     "alternate copy or log was absent or corrupted.\r\n"},
    {kErrorRegistryIoFailed,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
     "write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {kErrorServiceRequestTimeout,
     "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {kErrorServiceAlreadyRunning, "An instance of the service is already running.\r\n"},
    {kErrorServiceDisabled,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it.\r\n"},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service.\r\n"},
    {kErrorServiceCannotAcceptControl, "The service cannot accept control messages at this time.\r\n"},
    {kErrorServiceNotActive, "The service has not been started.\r\n"},
    {kErrorFailedServiceControllerConnect, "The service process could not connect to the service controller.\r\n"},
    {kErrorServiceSpecificError, "The service has returned a service-specific error code.\r\n"},
    {kErrorProcessAborted, "The process terminated unexpectedly.\r\n"},
    {kErrorServiceMarkedForDelete, "The specified service has been marked for deletion.\r\n"},
    {kErrorServiceExists, "The specified service already exists.\r\n"},
    {kErrorNotFound, "Element not found.\r\n"},
    {kErrorCancelled, "The operation was canceled by the user.\r\n"},
    {kErrorPrivilegeNotHeld, "A required privilege is not held by the client.\r\n"},
    {kErrorTimeout, "This operation returned because the timeout period expired.\r\n"},
    {kErrorDatatypeMismatch, "The data supplied is of wrong type.\r\n"},
    {kErrorUnsupportedType, "Data of this type is not supported.\r\n"},
    {kErrorSuccessRebootRequired,
     "The requested operation is successful. Changes will not be effective until the system is rebooted.\r\n"},
};

// Shows the code in decimal and in hexadecimal: 5000 gives "Unknown error 5000 (0x1388)." and -1
// gives "Unknown error -1 (0xFFFFFFFF).", each with the line end that the table's texts carry too.
std::string UnknownSystemErrorText(std::int32_t code) {
    // The longest result, for -2147483648, takes 41 characters and the terminating null, so 64
    // leaves room. A longer wording has to be checked against this size, since snprintf cuts off
    // what does not fit.
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error %d (0x%X).\r\n", code, static_cast<unsigned>(code));
    return text;
}

}  // namespace

// Expects a code in Windows numbering. A raw errno would find the wrong row: EACCES is 13 on
// Linux, which is kErrorInvalidData here and reads "The data is invalid."
std::string SystemErrorText(std::int32_t code) {
    // Success has no row in the table, so without this line it would come out as "Unknown error 0
    // (0x0)." It is also the one text here without a line end.
    if (code == kErrorSuccess) return "No error";
    // A linear search, because the rows are not sorted by number: 55 stands before 50, 170 before
    // 161, and 740 between 259 and 995. A binary search would miss some of them. The first match
    // wins, so a second row for the same code would have no effect.
    const auto found =
        std::find_if(std::begin(kTexts), std::end(kTexts), [code](const auto& entry) { return entry.first == code; });
    // The row's view is copied into a string of the caller's own; code 5 gives "Access is denied."
    // and its line end.
    if (found != std::end(kTexts)) return std::string(found->second);
    return UnknownSystemErrorText(code);
}

}  // namespace vdm::platform
