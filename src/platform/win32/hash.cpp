// Hashes from CryptoAPI, loaded from the system folder when first asked, so that
// nothing new is imported.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include "platform/platform.h"

namespace platform {

namespace {

using Acquire = BOOL(WINAPI*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD);
using Release = BOOL(WINAPI*)(HCRYPTPROV, DWORD);
using Create = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
using HashData = BOOL(WINAPI*)(HCRYPTHASH, const BYTE*, DWORD, DWORD);
using GetParam = BOOL(WINAPI*)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
using Destroy = BOOL(WINAPI*)(HCRYPTHASH);

// Through void (*)(), which any function pointer converts from and to.
template <class Function>
Function advapi32(const char* name) {
    // Each `Function` type gets its own static, so the six lookups in `md5` load the module once
    // apiece. It is never freed, which keeps the returned pointers valid, and a failed load stays
    // null until the process ends.
    static HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> md5(std::string_view bytes) {
    auto acquire = advapi32<Acquire>("CryptAcquireContextW");
    auto release = advapi32<Release>("CryptReleaseContext");
    auto create = advapi32<Create>("CryptCreateHash");
    auto hash_data = advapi32<HashData>("CryptHashData");
    auto get_param = advapi32<GetParam>("CryptGetHashParam");
    auto destroy = advapi32<Destroy>("CryptDestroyHash");
    // All six are checked before anything is opened, so a provider is never acquired that could
    // not be released.
    if (!acquire || !release || !create || !hash_data || !get_param || !destroy)
        return std::nullopt;
    HCRYPTPROV provider = 0;
    // Hashing needs no stored keys, so CRYPT_VERIFYCONTEXT avoids a named key container, and
    // CRYPT_SILENT keeps any dialog away.
    if (!acquire(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return std::nullopt;
    std::optional<std::array<std::uint8_t, 16>> result;
    HCRYPTHASH hash = 0;
    if (create(provider, CALG_MD5, 0, 0, &hash)) {
        std::array<std::uint8_t, 16> digest{};
        // Goes in as the buffer's capacity, 16, and comes back as the bytes written; any other
        // count leaves `result` empty.
        DWORD length = digest.size();
        if (hash_data(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                      static_cast<DWORD>(bytes.size()), 0) &&
            get_param(hash, HP_HASHVAL, digest.data(), &length, 0) && length == digest.size())
            result = digest;
        // The hash belongs to the provider, so it goes first; a failed hashing step still reaches
        // both clean-ups.
        destroy(hash);
    }
    release(provider, 0);
    return result;
}

}  // namespace platform
