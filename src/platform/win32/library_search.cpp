// Where Windows looks for the libraries the program loads.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

void restrict_library_search() {
    // Looked up, not imported: Windows 7 without update KB2533623 lacks it, and a
    // missing import would stop the program from starting at all.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
        if (set_default) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // Takes the current folder out of the search where the call above is missing.
    SetDllDirectoryW(L"");
}

}  // namespace platform
