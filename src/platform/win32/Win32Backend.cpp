#include "platform/win32/Win32Backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/win32/Pieces.h"

namespace platform {

namespace {

// The message text of a system error code, for the errors we raise.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    return w.empty() ? "error " + std::to_string(code) : win32::Narrow(w);
}

}  // namespace

void ReportStartupFailure(const std::string& program, const std::string& message) {
    // A GUI program's stderr is usually nowhere; where it goes somewhere (a console, Wine in a
    // terminal) the line is there too.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE)
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    MessageBoxW(nullptr, win32::Widen(message).c_str(), win32::Widen(program).c_str(),
                MB_OK | MB_ICONSTOP | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
}

std::unique_ptr<Backend> CreateNativeBackend(int&, char**) { return std::make_unique<win32::Win32Backend>(); }

namespace win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"Kulifa2.Window";
// Private messages: to the internal window, and to an application window from itself.
constexpr UINT kMsgWake = WM_APP + 0;
constexpr UINT kMsgConsoleEnd = WM_APP + 1;
constexpr UINT kMsgAppState = WM_APP + 2;
// A mouse message the low-level hook saw outside the window holding the pointer: the message in
// the low word of wParam, its MK_* keys in the high word, lParam as the message's.
constexpr UINT kMsgHeldMouse = WM_APP + 3;
// The shell's callback for the program's notification icons: the id in wParam, the mouse
// message in lParam.
constexpr UINT kMsgTray = WM_APP + 4;
// A function to run as the program's callback (Post); lParam owns it.
constexpr UINT kMsgRun = WM_APP + 5;

Win32Backend* gBackend = nullptr;
std::mutex gConsoleMutex;

DWORD StyleFor(const WindowParams& p) {
    switch (p.kind) {
        case WindowKind::TopLevel:
            // WS_SYSMENU shows nothing without a caption, but Wine lets the window manager manage
            // a popup that has it even when it is shown without activation; unmanaged, it would
            // be an override-redirect window without the stacking and taskbar states.
            return WS_POPUP | WS_CLIPSIBLINGS | WS_SYSMENU | (p.frame ? WS_CAPTION : 0);
        case WindowKind::Popup:
            return WS_POPUP | WS_CLIPSIBLINGS;
        case WindowKind::Application:
            return WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;
    }
    return WS_POPUP;
}

DWORD ExStyleFor(const WindowParams& p) {
    switch (p.kind) {
        case WindowKind::TopLevel: {
            DWORD ex = 0;
            if (p.stayOnTop) ex |= WS_EX_TOPMOST;
            if (!p.takesFocus) ex |= WS_EX_NOACTIVATE;
            // An owned window has no taskbar button anyway; an unowned one needs the tool style.
            if (p.skipTaskbar && !p.owner) ex |= WS_EX_TOOLWINDOW;
            return ex;
        }
        case WindowKind::Popup:
            return WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
        case WindowKind::Application:
            return 0;
    }
    return 0;
}

// Builds a region from rectangles in window coordinates; the caller owns it.
HRGN MakeRegion(const std::vector<Rect>& rects, int dx, int dy) {
    if (rects.empty()) return CreateRectRgn(0, 0, 0, 0);
    std::vector<unsigned char> buffer(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    RECT bound{rects[0].left + dx, rects[0].top + dy, rects[0].right + dx, rects[0].bottom + dy};
    auto* out = reinterpret_cast<RECT*>(data->Buffer);
    for (size_t i = 0; i < rects.size(); ++i) {
        out[i] = {rects[i].left + dx, rects[i].top + dy, rects[i].right + dx, rects[i].bottom + dy};
        bound.left = std::min(bound.left, out[i].left);
        bound.top = std::min(bound.top, out[i].top);
        bound.right = std::max(bound.right, out[i].right);
        bound.bottom = std::max(bound.bottom, out[i].bottom);
    }
    data->rdh.rcBound = bound;
    return ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
}

HICON MakeIcon(const Image& source, int size) {
    Image image = source.Valid() ? source : Image{};
    if (!image.Valid()) {
        image.width = image.height = size;
        image.pixels.assign(static_cast<size_t>(size) * size, 0);
    } else if (image.width != size || image.height != size) {
        image = ScaleImage(image, size, size);
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    std::memcpy(bits, image.pixels.data(), image.pixels.size() * 4);
    // The mask: one bit a pixel, rows padded to 16 bits, set where the picture is transparent.
    const int stride = (size + 15) / 16 * 2;
    std::vector<unsigned char> mask(static_cast<size_t>(stride) * size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((image.At(x, y) >> 24) == 0) mask[static_cast<size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8);
    HBITMAP maskBitmap = CreateBitmap(size, size, 1, 1, mask.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = maskBitmap;
    info.hbmColor = color;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(color);
    if (maskBitmap) DeleteObject(maskBitmap);
    return icon;
}

// Ends BeginPaint with EndPaint whatever happens in between.
class PaintScope {
public:
    explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }
    ~PaintScope() { EndPaint(hwnd_, &ps_); }
    HDC Dc() const { return dc_; }
    const RECT& Area() const { return ps_.rcPaint; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    HDC dc_ = nullptr;
};

}  // namespace

Win32Backend::SystemCalls Win32Backend::RealSystemCalls() {
    SystemCalls calls;
    calls.notificationArea = [] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; };
    calls.notifyIcon = [](DWORD message, NOTIFYICONDATAW* data) {
        // The shell's library is loaded when the first icon goes to it, after the fly is on
        // screen: it and the libraries it needs cost the start-up several milliseconds under
        // Wine. From the system folder by its full path, never from the program's own.
        using NotifyFunction = BOOL(WINAPI*)(DWORD, NOTIFYICONDATAW*);
        static const NotifyFunction notify = [] {
            wchar_t dir[MAX_PATH];
            const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
            if (n == 0 || n >= MAX_PATH) return NotifyFunction{};
            HMODULE shell = LoadLibraryW((std::wstring(dir, n) + L"\\shell32.dll").c_str());
            return shell ? reinterpret_cast<NotifyFunction>(
                               reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconW")))
                         : NotifyFunction{};
        }();
        return notify ? notify(message, data) : FALSE;
    };
    calls.messageBox = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    };
    return calls;
}

Win32Backend::Win32Backend(SystemCalls calls) : calls_(std::move(calls)) {
    if (gBackend) throw Error("the window system is already started");
    instance_ = GetModuleHandleW(nullptr);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = 0;  // no CS_DBLCLKS: the program tells double clicks apart itself
    wc.lpfnWndProc = &Win32Backend::WindowProc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Error("cannot register the window class: " + SystemMessage(GetLastError()));

    gBackend = this;
    internal_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Kulifa2", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance_, nullptr);
    if (!internal_) {
        const DWORD code = GetLastError();
        gBackend = nullptr;
        UnregisterClassW(kWindowClass, instance_);
        throw Error("cannot create a window (is there a display?): " + SystemMessage(code));
    }
    measureDc_ = CreateCompatibleDC(nullptr);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    consoleDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    startupShow_ = StartupShowFrom(si.dwFlags, si.wShowWindow);
}

Win32Backend::~Win32Backend() {
    EndGrab();
    SetConsoleCtrlHandler(&Win32Backend::ConsoleHandler, FALSE);
    {
        std::lock_guard<std::mutex> lock(gConsoleMutex);
        system_ = nullptr;
        if (consoleDone_) SetEvent(consoleDone_);
    }
    // Owned windows go with their owners.
    std::vector<HWND> all;
    for (auto& [id, rec] : windows_)
        if (rec.hwnd) all.push_back(rec.hwnd);
    windows_.Clear();
    for (HWND h : all)
        if (IsWindow(h)) ::DestroyWindow(h);
    for (auto& [id, icon] : icons_) {
        if (icon.small) ::DestroyIcon(icon.small);
        if (icon.big) ::DestroyIcon(icon.big);
    }
    icons_.Clear();
    if (internal_) ::DestroyWindow(internal_);
    if (measureDc_) DeleteDC(measureDc_);
    gBackend = nullptr;
    UnregisterClassW(kWindowClass, instance_);
    if (consoleDone_) CloseHandle(consoleDone_);
}

Win32Backend::WindowRecord* Win32Backend::Find(WindowId w) {
    WindowRecord* rec = windows_.Find(w);
    return rec && rec->hwnd ? rec : nullptr;
}

const Win32Backend::WindowRecord* Win32Backend::Find(WindowId w) const {
    const WindowRecord* rec = windows_.Find(w);
    return rec && rec->hwnd ? rec : nullptr;
}

WindowEvents* Win32Backend::Events(WindowId w) {
    WindowRecord* rec = Find(w);
    return rec ? rec->events : nullptr;
}

HWND Win32Backend::NativeWindow(WindowId w) const {
    const WindowRecord* rec = Find(w);
    return rec ? rec->hwnd : nullptr;
}

RECT Win32Backend::OuterRect(const WindowRecord& rec, const Rect& client) const {
    RECT r{client.left, client.top, client.left + std::max(0, client.Width()),
           client.top + std::max(0, client.Height())};
    if (rec.frame)
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(rec.hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(rec.hwnd, GWL_EXSTYLE)));
    return r;
}

// ---------------------------------------------------------------------------------------------
// Windows

Capabilities Win32Backend::GetCapabilities() const {
    Capabilities caps;
    caps.nativeMenus = caps.nativeMessageBoxes = caps.applicationWindow = caps.windowFrames = true;
    return caps;
}

void Win32Backend::SetSystemEvents(SystemEvents* events) {
    {
        std::lock_guard<std::mutex> lock(gConsoleMutex);
        system_ = events;
    }
    SetConsoleCtrlHandler(&Win32Backend::ConsoleHandler, events ? TRUE : FALSE);
}

void Win32Backend::Tell(void (SystemEvents::*event)()) {
    if (system_) (system_->*event)();
}

void Win32Backend::Post(std::function<void()> f) {
    PostMessageW(internal_, kMsgRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(f))));
}

