// The contract cases against the Win32 backend, under Wine on a private X display (see
// kulifa_wine_test). The probe asks Windows itself: the window by its title, its region, what
// shows at a point; the pointer moves and presses through SendInput, as a user's would.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "Contract.h"
#include "platform/win32/Win32Backend.h"
#include "platform/win32/WinApi.h"

namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kProgramClass = L"Kulifa2.Window";
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The system's box of this thread once it is up: run what the case wants, then press its OK.
struct BoxAnswer {
    static inline std::function<void()> whileOpen;
    static BOOL CALLBACK Find(HWND w, LPARAM out) {
        wchar_t name[16] = {};
        if (IsWindowVisible(w) && GetClassNameW(w, name, 16) && std::wstring(name) == L"#32770") {
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Look(HWND, UINT, UINT_PTR timer, DWORD) {
        HWND box = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &Find, reinterpret_cast<LPARAM>(&box));
        if (!box || !whileOpen) return;
        KillTimer(nullptr, timer);
        auto f = std::exchange(whileOpen, nullptr);
        f();
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
};

class Win32Probe : public contract::PollingProbe {
public:
    explicit Win32Probe(platform::win32::Win32Backend& backend) : backend_(backend) {}

    void PumpEvents() override { Pump(); }
    bool RequestEnd() override {
        // The session's end, as Windows tells it to the program's own window.
        HWND own = FindWindowW(kProgramClass, L"Kulifa2");
        return own && PostMessageW(own, WM_ENDSESSION, TRUE, 0);
    }
    bool AnswerMessageBox(std::function<void()> whileOpen) override {
        BoxAnswer::whileOpen = std::move(whileOpen);
        SetTimer(nullptr, 0, 50, &BoxAnswer::Look);
        return true;
    }
    // Run by the backend's loop as one of the program's callbacks (a hide, a move and a show
    // inside one are one move).
    void Post(std::function<void()> f) override { backend_.Post(std::move(f)); }

    std::optional<platform::Rect> MappedBounds(const std::string& title) override {
        HWND w = FindWindowW(kProgramClass, Wide(title).c_str());
        if (!w || !IsWindowVisible(w)) return std::nullopt;
        RECT r;
        GetClientRect(w, &r);
        MapWindowPoints(w, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
        return platform::Rect{r.left, r.top, r.right, r.bottom};
    }
    std::vector<platform::Rect> Shape(const std::string& title) override {
        HWND w = FindWindowW(kProgramClass, Wide(title).c_str());
        if (!w) return {};
        RECT client;
        GetClientRect(w, &client);
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        const int kind = GetWindowRgn(w, rgn);
        std::vector<platform::Rect> rects;
        if (kind == ERROR) {
            rects.push_back({0, 0, client.right, client.bottom});
        } else if (kind != NULLREGION) {
            // The region is the window's; a frame would put the client area off its corner.
            RECT window, origin{0, 0, 0, 0};
            GetWindowRect(w, &window);
            MapWindowPoints(w, HWND_DESKTOP, reinterpret_cast<POINT*>(&origin), 1);
            const int dx = origin.left - window.left, dy = origin.top - window.top;
            std::vector<unsigned char> data(GetRegionData(rgn, 0, nullptr));
            auto* rd = reinterpret_cast<RGNDATA*>(data.data());
            GetRegionData(rgn, static_cast<DWORD>(data.size()), rd);
            const auto* r = reinterpret_cast<const RECT*>(rd->Buffer);
            for (DWORD i = 0; i < rd->rdh.nCount; ++i)
                rects.push_back({r[i].left - dx, r[i].top - dy, r[i].right - dx, r[i].bottom - dy});
        }
        DeleteObject(rgn);
        return rects;
    }
    std::optional<platform::Color> PixelAt(platform::Point p) override {
        // Windows' own answer to "whose window is here", regions and stacking included.
        HWND w = WindowFromPoint({p.x, p.y});
        DWORD pid = 0;
        wchar_t name[64] = {};
        if (!w || (GetWindowThreadProcessId(w, &pid), pid) != GetCurrentProcessId() ||
            !GetClassNameW(w, name, 64) || std::wstring(name) != kProgramClass)
            return std::nullopt;
        POINT c{p.x, p.y};
        ScreenToClient(w, &c);
        HDC dc = GetDC(w);
        const COLORREF px = GetPixel(dc, c.x, c.y);
        ReleaseDC(w, dc);
        if (px == CLR_INVALID) return std::nullopt;
        return (static_cast<platform::Color>(GetRValue(px)) << 16) | (GetGValue(px) << 8) | GetBValue(px);
    }
    platform::Size ScreenSize() override {
        return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }

    bool MovesPointer() const override { return true; }
    bool KeepsOwnedAbove() const override { return false; }
    void MovePointer(platform::Point p) override {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        in.mi.dx = MulDiv(p.x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
        in.mi.dy = MulDiv(p.y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
        SendInput(1, &in, sizeof in);
    }
    void Button(platform::MouseButton b, bool press) override {
        INPUT in{};
        in.type = INPUT_MOUSE;
        switch (b) {
            case platform::MouseButton::Left:
                in.mi.dwFlags = press ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
                break;
            case platform::MouseButton::Right:
                in.mi.dwFlags = press ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
                break;
            case platform::MouseButton::Middle:
                in.mi.dwFlags = press ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
                break;
        }
        SendInput(1, &in, sizeof in);
    }

private:
    // Everything that is waiting, handled by the backend's window procedure as its loop would.
    static void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    platform::win32::Win32Backend& backend_;
};

}  // namespace

int main(int argc, char** argv) {
    return contract::RunContract(argc, argv, [] {
        auto backend = std::make_unique<platform::win32::Win32Backend>();
        auto probe = std::make_unique<Win32Probe>(*backend);
        return contract::Harness{std::move(backend), std::move(probe)};
    });
}
