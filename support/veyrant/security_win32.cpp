// Security attributes on Windows whose DACL grants an access mask to the
// current user alone.
#include <windows.h>

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "unique_handle.h"
#include "veyrant.h"

namespace {

// Everything that one result points into: the token's user record (which
// holds the SID), the ACL, the descriptor and the attributes themselves.
// It stays at one address, so the pointers between its parts stay valid.
struct OwnerAttributes {
    std::vector<BYTE> token_user;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

// Reads the user record of the process token into out; false on failure.
bool read_token_user(std::vector<BYTE> &out) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
    const platform::unique_handle token(opened);
    DWORD need = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
    if (need == 0) return false;
    out.assign(need, 0);
    return GetTokenInformation(token.get(), TokenUser, out.data(), need, &need) != 0;
}

// Copies the user record of the process token into out; false on failure.
// A process's token user never changes while it runs, so the record is
// read from the token once and kept: a service asks for attributes for
// every pipe instance it creates, and each read is several round trips to
// the system. A failed read is not kept, so a later call tries again.
bool process_token_user(std::vector<BYTE> &out) {
    static std::mutex lock;
    static std::vector<BYTE> kept;
    const std::lock_guard<std::mutex> guard(lock);
    if (kept.empty()) {
        std::vector<BYTE> read;
        if (!read_token_user(read)) return false;
        kept.swap(read);
    }
    out = kept;
    return true;
}

// Builds attributes whose DACL holds one entry that grants mask to the
// current user; null on failure.
std::unique_ptr<OwnerAttributes> build(DWORD mask, BOOL inherit) {
    auto result = std::make_unique<OwnerAttributes>();
    if (!process_token_user(result->token_user)) return nullptr;
    PSID sid = reinterpret_cast<TOKEN_USER *>(result->token_user.data())->User.Sid;
    if (!IsValidSid(sid)) return nullptr;

    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    acl_size = (acl_size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
    result->acl.assign(acl_size, 0);
    PACL acl = reinterpret_cast<PACL>(result->acl.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return nullptr;
    if (!AddAccessAllowedAce(acl, ACL_REVISION, mask, sid)) return nullptr;

    if (!InitializeSecurityDescriptor(&result->descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        return nullptr;
    }
    if (!SetSecurityDescriptorDacl(&result->descriptor, TRUE, acl, FALSE)) return nullptr;

    result->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    result->attributes.lpSecurityDescriptor = &result->descriptor;
    result->attributes.bInheritHandle = inherit;
    return result;
}

}  // namespace

namespace {

// Frees a thread's last result when the thread ends.
void WINAPI free_owner_attributes(void *data) { delete static_cast<OwnerAttributes *>(data); }

// The slot that holds each thread's last result. A fiber-local slot with a
// clean-up callback rather than a C++ thread_local: the compiler's
// thread_local destructors in a DLL run late in thread and process exit,
// where a program with many threads that called here could hang on exit.
// The slot is given back when the library is unloaded, which also frees
// every thread's result: a callback left behind in an unloaded library
// would be called, and crash, when a thread of the program ends.
struct ResultSlot {
    DWORD index = FlsAlloc(free_owner_attributes);
    ~ResultSlot() {
        if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
    }
};

DWORD result_slot() {
    static ResultSlot slot;
    return slot.index;
}

}  // namespace

extern "C" void *nt_owner_security_attributes(uint32_t access_mask, int inherit) {
    // The last result of each thread, released by the thread's next call
    // or when the thread ends.
    const DWORD slot = result_slot();
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    std::unique_ptr<OwnerAttributes> previous(static_cast<OwnerAttributes *>(FlsGetValue(slot)));
    FlsSetValue(slot, nullptr);
    std::unique_ptr<OwnerAttributes> result;
    try {
        result = build(access_mask, inherit ? TRUE : FALSE);
    } catch (const std::bad_alloc &) {
        result.reset();
    }
    if (!result || !FlsSetValue(slot, result.get())) return nullptr;
    return &result.release()->attributes;
}