WindowId Win32Backend::NewWindow(const WindowParams& params, WindowEvents* events) {
    HWND ownerHwnd = nullptr;
    if (params.kind == WindowKind::TopLevel && params.owner)
        if (const WindowRecord* owner = Find(params.owner)) ownerHwnd = owner->hwnd;

    WindowRecord rec;
    rec.kind = params.kind;
    rec.events = events;
    rec.bounds = params.bounds;
    rec.background = params.background;
    rec.frame = params.kind == WindowKind::TopLevel && params.frame;
    rec.owned = ownerHwnd != nullptr;
    rec.owner = rec.owned ? params.owner : 0;
    rec.takesFocus =
        params.kind == WindowKind::Popup || (params.kind == WindowKind::TopLevel && params.takesFocus);
    const WindowId id = windows_.Add(rec);

    const DWORD style = StyleFor(params);
    const DWORD exStyle = ExStyleFor(params);
    RECT r{params.bounds.left, params.bounds.top, params.bounds.left + std::max(0, params.bounds.Width()),
           params.bounds.top + std::max(0, params.bounds.Height())};
    if (params.kind == WindowKind::Application) {
        // Where the system would show it if it were ever drawn; it has no area of its own.
        const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
        r = {x, y, x, y};
    } else if (rec.frame) {
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    }
    HWND hwnd = CreateWindowExW(exStyle, kWindowClass, Widen(params.title).c_str(), style, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, ownerHwnd, nullptr, instance_,
                                reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    if (!hwnd) {
        windows_.Remove(id);
        return 0;
    }
    if (WindowRecord* made = windows_.Find(id)) made->hwnd = hwnd;
    return id;
}

void Win32Backend::DestroyWindow(WindowId w) {
    WindowRecord* rec = Find(w);
    if (!rec) return;
    HWND hwnd = rec->hwnd;
    // Forgotten before the system destroys it, so that no message of its reaches an events
    // object any more.
    windows_.Remove(w);
    batch_.Forget(w);
    if (grabWindow_ == w) EndGrab();
    ::DestroyWindow(hwnd);
}

void Win32Backend::MoveNow(WindowRecord& rec, bool activate) {
    const RECT r = OuterRect(rec, rec.bounds);
    RECT now;
    GetWindowRect(rec.hwnd, &now);
    UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER | (activate ? 0 : SWP_NOACTIVATE);
    if (now.right - now.left == r.right - r.left && now.bottom - now.top == r.bottom - r.top)
        flags |= SWP_NOSIZE;
    if (now.left == r.left && now.top == r.top) flags |= SWP_NOMOVE;
    if ((flags & SWP_NOSIZE) && (flags & SWP_NOMOVE) && !activate) return;
    SetWindowPos(rec.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
}

void Win32Backend::SetBounds(WindowId w, const Rect& bounds) {
    WindowRecord* rec = Find(w);
    if (!rec || rec->kind == WindowKind::Application) return;
    rec->bounds = bounds;
    if (batch_.Held(w)) {
        // Still on screen until the callback ends: the move waits for the show or the hide.
        rec->boundsPending = true;
        return;
    }
    MoveNow(*rec, false);
}

void Win32Backend::SetTitle(WindowId w, const std::string& title) {
    if (WindowRecord* rec = Find(w)) SetWindowTextW(rec->hwnd, Widen(title).c_str());
}

void Win32Backend::Show(WindowId w, bool activate) {
    WindowRecord* rec = Find(w);
    if (!rec) return;
    rec->visible = true;
    const bool focus = activate && rec->takesFocus && rec->kind != WindowKind::Application;
    if (batch_.CancelHide(w)) {
        // Hidden and shown again inside one callback: the system sees only the move.
        rec->boundsPending = false;
        MoveNow(*rec, focus);
        return;
    }
    IconBeforeShowing(w);
    rec = Find(w);
    if (!rec) return;
    const bool wasVisible = IsWindowVisible(rec->hwnd) != FALSE;
    if (!wasVisible || focus) ShowWindow(rec->hwnd, focus ? SW_SHOW : SW_SHOWNA);
    if (focus) SetForegroundWindow(rec->hwnd);
    // Shown later, above those shown before (within its band: a topmost window stays one); and
    // what it owns above it, which Wine does not see to by itself.
    rec = Find(w);
    if (rec && !wasVisible && rec->kind != WindowKind::Application) {
        SetWindowPos(rec->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        for (auto& [id, other] : windows_)
            if (other.hwnd && other.owner == w && IsWindowVisible(other.hwnd))
                SetWindowPos(other.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    // A popup has the pointer while it is shown: a press anywhere comes to it.
    rec = Find(w);
    if (rec && rec->kind == WindowKind::Popup) SetCapture(rec->hwnd);
}

void Win32Backend::Hide(WindowId w) {
    WindowRecord* rec = Find(w);
    if (!rec) return;
    rec->visible = false;
    if (IsWindowVisible(rec->hwnd) && batch_.DeferHide(w)) return;
    HideNow(w);
}

void Win32Backend::HideNow(WindowId w) {
    WindowRecord* rec = Find(w);
    if (!rec) return;
    if (rec->kind == WindowKind::Popup && GetCapture() == rec->hwnd) ReleaseCapture();
    ShowWindow(rec->hwnd, SW_HIDE);
    rec = Find(w);
    if (rec && rec->boundsPending) {
        rec->boundsPending = false;
        MoveNow(*rec, false);
    }
}

void Win32Backend::HideHeld() {
    for (WindowId w : batch_.TakeAll()) HideNow(w);
}

void Win32Backend::SetWindowState(WindowId w, WindowState state) {
    WindowRecord* rec = Find(w);
    if (!rec) return;
    HideHeld();
    IconBeforeShowing(w);
    rec = Find(w);
    if (!rec) return;
    HWND hwnd = rec->hwnd;
    const bool iconic = IsIconic(hwnd) != FALSE, zoomed = IsZoomed(hwnd) != FALSE;
    switch (state) {
        case WindowState::Minimized:
            if (!iconic) ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
            break;
        case WindowState::Maximized:
            if (rec->kind == WindowKind::TopLevel && !zoomed) ShowWindow(hwnd, SW_SHOWMAXIMIZED);
            break;
        case WindowState::Normal:
            if (iconic || zoomed) ShowWindow(hwnd, rec->takesFocus ? SW_RESTORE : SW_SHOWNOACTIVATE);
            break;
    }
}

void Win32Backend::SetEnabled(WindowId w, bool enabled) {
    if (WindowRecord* rec = Find(w)) EnableWindow(rec->hwnd, enabled ? TRUE : FALSE);
}

void Win32Backend::SetRegion(WindowId w, const std::vector<Rect>& rects) {
    WindowRecord* rec = Find(w);
    if (!rec || rec->kind == WindowKind::Application) return;
    // The region is in window coordinates: a frame puts the client area off the window's corner.
    RECT window, client{0, 0, 0, 0};
    GetWindowRect(rec->hwnd, &window);
    MapWindowPoints(rec->hwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 1);
    HRGN rgn = MakeRegion(NormalizeRegion(rects), client.left - window.left, client.top - window.top);
    if (!rgn) return;
    if (!SetWindowRgn(rec->hwnd, rgn, TRUE)) DeleteObject(rgn);  // the system owns it only on success
}

void Win32Backend::ClearRegion(WindowId w) {
    WindowRecord* rec = Find(w);
    if (!rec || rec->kind == WindowKind::Application) return;
    SetWindowRgn(rec->hwnd, nullptr, TRUE);
}

void Win32Backend::SetFocus(WindowId w) {
    WindowRecord* rec = Find(w);
    if (!rec || !rec->takesFocus) return;
    if (IsWindowVisible(rec->hwnd)) ::SetFocus(rec->hwnd);
}

void Win32Backend::Invalidate(WindowId w) {
    if (WindowRecord* rec = Find(w)) InvalidateRect(rec->hwnd, nullptr, FALSE);
}

void Win32Backend::Update(WindowId w) {
    if (WindowRecord* rec = Find(w)) UpdateWindow(rec->hwnd);
}

Size Win32Backend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    if (!measureDc_) return {};
    return MeasureTextOn(measureDc_, fonts_, text, font, flags, maxWidth);
}

// ---------------------------------------------------------------------------------------------
// Icons and the notification area

IconId Win32Backend::CreateIcon(const Image& image) {
    IconRecord rec;
    if (image.Valid()) rec.image = image;
    return icons_.Add(std::move(rec));
}

void Win32Backend::DestroyIcon(IconId icon) {
    IconRecord* rec = icons_.Find(icon);
    if (!rec) return;
    if (rec->small) ::DestroyIcon(rec->small);
    if (rec->big) ::DestroyIcon(rec->big);
    icons_.Remove(icon);
    if (appIcon_ == icon) appIcon_ = 0;
}

HICON Win32Backend::IconAt(IconRecord& icon, bool small) {
    HICON& slot = small ? icon.small : icon.big;
    if (!slot) {
        const int size = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
        slot = MakeIcon(icon.image, size > 0 ? size : (small ? 16 : 32));
    }
    return slot;
}

HICON Win32Backend::SmallIcon(IconId icon) {
    IconRecord* rec = icons_.Find(icon);
    return rec ? IconAt(*rec, true) : nullptr;
}

bool Win32Backend::ShowsIcon(const WindowRecord& rec) {
    // An owned window without a caption shows its icon nowhere (its owner has the taskbar button).
    return rec.kind == WindowKind::Application ||
           (rec.kind == WindowKind::TopLevel && (rec.frame || !rec.owned));
}

void Win32Backend::ApplyIcon(WindowRecord& window) {
    IconRecord* rec = icons_.Find(appIcon_);
    window.iconSet = rec != nullptr;
    const HWND hwnd = window.hwnd;
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(rec ? IconAt(*rec, false) : nullptr));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(rec ? IconAt(*rec, true) : nullptr));
}

void Win32Backend::IconBeforeShowing(WindowId w) {
    // Made and set only when a window that shows it first appears: under Wine each costs the
    // start-up a conversion and a round trip before the fly could be on screen.
    WindowRecord* rec = Find(w);
    if (rec && !rec->iconSet && appIcon_ && ShowsIcon(*rec)) ApplyIcon(*rec);
}

void Win32Backend::SetApplicationIcon(IconId icon) {
    appIcon_ = icons_.Find(icon) ? icon : 0;
    for (auto& [id, rec] : windows_)
        if (rec.hwnd && ShowsIcon(rec) && (rec.iconSet || IsWindowVisible(rec.hwnd))) ApplyIcon(rec);
}

bool Win32Backend::Shell(DWORD message, const TrayIconParams& icon) {
    if (!calls_.notifyIcon) return false;
    NOTIFYICONDATAW nid;
    FillNotifyIconData(nid, icon, internal_, kMsgTray, icon.icon ? SmallIcon(icon.icon) : nullptr);
    return calls_.notifyIcon(message, &nid) != FALSE;
}

bool Win32Backend::NotificationAreaPresent() { return calls_.notificationArea && calls_.notificationArea(); }

bool Win32Backend::NotifyIcon(NotifyAction action, const TrayIconParams& icon) {
    const bool had = trayIcons_.count(icon.id) > 0;
    switch (action) {
        case NotifyAction::Add: {
            // Added again (the program does so for a new taskbar): the shell gets it anew. While
            // the shell's call waits, messages sent to the program are handled, and a handler may
            // change or delete this very icon: the table is written after it.
            const bool placed = Shell(NIM_ADD, icon);
            if (placed) trayIcons_[icon.id] = icon;
            return placed;
        }
        case NotifyAction::Modify:
            // An icon the shell never had asks it nothing.
            if (!had) return false;
            trayIcons_[icon.id] = icon;
            return Shell(NIM_MODIFY, icon);
        case NotifyAction::Delete: {
            if (!had) return false;
            const TrayIconParams last = trayIcons_[icon.id];
            trayIcons_.erase(icon.id);
            return Shell(NIM_DELETE, last);
        }
    }
    return false;
}

int Win32Backend::TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) {
    // One menu at a time, whoever asks: a second would nest a loop inside the first one's.
    const auto entered = menus_.TryEnter();
    if (!entered) return -1;
    HideHeld();
    const WindowRecord* rec = Find(owner);
    HWND ownerHwnd = rec ? rec->hwnd : internal_;
    HMENU menu = CreatePopupMenu();
    if (!menu) return -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING, i + 1, Widen(entries[i].caption).c_str());
    }
    // The menu closes on a click elsewhere only while its owner is the foreground window, and the
    // message after it lets the system finish switching back.
    SetForegroundWindow(ownerHwnd);
    const int chosen = static_cast<int>(
        ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_NONOTIFY,
                         screen.x, screen.y, 0, ownerHwnd, nullptr));
    PostMessageW(ownerHwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    return chosen > 0 && chosen <= static_cast<int>(entries.size()) ? chosen - 1 : -1;
}

