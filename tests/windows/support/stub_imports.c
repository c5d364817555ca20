// Imports what the installer's stub imports and runs no code of its own: every DLL
// this loads, the system loaded before any program code could choose.
#include <windows.h>
// After <windows.h>, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

// Referenced, so that the linker keeps one import of each DLL.
void* volatile keep[] = {(void*)RegCloseKey,    (void*)InitCommonControls, (void*)GetStockObject,
                         (void*)CoUninitialize, (void*)ShellExecuteW,      (void*)MessageBoxW};

void start(void) {
    ExitProcess(0);
}
