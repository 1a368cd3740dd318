// LIBVEYRANT on Windows: security attributes for the current user alone,
// and sleep.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "unique_handle.h"
#include "veyrant.h"

namespace {

// The user SID of the process token.
std::vector<BYTE> token_user() {
    HANDLE opened = nullptr;
    std::vector<BYTE> buf;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return buf;
    const platform::unique_handle token(opened);
    DWORD need = 0;
    // The first call passes no buffer and serves only to set need to the byte count; it is
    // expected to fail, so its result is not checked.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
    buf.resize(need);
    // A failed second call clears the buffer, so an empty vector is the only failure sign a caller
    // sees; the DACL test asserts it is not empty before reading it.
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), need, &need)) buf.clear();
    return buf;
}

TEST(OwnerAttributesWin32, DaclHasOneEntryGrantingTheMaskToTheCurrentUser) {
    // An inherit argument of 1 must come back as bInheritHandle TRUE, which the test checks below.
    auto *sa = static_cast<SECURITY_ATTRIBUTES *>(nt_owner_security_attributes(0x1F01FF, 1));
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(sa->bInheritHandle, TRUE);
    ASSERT_NE(sa->lpSecurityDescriptor, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(sa->lpSecurityDescriptor));

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL would grant everyone everything";
    // Exactly one entry, so no trustee other than the token's user is granted anything.
    ASSERT_EQ(dacl->AceCount, 1);

    void *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, 0x1F01FFu);
    std::vector<BYTE> user = token_user();
    ASSERT_FALSE(user.empty());
    // SidStart is where the SID stored inside the ACE begins, so its address serves as a PSID. The
    // TOKEN_USER's Sid points into user's own buffer, so user must stay alive until this
    // comparison ends.
    EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid));
}

TEST(OwnerAttributesWin32, InheritSelectsBInheritHandle) {
    // An inherit argument of 0 must turn into bInheritHandle FALSE.
    auto *sa = static_cast<SECURITY_ATTRIBUTES *>(nt_owner_security_attributes(GENERIC_READ, 0));
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->bInheritHandle, FALSE);
}

TEST(OwnerAttributesWin32, AreAcceptedWhenCreatingAnObject) {
    auto *sa = static_cast<SECURITY_ATTRIBUTES *>(nt_owner_security_attributes(0x1F01FF, 1));
    ASSERT_NE(sa, nullptr);
    // Creating two kinds of kernel object with sa shows the system accepts the descriptor as it is
    // built; unique_handle closes both when the test ends.
    const platform::unique_handle event(CreateEventA(sa, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event) << GetLastError();
    const platform::unique_handle pipe(
        CreateNamedPipeA("\\\\.\\pipe\\kestrin_veyrant_test_pipe", PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 255, 4096, 4096, 5000, sa));
    ASSERT_TRUE(pipe) << GetLastError();
}

TEST(OwnerAttributesWin32, EachThreadHasItsOwnResult) {
    void *mine = nt_owner_security_attributes(0x1F01FF, 1);
    void *theirs = nullptr;
    std::thread other([&] { theirs = nt_owner_security_attributes(0x1F01FF, 1); });
    other.join();
    // Different pointers show that each thread writes its own storage. After the other thread has
    // ended, this thread's descriptor must still be valid.
    EXPECT_NE(mine, theirs);
    auto *sa = static_cast<SECURITY_ATTRIBUTES *>(mine);
    EXPECT_TRUE(IsValidSecurityDescriptor(sa->lpSecurityDescriptor))
        << "another thread's call and end leave this result alone";
}

TEST(SleepWin32, IsExportedAndReturnsZero) {
    // GetModuleHandleA returns only a module already loaded in this process, so this also requires
    // the test program to have loaded the library.
    HMODULE lib = GetModuleHandleA("LIBVEYRANT.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(GetProcAddress(lib, "sleep"), nullptr);
    EXPECT_EQ(sleep(0), 0u);
}

}  // namespace