void Win32Backend::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    HideHeld();
    if (!calls_.messageBox) return;
    // Owned by the topmost window of ours on screen, the box is above it on every system (a
    // topmost box without an owner can still end up under a card owned by the topmost fly). An
    // owned box disables only its owner: the rest of ours is disabled here, and only what this
    // disabled is enabled again.
    HWND owner = nullptr;
    std::vector<HWND> disabled;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        DWORD pid = 0;
        if (GetWindowThreadProcessId(h, &pid) != GetCurrentThreadId()) continue;
        if (!owner && IsWindowVisible(h)) owner = h;
        if (IsWindowEnabled(h) && h != owner) {
            EnableWindow(h, FALSE);
            disabled.push_back(h);
        }
    }
    UINT type = MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
    if (icon == MessageIcon::Stop) type |= MB_ICONSTOP;
    calls_.messageBox(owner, Widen(text), Widen(caption), type);
    for (HWND h : disabled)
        if (IsWindow(h)) EnableWindow(h, TRUE);
}

// ---------------------------------------------------------------------------------------------
// The desktop

Size Win32Backend::PrimaryScreenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

int Win32Backend::ScreenPixelsPerInch() {
    HDC screen = GetDC(nullptr);
    const int ppi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return ppi > 0 ? ppi : 96;
}

