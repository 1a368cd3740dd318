// The Windows parts of the pipe tests' helpers: owner-only security
// attributes made with the system's own calls, so the pipe tests need
// nothing but the platform library.
#include <windows.h>

#include <vector>

#include "pipe_test_util.h"
#include "unique_handle.h"

namespace pipe_test {

PipeFolder::PipeFolder() = default;

namespace {

// A DACL with one entry granting the process token's user full access,
// in a descriptor that lives as long as the process.
struct OwnerOnly {
    std::vector<BYTE> user;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool ok = false;

    OwnerOnly() {
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
        platform::unique_handle token(raw);
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        user.resize(size);
        if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto *dacl = reinterpret_cast<PACL>(acl.data());
        ok = InitializeAcl(dacl, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
             AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
             InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
    }
};

}  // namespace

const platform::AccessPolicy &owner_policy() {
    static OwnerOnly *owner_only = new OwnerOnly;
    static const platform::AccessPolicy policy = [] {
        platform::AccessPolicy p;
        p.security_attributes = owner_only->ok ? &owner_only->attributes : nullptr;
        return p;
    }();
    return policy;
}

}  // namespace pipe_test
