// tessaline-msi.dll: the machine-wide package's custom actions. CheckPresets, run
// before anything is installed: SERVER, STREAM, PUBLISH_USER, PUBLISH_PASSWORD and
// SOUND as given to msiexec; a bad one stops the install with the reason in Chinese (a
// message box, or the log when silent). Windows Installer keeps no difference
// between a property left out and one given empty: both are unset here.
// StorePassword and ForgetPassword, deferred and run as the system: the
// publishing password encrypted for the machine (DPAPI's machine scope) into
// HKLM\SOFTWARE\Tessaline, where every user's program reads it, and taken away
// again when the package is removed (not when an upgrade replaces it).
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/presets.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/wide.h"

namespace {

using platform::win32::narrow;
using platform::win32::widen;

std::optional<std::wstring> property(MSIHANDLE install, const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(value.size());
        UINT status = MsiGetPropertyW(install, name, value.data(), &size);
        if (status == ERROR_MORE_DATA) {
            value.resize(size + 1);
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        value.resize(size);
        if (value.empty()) return std::nullopt;
        return value;
    }
}

UINT check(MSIHANDLE install) {
    auto text = [install](const wchar_t* name) -> std::optional<std::string> {
        auto value = property(install, name);
        if (!value) return std::nullopt;
        return narrow(*value);
    };
    auto refusal = preset_refusal(text(L"SERVER"), text(L"STREAM"), text(L"PUBLISH_USER"),
                                  text(L"PUBLISH_PASSWORD"), text(L"SOUND"));
    if (!refusal) return ERROR_SUCCESS;

    // Windows Installer reads brackets and braces in a message as references to
    // properties and drops them (Wine does so even in a record's fields): they
    // are shown as their full-width forms, "［fe80::1%3］".
    std::wstring reason = widen(*refusal);
    for (wchar_t& c : reason) {
        if (c == L'[' || c == L']' || c == L'{' || c == L'}') c = static_cast<wchar_t>(c + 0xFEE0);
    }
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, reason.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record);
    return ERROR_INSTALL_FAILURE;
}

constexpr wchar_t machine_key[] = L"SOFTWARE\\Tessaline";

// "#x" and hex digits, as Windows Installer reads a REG_BINARY value: its bytes.
std::optional<std::string> from_hex(std::wstring_view text) {
    if (!text.starts_with(L"#x") || text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 2; i < text.size(); i += 2) {
        auto digit = [](wchar_t c) -> int {
            if (c >= L'0' && c <= L'9') return c - L'0';
            if (c >= L'A' && c <= L'F') return c - L'A' + 10;
            if (c >= L'a' && c <= L'f') return c - L'a' + 10;
            return -1;
        };
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Handed to the deferred action as its CustomActionData (hidden from the log,
// as the properties are): "password:" and a new one, stored encrypted for the
// machine, or "blob:" and the one installed before, stored again as it was.
UINT store_password(MSIHANDLE install) {
    auto data = property(install, L"CustomActionData");
    if (!data) return ERROR_SUCCESS;
    std::wstring_view given = *data;
    std::optional<std::string> blob;
    if (given.starts_with(L"password:"))
        blob = platform::win32::protect(narrow(given.substr(9)),
                                        platform::win32::ProtectScope::machine);
    else if (given.starts_with(L"blob:"))
        blob = from_hex(given.substr(5));
    if (!blob) return ERROR_INSTALL_FAILURE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, machine_key, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    LSTATUS status = RegSetValueExW(key, L"publish_password", 0, REG_BINARY,
                                    reinterpret_cast<const BYTE*>(blob->data()),
                                    static_cast<DWORD>(blob->size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT forget_password() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, machine_key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return ERROR_SUCCESS;
    RegDeleteValueW(key, L"publish_password");
    RegCloseKey(key);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall StorePassword(MSIHANDLE install) {
    try {
        return store_password(install);
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

extern "C" __declspec(dllexport) UINT __stdcall ForgetPassword(MSIHANDLE) {
    return forget_password();
}

extern "C" __declspec(dllexport) UINT __stdcall CheckPresets(MSIHANDLE install) {
    // Nothing may leave a custom action by an exception.
    try {
        return check(install);
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}