Point Win32Backend::CursorPos() {
    POINT p{0, 0};
    GetCursorPos(&p);
    return {p.x, p.y};
}

TimeOfDay Win32Backend::UtcTimeOfDay() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return {t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::uint32_t Win32Backend::DoubleClickTime() { return GetDoubleClickTime(); }

Color Win32Backend::SystemColorValue(SystemColor c) {
    switch (c) {
        case SystemColor::ButtonFace:
            return FromColorRef(GetSysColor(COLOR_BTNFACE));
        case SystemColor::ButtonText:
            return FromColorRef(GetSysColor(COLOR_BTNTEXT));
        case SystemColor::Window:
            return FromColorRef(GetSysColor(COLOR_WINDOW));
        case SystemColor::WindowText:
            return FromColorRef(GetSysColor(COLOR_WINDOWTEXT));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The event loop and ending

void Win32Backend::DispatchBatch() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Someone asked the thread to end (PostQuitMessage): take it as our own Quit.
            quit_ = true;
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (quit_) return;
    }
}

void Win32Backend::Run() {
    HideHeld();
    if (quit_) {
        DispatchBatch();  // what was waiting before the Quit is still handled
    } else {
        while (!quit_) {
            MSG msg;
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
            DispatchBatch();
        }
    }
    quit_ = false;
}

void Win32Backend::RunUntil(const std::function<bool()>& done) {
    HideHeld();
    while (!quit_ && !done()) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
        DispatchBatch();
    }
}

