#include "platform/win32/DllSearch.h"

#include "platform/win32/WinApi.h"

namespace platform::win32 {

void RestrictDllSearch() {
    // An empty DLL directory takes the current directory out of the classic search order, which
    // is still used by a load with LOAD_WITH_ALTERED_SEARCH_PATH and wherever the call below is
    // missing.
    SetDllDirectoryW(L"");
    // Looked up rather than imported: an exe that imports it does not start at all on a
    // Windows 7 without the update. kernel32 is loaded in every process, so nothing is loaded
    // here.
    using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDirectories>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace platform::win32

namespace {

// A TLS callback of the exe is the first of its code to run: the loader calls it once the
// exe's imported DLLs are initialized, before the C runtime's start-up, the static
// constructors of every library linked in, and main. Whatever a system DLL loads for the
// program later (the shell's libraries when the notification icon is added, the theme's when
// the first window is made) is looked for in the system folder only. The imported DLLs
// themselves (kernel32, user32, gdi32, msvcrt) are known DLLs, which Windows always maps from
// its own copies.
void NTAPI RestrictDllSearchAtStart(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) platform::win32::RestrictDllSearch();
}

// The C runtime's TLS directory lists every pointer placed between its .CRT$XLA and .CRT$XLZ
// markers, in the order of the sections' names: .CRT$XLB comes before its own callbacks.
__attribute__((used, section(".CRT$XLB"))) PIMAGE_TLS_CALLBACK restrictDllSearchAtStart =
    RestrictDllSearchAtStart;

}  // namespace
