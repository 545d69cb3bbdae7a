// Access for the session's user on a fresh folder, read back from the folder's access list.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "tests/support/running_under_wine.h"
#include "tests/support/temporary_folder.h"
#include "vdm/windowstools/system_helpers.h"

namespace vdm::windowstools {
namespace {

// The process's own user: the session's user when a test runs.
std::vector<BYTE> ProcessUserSid() {
    // An empty result means that the token could not be opened or read; the caller asserts against
    // it before comparing.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD bytes = 0;
    // The first call has no buffer and serves to store the needed size in `bytes`; the second
    // fills a buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    std::vector<BYTE> buffer(bytes);
    std::vector<BYTE> sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes)) {
        // The SID lies inside `buffer`, so its bytes are copied out to outlive this function.
        const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<const BYTE*>(user), static_cast<const BYTE*>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

// Grants access on a fresh folder, then walks the folder's access list and counts the entries set
// on the folder itself and those among them that allow the process's user.
TEST(FolderAccess, TheSessionsUserIsTheOneExplicitEntryInheritedByTheContents) {
    const test::TemporaryFolder parent;
    const std::filesystem::path folder = parent.Folder("browser-data");
    const auto granted = Add_DACL_CurrentUser(folder, kGenericRead | kGenericWrite);
    ASSERT_TRUE(granted) << granted.error();
    std::vector<BYTE> user = ProcessUserSid();
    ASSERT_FALSE(user.empty());

    // `list` points into the memory of `descriptor`, so the descriptor is freed only after the
    // loop has finished with the entries.
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &list, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(list, nullptr);
    int explicitEntries = 0;
    int userEntries = 0;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(list, i, &entry));
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries passed down from the parent folder say nothing about the grant under test.
        if ((header->AceFlags & INHERITED_ACE) != 0) continue;
        ++explicitEntries;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // A SID has variable length and begins in place at SidStart, so the address of that field
        // serves as the pointer to the whole SID.
        if (!EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data())) continue;
        ++userEntries;
        // Stored as the generic rights or as what they mean for files.
        const DWORD readWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        EXPECT_TRUE((allowed->Mask & (GENERIC_READ | GENERIC_WRITE)) == (GENERIC_READ | GENERIC_WRITE) ||
                    (allowed->Mask & readWrite) == readWrite)
            << std::hex << allowed->Mask;
        // Both flags are needed for the contents to inherit the entry: one covers files, the other
        // subfolders.
        EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
    // Exactly one entry: zero would mean that the grant is missing, two that it was added twice.
    EXPECT_EQ(userEntries, 1);
    // Wine writes the entries the folder inherits as explicit ones of its own.
    if (!test::RunningUnderWine()) {
        EXPECT_EQ(explicitEntries, 1);
    }
    LocalFree(descriptor);
}

// The helper must report the missing folder through its result.
TEST(FolderAccess, APathThatIsNotThereIsAnError) {
    const test::TemporaryFolder parent;
    EXPECT_FALSE(Add_DACL_CurrentUser(parent.Path() / "missing", kGenericRead | kGenericWrite));
}

}  // namespace
}  // namespace vdm::windowstools
