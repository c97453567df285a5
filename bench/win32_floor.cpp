// The floor for the Windows figures: about the least a Win32 program can do to show a topmost
// window clipped to the fly's region and get it away from the pointer. Same size, place and
// region as the fly; a popup kept off the taskbar; painted by its class's black background brush
// and nothing else. On every mouse move it moves itself, with one SetWindowPos that neither
// activates nor restacks it, to the place the fly's own rule gives.
//
// With --managed it also has the fly's system-menu style and never activates, as the fly: Wine
// then hands the window to the window manager (which keeps it above and off the taskbar) instead
// of making it an override-redirect window, and every move costs what a managed window's does.
// Usage: kulifa_bench_win32_floor [--managed] FLY.RGN (a Windows path; Wine maps / to Z:\)
#include "platform/win32/WinApi.h"

#include "app/placement.h"
#include "components/RegionData.h"

#include <cstdio>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kLeft = 333, kTop = 216, kWidth = 104, kHeight = 119;

LRESULT CALLBACK FloorProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_MOUSEMOVE: {
        const auto p = placement::NextPosition(platform::SystemUtcTimeOfDay(), GetSystemMetrics(SM_CXSCREEN),
                                               GetSystemMetrics(SM_CYSCREEN));
        SetWindowPos(w, nullptr, p.left, p.top, 0, 0, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

std::vector<std::uint8_t> ReadFile(const wchar_t* path) {
    std::vector<std::uint8_t> blob;
    FILE* f = _wfopen(path, L"rb");
    if (!f) return blob;
    std::uint8_t chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) blob.insert(blob.end(), chunk, chunk + n);
    std::fclose(f);
    return blob;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool managed = argc == 3 && std::wcscmp(argv[1], L"--managed") == 0;
    if (argc != 2 + managed) {
        std::fprintf(stderr, "usage: kulifa_bench_win32_floor [--managed] FLY.RGN\n");
        return 2;
    }
    const wchar_t* path = argv[argc - 1];
    const std::vector<std::uint8_t> blob = ReadFile(path);
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    try {
        if (blob.empty()) throw std::runtime_error("cannot be read, or is empty");
        std::size_t used = 0;
        for (const auto& r : region::Decode(blob.data(), blob.size(), used)) {
            HRGN piece = CreateRectRgn(r.left, r.top, r.right, r.bottom);
            CombineRgn(shape, shape, piece, RGN_OR);
            DeleteObject(piece);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "win32 floor: %ls: %s\n", path, e.what());
        return 1;
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = FloorProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"KulifaBenchFloor";
    if (!RegisterClassW(&wc)) return 1;
    const DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | (managed ? WS_EX_NOACTIVATE : 0);
    const DWORD style = WS_POPUP | (managed ? WS_SYSMENU : 0);
    HWND w = CreateWindowExW(exStyle, wc.lpszClassName,
                             managed ? L"kulifa bench win32 floor" : L"kulifa bench bare win32 floor", style,
                             kLeft, kTop, kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return 1;
    SetWindowRgn(w, shape, FALSE);  // the system owns the region from here
    ShowWindow(w, SW_SHOWNA);

    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
