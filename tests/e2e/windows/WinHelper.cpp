// What the end-to-end tests need done inside Wine, as a Windows program:
//   kulifa_win_helper wait-for-shell
//       waits (up to 20 s) until the shell's notification area exists, so that a program
//       started next can add its icon; exit code 0 when it does, 1 when not
//   kulifa_win_helper window-at X Y
//       prints the class of the window Wine finds at screen point (X, Y), or nothing
//   kulifa_win_helper start SHOWCMD PROGRAM [ARGS...]
//       starts PROGRAM (a Windows path, or a Unix one, taken as drive Z:) as a shell or a
//       shortcut would, with STARTF_USESHOWWINDOW and the show command SHOWCMD (7 is
//       SW_SHOWMINNOACTIVE), waits for it and passes its exit code through
#include "platform/win32/WinApi.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

std::wstring WindowsPath(std::wstring path) {
    if (path.empty() || path[0] != L'/') return path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return L"Z:" + path;
}

int WaitForShell() {
    for (int i = 0; i < 1000; ++i) {
        if (FindWindowW(L"Shell_TrayWnd", nullptr)) return 0;
        Sleep(20);
    }
    std::fprintf(stderr, "kulifa_win_helper: no Shell_TrayWnd after 20 s\n");
    return 1;
}

int WindowAt(const wchar_t* x, const wchar_t* y) {
    const POINT p{std::wcstol(x, nullptr, 10), std::wcstol(y, nullptr, 10)};
    wchar_t name[256] = {};
    if (HWND w = WindowFromPoint(p)) GetClassNameW(w, name, 256);
    std::printf("%ls\n", name);
    return 0;
}

int Start(int argc, wchar_t** argv) {
    wchar_t* end = nullptr;
    const long show = std::wcstol(argv[2], &end, 10);
    if (*end || show < 0 || show > 11) {
        std::fprintf(stderr, "kulifa_win_helper: %ls is not a show command (0-11)\n", argv[2]);
        return 2;
    }
    const std::wstring program = WindowsPath(argv[3]);
    std::wstring commandLine = Quote(program);
    for (int i = 4; i < argc; ++i) commandLine += L" " + Quote(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        std::fprintf(stderr, "kulifa_win_helper: cannot start %ls (error %lu)\n", program.c_str(),
                     GetLastError());
        return 2;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"wait-for-shell") == 0) return WaitForShell();
    if (argc == 4 && std::wcscmp(argv[1], L"window-at") == 0) return WindowAt(argv[2], argv[3]);
    if (argc >= 4 && std::wcscmp(argv[1], L"start") == 0) return Start(argc, argv);
    std::fprintf(
        stderr,
        "usage: kulifa_win_helper wait-for-shell | window-at X Y | start SHOWCMD PROGRAM [ARGS...]\n");
    return 2;
}
