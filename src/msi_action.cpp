// tessaline-msi.dll: the machine-wide package's check of its room presets, a
// custom action run before anything is installed. SERVER and STREAM as given to
// msiexec; a bad one stops the install with the reason in Chinese (a message box,
// or the log when silent). Windows Installer keeps no difference between a
// property left out and one given empty: both are unset here.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>

#include <optional>
#include <string>

#include "core/presets.h"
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
    auto server = property(install, L"SERVER");
    auto stream = property(install, L"STREAM");
    std::optional<std::string> server_text, stream_text;
    if (server) server_text = narrow(*server);
    if (stream) stream_text = narrow(*stream);
    auto refusal = preset_refusal(server_text, stream_text);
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

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CheckPresets(MSIHANDLE install) {
    // Nothing may leave a custom action by an exception.
    try {
        return check(install);
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}
