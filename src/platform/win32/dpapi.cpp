/*
 * Encrypts and decrypts small secrets with Windows' DPAPI, whose functions are looked up in
 * crypt32.dll when first needed. Both directions wrap their input and a fixed entropy as blobs,
 * make the call, then move the result out of the system's buffer. A failure at any step gives
 * nullopt, without the reason.
 */
#include "platform/win32/dpapi.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

namespace platform::win32 {

namespace {

using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                              DWORD, DATA_BLOB*);
using Unprotect = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                                DWORD, DATA_BLOB*);

// Ours alone: another program's blob does not decrypt as one of these.
constexpr char entropy_text[] = "Tessaline publishing password";

// Through void (*)(), which any function pointer converts from and to.
template <class Function>
Function crypt32(const char* name) {
    // Loaded once per function type and never freed, so the pointers stay valid.
    static HMODULE module = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Borrows the bytes: the view must outlive the call.
DATA_BLOB blob_of(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the result, then wipes and frees the buffer DPAPI allocated; `out` must not be used
// afterwards.
std::string taken(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

}  // namespace

std::optional<std::string> protect(std::string_view secret, ProtectScope scope) {
    auto call = crypt32<Protect>("CryptProtectData");
    if (!call) return std::nullopt;
    DATA_BLOB in = blob_of(secret);
    // 29 bytes, without the closing zero. Changing them makes blobs already stored undecryptable.
    DATA_BLOB entropy = blob_of(entropy_text);
    DATA_BLOB out{};
    DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
    // Lets any account on this computer decrypt the blob, not just the current user.
    if (scope == ProtectScope::machine) flags |= CRYPTPROTECT_LOCAL_MACHINE;
    if (!call(&in, L"Tessaline", &entropy, nullptr, nullptr, flags, &out)) return std::nullopt;
    return taken(out);
}

// Needs no scope: the blob itself carries it.
std::optional<std::string> unprotect(std::string_view blob) {
    auto call = crypt32<Unprotect>("CryptUnprotectData");
    if (!call || blob.empty()) return std::nullopt;
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB entropy = blob_of(entropy_text);
    DATA_BLOB out{};
    if (!call(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return taken(out);
}

}  // namespace platform::win32
