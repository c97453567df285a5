// The DLL search of a program that links the backend, as it is when main begins (see
// platform/win32/DllSearch.h): a DLL lying beside the exe or in the current directory is not
// found by its bare name, while the system's own still are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/DllSearch.h"
#include "platform/win32/WinApi.h"

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, n)).parent_path();
}

// The mark the planted DLL leaves beside itself when it runs (tests/win32/planted).
fs::path MarkOf(const fs::path& dll) { return fs::path(dll).concat(L".ran"); }

// Nothing of the test program calls RestrictDllSearch before this test: only the exe's TLS
// callback has.
TEST(DllSearch, NeitherTheProgramsFolderNorTheCurrentDirectoryIsSearched) {
    const fs::path besideExe = ProgramFolder() / L"kulifa_planted.dll";
    ASSERT_TRUE(fs::exists(besideExe)) << "the build puts kulifa_planted.dll beside the test program";
    // A copy under a name of its own in the current directory, as in a downloads folder the
    // program was started from.
    const fs::path current = fs::temp_directory_path() / L"kulifa-dll-search";
    fs::create_directories(current);
    const fs::path inCurrent = current / L"kulifa_planted_here.dll";
    fs::copy_file(besideExe, inCurrent, fs::copy_options::overwrite_existing);
    wchar_t before[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));

    for (const fs::path& dll : {besideExe, inCurrent}) {
        SCOPED_TRACE(dll.string());
        fs::remove(MarkOf(dll));
        ASSERT_EQ(GetModuleHandleW(dll.filename().c_str()), nullptr) << "loaded before the test";
        SetLastError(0);
        if (const HMODULE byName = LoadLibraryW(dll.filename().c_str())) {
            ADD_FAILURE() << "found by its bare name";
            FreeLibrary(byName);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        }
        EXPECT_FALSE(fs::exists(MarkOf(dll))) << "it ran";
        // By its full path it is found, and runs: the file is a DLL that leaves its mark.
        const HMODULE byPath = LoadLibraryW(dll.c_str());
        EXPECT_NE(byPath, nullptr) << "not loaded by its full path either: " << GetLastError();
        if (byPath) FreeLibrary(byPath);
        EXPECT_TRUE(fs::exists(MarkOf(dll)));
        fs::remove(MarkOf(dll));
    }

    // The system's own DLLs are found by their names as before, again after a second call.
    platform::win32::RestrictDllSearch();
    for (const wchar_t* name : {L"version.dll", L"shell32.dll"}) {
        const HMODULE system = LoadLibraryW(name);
        EXPECT_NE(system, nullptr) << fs::path(name).string() << ": " << GetLastError();
        if (system) FreeLibrary(system);
    }
    SetCurrentDirectoryW(before);
    std::error_code ignored;
    fs::remove_all(current, ignored);
}

}  // namespace
