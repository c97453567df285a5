#pragma once
// Where the process looks for the DLLs that it, or a system DLL on its behalf, loads by name.

namespace platform::win32 {

// Limits the search to the system folder: the program's own folder and the current directory,
// where a downloaded exe finds whatever else was downloaded beside it, are no longer searched.
// On a Windows 7 without the update that brought SetDefaultDllDirectories only the current
// directory is taken out. Runs by itself before the program's own start-up (see the .cpp);
// calling it again changes nothing.
void RestrictDllSearch();

}  // namespace platform::win32