void Win32Backend::Quit() {
    quit_ = true;
    PostMessageW(internal_, kMsgWake, 0, 0);
}

void Win32Backend::RunEndRequest() {
    if (ending_ || !system_) return;
    ending_ = true;
    HideHeld();
    try {
        system_->EndRequested();
    } catch (...) {
        // The program is ending either way.
    }
    ending_ = false;
}

BOOL WINAPI Win32Backend::ConsoleHandler(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    // Called on a thread of the system's: the request is handled on the GUI thread, and this
    // thread waits for it, since after a close the process is ended as soon as we return.
    std::unique_lock<std::mutex> lock(gConsoleMutex);
    Win32Backend* backend = gBackend;
    if (!backend || !backend->system_ || !backend->consoleDone_) return FALSE;
    HANDLE done = backend->consoleDone_;
    ResetEvent(done);
    if (!PostMessageW(backend->internal_, kMsgConsoleEnd, 0, 0)) return FALSE;
    lock.unlock();
    WaitForSingleObject(done, 10000);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The window procedure

LRESULT CALLBACK Win32Backend::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    Win32Backend* backend = gBackend;
    if (!backend) return DefWindowProcW(hwnd, msg, wParam, lParam);
    const auto id = static_cast<WindowId>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Nothing may unwind into the system's code: on 32-bit Windows that ends the process.
    backend->batch_.Enter();
    LRESULT result = 0;
    try {
        result = hwnd == backend->internal_ ? backend->HandleInternal(hwnd, msg, wParam, lParam)
                                            : backend->Handle(id, hwnd, msg, wParam, lParam);
    } catch (...) {
        result = DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    try {
        // The hides the outermost callback asked for, unless a show took them back.
        for (WindowId w : backend->batch_.Leave()) backend->HideNow(w);
    } catch (...) {
    }
    return result;
}

LRESULT Win32Backend::HandleInternal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kMsgWake:
            return 0;
        case kMsgRun: {
            std::unique_ptr<std::function<void()>> f(reinterpret_cast<std::function<void()>*>(lParam));
            if (f && *f) (*f)();
            return 0;
        }
        case kMsgTray:
            if (system_)
                if (const auto e = TrayEventFromCallback(lParam, CursorPos()))
                    system_->TrayIconEvent(static_cast<std::uint32_t>(wParam), *e);
            return 0;
        case WM_DISPLAYCHANGE:
            Tell(&SystemEvents::DisplayChanged);
            return 0;
        case kMsgConsoleEnd:
            RunEndRequest();
            SetEvent(consoleDone_);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // Windows may end the process once this returns: the program has ended by then.
            if (wParam) RunEndRequest();
            return 0;
        default:
            if (msg == taskbarCreated_ && taskbarCreated_) {
                // The shell came up anew and knows none of the icons.
                trayIcons_.clear();
                Tell(&SystemEvents::NotificationAreaCreated);
                return 0;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

LRESULT Win32Backend::Handle(WindowId id, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowRecord* rec = windows_.Find(id);
    if (!rec || (rec->hwnd && rec->hwnd != hwnd)) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCCREATE) rec->hwnd = hwnd;
    if (msg == WM_NCDESTROY) {
        // Destroyed by the system along with its owner: the id stays, and does nothing.
        rec->hwnd = nullptr;
        rec->events = nullptr;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    WindowEvents* events = rec->events;
    const WindowKind kind = rec->kind;

    if (kind == WindowKind::Application) {
        switch (msg) {
            case WM_SIZE: {
                const bool minimized = wParam == SIZE_MINIMIZED;
                if (minimized != rec->minimized &&
                    (minimized || wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED)) {
                    rec->minimized = minimized;
                    // Windows hides the windows an owner owns while it is minimized; Wine does
                    // not, so it is asked for (for Windows it has been done already).
                    ShowOwnedPopups(hwnd, minimized ? FALSE : TRUE);
                    // Told from the loop, not from inside the ShowWindow that caused it.
                    PostMessageW(hwnd, kMsgAppState, minimized ? 1 : 0, 0);
                }
                return 0;
            }
            case kMsgAppState:
                if (events) wParam ? events->Minimized() : events->Restored();
                return 0;
            case WM_CLOSE:
                return 0;  // the taskbar's "close": the program ends through its own menu
            case WM_PAINT: {
                PaintScope paint(hwnd);
                return 0;
            }
            case WM_ERASEBKGND:
                return 1;
            default:
                return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }

    if (msg == kMsgHeldMouse) {
        HandleMouse(id, hwnd, LOWORD(wParam), HIWORD(wParam), lParam);
        return 0;
    }
    if (HandleMouse(id, hwnd, msg, wParam, lParam)) return 0;
    switch (msg) {
        case WM_PAINT:
            Paint(id, hwnd);
            return 0;
        case WM_CAPTURECHANGED:
            // A popup that lost the pointer to someone else was taken away.
            if (kind == WindowKind::Popup && reinterpret_cast<HWND>(lParam) != hwnd &&
                IsWindowVisible(hwnd) && events)
                events->CloseRequested();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel
        case WM_MOUSEACTIVATE:
            if (!rec->takesFocus) return MA_NOACTIVATE;
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && events) events->Activated();
            break;
        case WM_KEYDOWN:
            if (events)
                events->KeyDown(KeyFromVirtualKey(wParam),
                                ShiftFromModifiers(GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0,
                                                   GetKeyState(VK_MENU) < 0));
            return 0;
        case WM_CLOSE:
            if (events) events->CloseRequested();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

MouseEvent Win32Backend::EventOf(HWND hwnd, MouseButton b, LPARAM lParam, unsigned shift) const {
    MouseEvent e;
    e.button = b;
    e.client = PointFromLParam(lParam);
    POINT screen{e.client.x, e.client.y};
    ClientToScreen(hwnd, &screen);
    e.screen = {screen.x, screen.y};
    e.shift = shift;
    e.time = static_cast<std::uint32_t>(GetMessageTime());
    return e;
}

bool Win32Backend::HandleMouse(WindowId id, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto mouse = DecodeMouseMessage(msg);
    if (!mouse) return false;
    // While a button is held over one window, the others hear nothing of the pointer.
    if (grabWindow_ && grabWindow_ != id && Find(grabWindow_)) return true;
    WindowRecord* rec = windows_.Find(id);
    const unsigned shift = ShiftFromMouseKeys(wParam, GetKeyState(VK_MENU) < 0);
    WindowEvents* events = rec->events;
    const MouseEvent e = EventOf(hwnd, mouse->button, lParam, shift);
    if (rec->kind == WindowKind::Popup && mouse->kind == MouseMessage::Down) {
        // The popup has the capture: a press outside it is the user dismissing it.
        RECT client;
        GetClientRect(hwnd, &client);
        if (!PtInRect(&client, POINT{e.client.x, e.client.y})) {
            if (events) events->CloseRequested();
            return true;
        }
    }
    switch (mouse->kind) {
        case MouseMessage::Move:
            // Every move the system reports; the program drops those that did not move.
            if (events) events->MouseMove(e);
            return true;
        case MouseMessage::Down:
            // Every move and the release go to this window until the last button is up.
            if (GetCapture() != hwnd) SetCapture(hwnd);
            rec->buttonsDown |= ButtonFlag(mouse->button);
            grabWindow_ = id;
            if (!grabHook_)
                grabHook_ = SetWindowsHookExW(WH_MOUSE_LL, &Win32Backend::LowLevelMouse, instance_, 0);
            if (events) events->MouseDown(e);
            return true;
        case MouseMessage::Up: {
            // The system's and the hook's report of one release, or a release of a press this
            // window never had: told once, or not at all.
            const unsigned flag = ButtonFlag(mouse->button);
            if (!(rec->buttonsDown & flag)) return true;
            rec->buttonsDown &= ~flag;
            if (!rec->buttonsDown) {
                // A shown popup keeps the pointer.
                if (GetCapture() == hwnd && rec->kind != WindowKind::Popup) ReleaseCapture();
                EndGrab();
            }
            if (events) events->MouseUp(e);
            return true;
        }
    }
    return false;
}

void Win32Backend::EndGrab() {
    grabWindow_ = 0;
    if (grabHook_) UnhookWindowsHookEx(grabHook_);
    grabHook_ = nullptr;
}

LRESULT CALLBACK Win32Backend::LowLevelMouse(int code, WPARAM wParam, LPARAM lParam) {
    Win32Backend* backend = gBackend;
    const UINT msg = static_cast<UINT>(wParam);
    const bool wanted =
        msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP;
    if (code == HC_ACTION && backend && backend->grabWindow_ && wanted) {
        const WindowRecord* rec = backend->Find(backend->grabWindow_);
        const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        // Over the window the system tells it itself; elsewhere it is told from here, by a
        // message of its own, so that the window procedure and not this hook does the work.
        if (rec && WindowFromPoint(info->pt) != rec->hwnd) {
            unsigned held = rec->buttonsDown;
            if (msg == WM_LBUTTONUP) held &= ~kLeftButton;
            if (msg == WM_RBUTTONUP) held &= ~kRightButton;
            if (msg == WM_MBUTTONUP) held &= ~kMiddleButton;
            const WORD keys = static_cast<WORD>(
                (held & kLeftButton ? MK_LBUTTON : 0) | (held & kRightButton ? MK_RBUTTON : 0) |
                (held & kMiddleButton ? MK_MBUTTON : 0) | (GetAsyncKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) |
                (GetAsyncKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0));
            POINT client = info->pt;
            ScreenToClient(rec->hwnd, &client);
            PostMessageW(rec->hwnd, kMsgHeldMouse, MAKEWPARAM(msg, keys),
                         MAKELPARAM(static_cast<short>(client.x), static_cast<short>(client.y)));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Win32Backend::Paint(WindowId id, HWND hwnd) {
    PaintScope paint(hwnd);
    WindowRecord* rec = windows_.Find(id);
    if (!rec || !paint.Dc()) return;
    RECT client;
    GetClientRect(hwnd, &client);
    DibCanvas canvas(paint.Dc(), client.right, client.bottom, fonts_);
    if (!canvas.Ok()) return;
    canvas.FillRect({0, 0, client.right, client.bottom}, rec->background);
    if (rec->events) rec->events->Paint(canvas);
    const RECT& area = paint.Area();
    canvas.Pixels();  // lets GDI finish
    BitBlt(paint.Dc(), area.left, area.top, area.right - area.left, area.bottom - area.top, canvas.Dc(),
           area.left, area.top, SRCCOPY);
}

}  // namespace win32
}  // namespace platform
