#include "XcbBackend.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "NotificationArea.h"
#include "PaintBuffer.h"
#include "platform/linux/EndSignals.h"
#include "platform/Backends.h"

namespace platform {

namespace {

// The display the program opens: "-display NAME" on the command line wins over DISPLAY.
std::string DisplayName(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0)
            return argv[i + 1];
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

std::string ProgramName(int argc, char** argv) {
    if (argc > 0 && argv[0] && *argv[0]) {
        std::string name = std::filesystem::path(argv[0]).filename().string();
        if (!name.empty()) return name;
    }
    return "Kulifa2";
}

}  // namespace

std::unique_ptr<Backend> CreateX11Backend(int& argc, char** argv) {
    const std::string display = DisplayName(argc, argv);
    if (display.empty()) throw Error("cannot connect to the X display: DISPLAY is not set");
    auto connection = std::make_unique<xcb::Connection>(display);
    return std::make_unique<xcb::XcbBackend>(std::move(connection), ProgramName(argc, argv));
}

namespace xcb {

namespace {

constexpr int kMaxRepairs = 5;

template <class T>
struct Reply {
    T* p;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

void SetProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, int format,
                 std::size_t count, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, static_cast<std::uint8_t>(format),
                        static_cast<std::uint32_t>(count), data);
}

bool RootRelative(const xcb_configure_notify_event_t* ev, xcb_window_t parent, xcb_window_t root) {
    return (ev->response_type & 0x80) || parent == root;
}

}  // namespace

XcbBackend::XcbBackend(std::unique_ptr<Connection> connection, std::string program)
    : connection_(std::move(connection)), program_(std::move(program)), keyboard_(*connection_) {
    xcb_connection_t* c = connection_->Raw();
    // The start's questions go with the connection's second batch, and are all answered in the
    // one wait for the visual below; each answer is read where it is first needed.
    // The root: new tray hosts (MANAGER comes with the structure mask). Nothing else of it is
    // watched, so that other programs' changes to it do not wake the fly.
    const std::uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection_->Root(), XCB_CW_EVENT_MASK, &rootMask);
    if (const auto* shape = xcb_get_extension_data(c, &xcb_shape_id); shape && shape->present)
        shapeEvent_ = shape->first_event;
    primary_ = {connection_->Screen()->width_in_pixels, connection_->Screen()->height_in_pixels};
    if (connection_->HasRandr()) {
        xcb_randr_select_input(c, connection_->Root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        AskPrimary();
    }
    startPointer_ = xcb_query_pointer(c, connection_->Root());
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    endSignals_ = std::make_unique<linuxdesktop::EndSignals>(
        [this] { DeliverSystem([](SystemEvents& s) { s.EndRequested(); }); });
    NotificationArea::Callbacks calls;
    calls.event = [this](std::uint32_t id, const TrayEvent& e) {
        DeliverSystem([&](SystemEvents& s) { s.TrayIconEvent(id, e); });
    };
    calls.newArea = [this] { DeliverSystem([](SystemEvents& s) { s.NotificationAreaCreated(); }); };
    calls.refused = [this](std::uint32_t id) {
        DeliverSystem([&](SystemEvents& s) { s.TrayIconRefused(id); });
    };
    calls.painting = [this]() -> PaintingLibrary& { return Painting(); };
    tray_ = std::make_unique<NotificationArea>(*connection_, program_, std::move(calls));
    writer_ = std::make_unique<ImageWriter>(*connection_, connection_->Visual());
    xcb_flush(c);
}

XcbBackend::~XcbBackend() {
    tray_.reset();
    xcb_connection_t* c = connection_->Raw();
    for (auto& [id, w] : windows_) xcb_destroy_window(c, w.xid);
    windows_.clear();
    if (gc_) xcb_free_gc(c, gc_);
    xcb_flush(c);
    endSignals_.reset();
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

Capabilities XcbBackend::GetCapabilities() const {
    Capabilities caps;
    caps.windowFrames = true;
    return caps;
}

XcbBackend::Win* XcbBackend::Find(WindowId w) {
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : &it->second;
}

WindowId XcbBackend::IdOf(xcb_window_t xid) const {
    for (const auto& [id, w] : windows_)
        if (w.xid == xid) return id;
    return 0;
}

xcb_window_t XcbBackend::NativeWindow(WindowId w) const {
    auto it = windows_.find(w);
    return it == windows_.end() ? 0 : it->second.xid;
}

void XcbBackend::Deliver(WindowId id, const std::function<void(WindowEvents&)>& f) {
    Win* w = Find(id);
    if (!w || !w->events) return;
    batch_.Enter();
    f(*w->events);
    for (WindowId hide : batch_.Leave())
        if (Win* h = Find(hide)) Unmap(*h);
}

void XcbBackend::DeliverSystem(const std::function<void(SystemEvents&)>& f) {
    if (!system_) return;
    batch_.Enter();
    f(*system_);
    for (WindowId hide : batch_.Leave())
        if (Win* h = Find(hide)) Unmap(*h);
}

WindowId XcbBackend::NewWindow(const WindowParams& params, WindowEvents* events) {
    if (params.kind == WindowKind::Application) return 0;
    xcb_connection_t* c = connection_->Raw();
    const Atoms& a = connection_->Atom();
    const VisualInfo& visual = connection_->Visual();
    Win w;
    w.kind = params.kind;
    w.events = events;
    w.params = params;
    w.bounds = params.bounds;
    w.parent = connection_->Root();
    // Only a window the user cannot move himself: a framed one may be dragged anywhere.
    w.keep = params.kind == WindowKind::TopLevel && params.stayOnTop && !params.frame;
    w.xid = xcb_generate_id(c);
    const bool popup = params.kind == WindowKind::Popup;
    std::uint32_t mask =
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    std::vector<std::uint32_t> values = {writer_->PixelValue(params.background), 0, popup ? 1u : 0u,
                                         XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                             XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE |
                                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                             XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS};
    if (visual.colormap) {
        mask |= XCB_CW_COLORMAP;
        values.push_back(visual.colormap);
    }
    const int width = std::max(1, w.bounds.Width()), height = std::max(1, w.bounds.Height());
    xcb_create_window(c, visual.depth, w.xid, connection_->Root(), static_cast<std::int16_t>(w.bounds.left),
                      static_cast<std::int16_t>(w.bounds.top), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.id, mask,
                      values.data());
    if (!gc_) {
        gc_ = xcb_generate_id(c);
        const std::uint32_t noExposures = 0;
        xcb_create_gc(c, gc_, w.xid, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    if (!leader_) leader_ = w.xid;
    // A window without a title of its own (a menu) goes by the program's name.
    connection_->SetName(w.xid, params.title.empty() ? program_ : params.title);
    std::string wmClass = program_ + '\0' + program_ + '\0';
    SetProperty(c, w.xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    SetProperty(c, w.xid, a.netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        SetProperty(c, w.xid, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, std::strlen(host), host);
    SetProperty(c, w.xid, a.wmClientLeader, XCB_ATOM_WINDOW, 32, 1, &leader_);
    if (popup) {
        SetProperty(c, w.xid, a.netWmWindowType, XCB_ATOM_ATOM, 32, 1, &a.netWmWindowTypePopupMenu);
    } else {
        std::vector<xcb_atom_t> protocols{a.wmDeleteWindow};
        if (params.takesFocus) protocols.push_back(a.wmTakeFocus);
        SetProperty(c, w.xid, a.wmProtocols, XCB_ATOM_ATOM, 32, protocols.size(), protocols.data());
        // WM_HINTS: input, the normal state, the group.
        const std::uint32_t hints[9] = {1 | 2 | 64, params.takesFocus ? 1u : 0u, 1, 0, 0, 0, 0, 0, leader_};
        SetProperty(c, w.xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        if (!params.frame) {
            // No decorations (Motif hints); a type that also tells KDE's manager to leave it bare.
            const std::uint32_t motif[5] = {2, 1, 0, 0, 0};
            SetProperty(c, w.xid, a.motifWmHints, a.motifWmHints, 32, 5, motif);
            // A window kept in its place is typed for each manager by the first type on the
            // list that the manager knows (the tiling ones float it if any type on it is a
            // splash). KDE's manager knows its on-screen-display type, and nobody else does: it
            // keeps such a window above all others, the desktop it raises for "show desktop"
            // included, and at the place it asks for (a splash it would centre, under every
            // window raised later). Openbox and xfwm4 go by the splash, which "show desktop"
            // leaves shown.
            std::vector<xcb_atom_t> types{a.kdeNetWmWindowTypeOverride};
            if (w.keep) {
                types.push_back(a.kdeNetWmWindowTypeOnScreenDisplay);
                types.push_back(a.netWmWindowTypeSplash);
            }
            types.push_back(a.netWmWindowTypeNormal);
            SetProperty(c, w.xid, a.netWmWindowType, XCB_ATOM_ATOM, 32, types.size(), types.data());
        } else {
            // A framed window over another one of the program's is its dialog (a message box).
            const xcb_atom_t type =
                params.owner && Find(params.owner) ? a.netWmWindowTypeDialog : a.netWmWindowTypeNormal;
            SetProperty(c, w.xid, a.netWmWindowType, XCB_ATOM_ATOM, 32, 1, &type);
        }
        // Kept above its owner by the window manager.
        if (const Win* owner = Find(params.owner))
            SetProperty(c, w.xid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner->xid);
        WriteSizeHints(w);
        WriteIcon(w);
    }
    if (w.keep && connection_->HasShape()) xcb_shape_select_input(c, w.xid, 1);
    const WindowId id = nextWindow_++;
    windows_.emplace(id, std::move(w));
    return id;
}

void XcbBackend::DestroyWindow(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    xcb_connection_t* c = connection_->Raw();
    const bool wasPopup = std::find(popups_.begin(), popups_.end(), id) != popups_.end();
    popups_.erase(std::remove(popups_.begin(), popups_.end(), id), popups_.end());
    batch_.Forget(id);
    if (leader_ == it->second.xid) leader_ = 0;
    xcb_destroy_window(c, it->second.xid);
    windows_.erase(it);
    if (wasPopup) GrabForPopups();
    DropKeysIfUnused();
    xcb_flush(c);
}

void XcbBackend::WriteSizeHints(Win& w) {
    // WM_NORMAL_HINTS: the program's place and size (USPosition, USSize, PPosition, PSize), fixed
    // (a tiling manager floats a window of one size), static gravity: the bounds are the client's.
    const int width = std::max(1, w.bounds.Width()), height = std::max(1, w.bounds.Height());
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 4 | 8 | 16 | 32 | 512;
    hints[1] = static_cast<std::uint32_t>(w.bounds.left);
    hints[2] = static_cast<std::uint32_t>(w.bounds.top);
    hints[3] = static_cast<std::uint32_t>(width);
    hints[4] = static_cast<std::uint32_t>(height);
    hints[5] = hints[7] = static_cast<std::uint32_t>(width);
    hints[6] = hints[8] = static_cast<std::uint32_t>(height);
    hints[17] = XCB_GRAVITY_STATIC;
    SetProperty(connection_->Raw(), w.xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void XcbBackend::WriteStates(Win& w) {
    // Window managers forget a withdrawn window's states: they are written before every map.
    const Atoms& a = connection_->Atom();
    std::vector<xcb_atom_t> states;
    if (w.params.stayOnTop) states.push_back(a.netWmStateAbove);
    if (w.params.skipTaskbar) {
        states.push_back(a.netWmStateSkipTaskbar);
        states.push_back(a.netWmStateSkipPager);
    }
    SetProperty(connection_->Raw(), w.xid, a.netWmState, XCB_ATOM_ATOM, 32, states.size(), states.data());
}

void XcbBackend::AskStates(Win& w) {
    // And asked for once more after the map, for managers that merge their own states in as they
    // take the window.
    const Atoms& a = connection_->Atom();
    auto send = [&](xcb_atom_t first, xcb_atom_t second) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w.xid;
        ev.type = a.netWmState;
        ev.data.data32[0] = 1;  // add
        ev.data.data32[1] = first;
        ev.data.data32[2] = second;
        ev.data.data32[3] = 1;  // from an application
        xcb_send_event(connection_->Raw(), 0, connection_->Root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    };
    if (w.params.stayOnTop && w.params.skipTaskbar) {
        send(a.netWmStateAbove, a.netWmStateSkipTaskbar);
        send(a.netWmStateSkipPager, 0);
    } else if (w.params.stayOnTop) {
        send(a.netWmStateAbove, 0);
    } else if (w.params.skipTaskbar) {
        send(a.netWmStateSkipTaskbar, a.netWmStateSkipPager);
    }
}

void XcbBackend::Configure(Win& w) {
    if (w.bounds.Empty()) return;
    const std::uint32_t values[4] = {
        static_cast<std::uint32_t>(w.bounds.left), static_cast<std::uint32_t>(w.bounds.top),
        static_cast<std::uint32_t>(w.bounds.Width()), static_cast<std::uint32_t>(w.bounds.Height())};
    xcb_configure_window(
        connection_->Raw(), w.xid,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        values);
    if (w.keep) {
        w.movesInFlight.push_back(w.bounds);
        if (w.movesInFlight.size() > 32) w.movesInFlight.pop_front();
    }
}

void XcbBackend::ApplyShape(Win& w) {
    if (!connection_->HasShape()) return;
    xcb_connection_t* c = connection_->Raw();
    for (xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT}) {
        if (!w.region) {
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, w.xid, 0, 0, XCB_NONE);
            continue;
        }
        std::vector<xcb_rectangle_t> rects;
        rects.reserve(w.region->size());
        for (const Rect& r : *w.region)
            rects.push_back({static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                             static_cast<std::uint16_t>(r.Width()), static_cast<std::uint16_t>(r.Height())});
        // An empty list shows nothing and takes no input, as the program asked.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, w.xid, 0, 0,
                             static_cast<std::uint32_t>(rects.size()), rects.data());
    }
}

void XcbBackend::WriteIcon(Win& w) {
    const Image* image = appIcon_ ? icons_.Find(appIcon_) : nullptr;
    if (!image || !image->Valid()) return;
    std::vector<std::uint32_t> data{static_cast<std::uint32_t>(image->width),
                                    static_cast<std::uint32_t>(image->height)};
    data.insert(data.end(), image->pixels.begin(), image->pixels.end());
    SetProperty(connection_->Raw(), w.xid, connection_->Atom().netWmIcon, XCB_ATOM_CARDINAL, 32, data.size(),
                data.data());
}

void XcbBackend::Activate(Win& w) {
    xcb_connection_t* c = connection_->Raw();
    if (w.kind == WindowKind::Popup) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, w.xid, XCB_CURRENT_TIME);
        return;
    }
    if (!w.params.takesFocus) return;
    const std::uint32_t stack = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, w.xid, XCB_CONFIG_WINDOW_STACK_MODE, &stack);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w.xid;
    ev.type = connection_->Atom().netActiveWindow;
    ev.data.data32[0] = 1;  // from an application
    ev.data.data32[1] = lastTime_;
    xcb_send_event(c, 0, connection_->Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

void XcbBackend::Map(WindowId id, Win& w, bool activate) {
    xcb_connection_t* c = connection_->Raw();
    if (w.kind == WindowKind::Popup) {
        Configure(w);
        const std::uint32_t stack = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w.xid, XCB_CONFIG_WINDOW_STACK_MODE, &stack);
        xcb_map_window(c, w.xid);
        popups_.erase(std::remove(popups_.begin(), popups_.end(), id), popups_.end());
        popups_.push_back(id);
        GrabForPopups();
        w.dirty = true;
        return;
    }
    const bool focus = activate && w.params.takesFocus;
    // With a user time of 0 the window manager does not give the new window the focus.
    const std::uint32_t userTime = focus ? lastTime_ : 0;
    if (!focus || lastTime_ != XCB_CURRENT_TIME)
        SetProperty(c, w.xid, connection_->Atom().netWmUserTime, XCB_ATOM_CARDINAL, 32, 1, &userTime);
    WriteSizeHints(w);
    WriteStates(w);
    Configure(w);
    xcb_map_window(c, w.xid);
    AskStates(w);
    // Some window managers place a new window by a rule of their own even when it asks for its
    // place (tiling ones offset it by the frame they first meant to give it); asked again once
    // it is theirs, they put it there.
    Configure(w);
    if (focus) Activate(w);
    w.dirty = true;
    // What it owns stays above it, also when it was shown first.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (auto& [other, o] : windows_)
        if (o.params.owner == id && o.shown && o.kind == WindowKind::TopLevel)
            xcb_configure_window(c, o.xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void XcbBackend::Unmap(Win& w) {
    w.boundsPending = false;  // the next map puts it at its bounds
    if (w.mapped) ++w.ownUnmaps;
    w.shown = false;
    xcb_unmap_window(connection_->Raw(), w.xid);
    w.movesInFlight.clear();
    const WindowId id = IdOf(w.xid);
    if (std::find(popups_.begin(), popups_.end(), id) != popups_.end()) {
        popups_.erase(std::remove(popups_.begin(), popups_.end(), id), popups_.end());
        GrabForPopups();
    }
    DropKeysIfUnused();
}

void XcbBackend::DropKeysIfUnused() {
    for (const auto& [id, w] : windows_)
        if (w.shown && (w.kind == WindowKind::Popup || w.params.takesFocus)) return;
    freed_ |= keyboard_.Release();
}

void XcbBackend::GrabForPopups() {
    xcb_connection_t* c = connection_->Raw();
    if (popups_.empty()) {
        if (grabbed_) {
            xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
            xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
            grabbed_ = false;
        }
        return;
    }
    const Win* top = Find(popups_.back());
    if (!top) return;
    // Every pointer event comes to the popup, wherever it happens: a press outside closes it.
    xcb_grab_pointer(
        c, 0, top->xid,
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_grab_keyboard(c, 0, top->xid, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    grabbed_ = true;
}

void XcbBackend::SetBounds(WindowId id, const Rect& bounds) {
    Win* w = Find(id);
    if (!w || w->bounds == bounds) return;
    const bool resized = w->bounds.Width() != bounds.Width() || w->bounds.Height() != bounds.Height();
    w->bounds = bounds;
    if (resized) {
        w->dirty = true;
        if (w->kind != WindowKind::Popup) WriteSizeHints(*w);
    }
    if (!w->shown) return;
    w->tries.fill(0);
    if (batch_.Held(id)) {
        // Between a hide and a show of one callback: one ConfigureWindow when it is shown again.
        w->boundsPending = true;
        return;
    }
    Configure(*w);
    xcb_flush(connection_->Raw());
}

void XcbBackend::SetTitle(WindowId id, const std::string& title) {
    if (Win* w = Find(id)) {
        w->params.title = title;
        connection_->SetName(w->xid, title.empty() ? program_ : title);
    }
}

void XcbBackend::Show(WindowId id, bool activate) {
    Win* w = Find(id);
    if (!w) return;
    if (batch_.CancelHide(id) || w->shown) {
        // Never away: only its bounds go to the server, in one request.
        if (std::exchange(w->boundsPending, false)) Configure(*w);
        if (activate) Activate(*w);
        xcb_flush(connection_->Raw());
        return;
    }
    w->shown = true;
    w->tries.fill(0);
    w->lettingGo.fill(false);
    w->mappedAnew = false;
    Map(id, *w, activate);
    xcb_flush(connection_->Raw());
}

void XcbBackend::Hide(WindowId id) {
    Win* w = Find(id);
    if (!w || !w->shown) return;
    if (batch_.DeferHide(id)) return;
    Unmap(*w);
    xcb_flush(connection_->Raw());
}

void XcbBackend::SetWindowState(WindowId id, WindowState state) {
    Win* w = Find(id);
    if (!w || w->kind != WindowKind::TopLevel) return;
    xcb_connection_t* c = connection_->Raw();
    const Atoms& a = connection_->Atom();
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w->xid;
    switch (state) {
        case WindowState::Minimized:
            ev.type = a.wmChangeState;
            ev.data.data32[0] = 3;  // IconicState
            break;
        case WindowState::Maximized:
        case WindowState::Normal:
            ev.type = a.netWmState;
            ev.data.data32[0] = state == WindowState::Maximized ? 1 : 0;
            ev.data.data32[1] = a.netWmStateMaximizedVert;
            ev.data.data32[2] = a.netWmStateMaximizedHorz;
            ev.data.data32[3] = 1;
            if (w->shown) xcb_map_window(c, w->xid);
            break;
    }
    xcb_send_event(c, 0, connection_->Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

void XcbBackend::SetEnabled(WindowId id, bool enabled) {
    if (Win* w = Find(id)) w->enabled = enabled;
}

void XcbBackend::SetRegion(WindowId id, const std::vector<Rect>& rects) {
    Win* w = Find(id);
    if (!w) return;
    w->region = NormalizeRegion(rects);
    w->dirty = true;
    ApplyShape(*w);
    xcb_flush(connection_->Raw());
}

void XcbBackend::ClearRegion(WindowId id) {
    Win* w = Find(id);
    if (!w || !w->region) return;
    w->region.reset();
    w->dirty = true;
    ApplyShape(*w);
    xcb_flush(connection_->Raw());
}

void XcbBackend::SetFocus(WindowId id) {
    Win* w = Find(id);
    if (w && w->shown) {
        Activate(*w);
        xcb_flush(connection_->Raw());
    }
}

void XcbBackend::Invalidate(WindowId id) {
    if (Win* w = Find(id)) w->dirty = true;
}

void XcbBackend::Update(WindowId id) {
    Win* w = Find(id);
    if (w && w->dirty && w->shown) {
        Paint(id, *w);
        xcb_flush(connection_->Raw());
    }
}

PaintingLibrary& XcbBackend::Painting() {
    // Started when something is first painted or measured, not before the first window.
    if (!painting_) painting_ = PaintingLibrary::Start(program_);
    return *painting_;
}

Size XcbBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    return Painting().MeasureText(text, font, flags, maxWidth);
}

void XcbBackend::Paint(WindowId id, Win& w) {
    w.dirty = false;
    const int width = w.bounds.Width(), height = w.bounds.Height();
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return;
    Painting();
    // Nothing of the picture is kept once it is on the window: an exposure paints it again.
    PaintBuffer pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    {
        auto canvas = PixelCanvas::Create(pixels.Pixels(), width, height, 1);
        canvas->Clear();
        if (w.region) canvas->Clip(*w.region);
        canvas->FillRect({0, 0, width, height}, w.params.background);
        Deliver(id, [&](WindowEvents& e) { e.Paint(*canvas); });
    }
    // The window may be gone after its own Paint.
    Win* still = Find(id);
    if (!still) return;
    writer_->Put(still->xid, gc_, pixels.Pixels(), width, height);
}

bool XcbBackend::PaintDirty() {
    bool any = false;
    for (WindowId id : [&] {
             std::vector<WindowId> ids;
             for (auto& [i, w] : windows_)
                 if (w.dirty && w.shown) ids.push_back(i);
             return ids;
         }()) {
        if (Win* w = Find(id); w && w->dirty && w->shown) {
            Paint(id, *w);
            any = true;
        }
    }
    return tray_->PaintDirty() || any;
}

IconId XcbBackend::CreateIcon(const Image& image) { return icons_.Add(image.Valid() ? image : Image{}); }

void XcbBackend::DestroyIcon(IconId icon) {
    icons_.Remove(icon);
    if (appIcon_ == icon) appIcon_ = 0;
}

void XcbBackend::SetApplicationIcon(IconId icon) {
    appIcon_ = icon;
    for (auto& [id, w] : windows_)
        if (w.kind == WindowKind::TopLevel) WriteIcon(w);
}

bool XcbBackend::NotificationAreaPresent() { return tray_->Present(); }

bool XcbBackend::NotifyIcon(NotifyAction action, const TrayIconParams& icon) {
    const Image* image = icon.icon ? icons_.Find(icon.icon) : nullptr;
    if (!image && appIcon_) image = icons_.Find(appIcon_);
    const bool ok = tray_->Notify(action, icon, image);
    xcb_flush(connection_->Raw());
    return ok;
}

Point XcbBackend::CursorPos() {
    xcb_connection_t* c = connection_->Raw();
    // Until the loop first runs, where the pointer was as the program started: no window of the
    // program has been on the screen to move it since.
    const xcb_query_pointer_cookie_t cookie = startPointer_ ? *std::exchange(startPointer_, std::nullopt)
                                                            : xcb_query_pointer(c, connection_->Root());
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, cookie, nullptr));
    return r ? Point{r->root_x, r->root_y} : Point{};
}

void XcbBackend::ForgetStartAnswers() {
    // From the first round of the loop on, events may have changed what the start was told.
    if (startPointer_)
        xcb_discard_reply(connection_->Raw(), std::exchange(startPointer_, std::nullopt)->sequence);
    tray_->ForgetStartAnswer();
}

void XcbBackend::AskPrimary() {
    xcb_connection_t* c = connection_->Raw();
    primaryAsked_ = {xcb_randr_query_version(c, 1, 5), xcb_randr_get_monitors(c, connection_->Root(), 1)};
}

void XcbBackend::ReadPrimary() {
    if (!primaryAsked_) return;
    xcb_connection_t* c = connection_->Raw();
    const auto [version, monitors] = *std::exchange(primaryAsked_, std::nullopt);
    std::free(xcb_randr_query_version_reply(c, version, nullptr));
    Reply<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c, monitors, nullptr));
    Size found{connection_->Screen()->width_in_pixels, connection_->Screen()->height_in_pixels};
    if (r) {
        bool first = true;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            if (first || it.data->primary) found = {it.data->width, it.data->height};
            first = false;
            if (it.data->primary) break;
        }
    }
    primary_ = found;
}

void XcbBackend::Post(std::function<void()> f) {
    posted_.push_back(std::move(f));
    if (wake_[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
}

WindowId XcbBackend::PopupAt(Point screen, bool& inside) const {
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
        auto w = windows_.find(*it);
        if (w != windows_.end() && w->second.bounds.Contains(screen)) {
            inside = true;
            return *it;
        }
    }
    inside = false;
    return popups_.empty() ? 0 : popups_.back();
}

WindowId XcbBackend::PointerTarget(WindowId id, MouseEvent& e, bool& inside) {
    inside = true;
    if (popups_.empty()) return id;
    const WindowId target = PopupAt(e.screen, inside);
    if (target == id) return id;
    const Win* t = Find(target);
    if (!t) return 0;
    e.client = {e.screen.x - t->bounds.left, e.screen.y - t->bounds.top};
    return target;
}

void XcbBackend::OnButton(xcb_button_press_event_t* ev, bool press) {
    lastTime_ = ev->time;
    MouseButton button;
    switch (ev->detail) {
        case 1:
            button = MouseButton::Left;
            break;
        case 2:
            button = MouseButton::Middle;
            break;
        case 3:
            button = MouseButton::Right;
            break;
        default:
            return;  // wheels and extra buttons
    }
    WindowId id = IdOf(ev->event);
    if (!id) return;
    MouseEvent e;
    e.button = button;
    e.screen = {ev->root_x, ev->root_y};
    e.client = {ev->event_x, ev->event_y};
    e.time = ev->time;
    e.shift = ShiftFromState(ev->state);
    e.shift = press ? (e.shift | ButtonFlag(button)) : (e.shift & ~ButtonFlag(button));
    bool inside = true;
    id = PointerTarget(id, e, inside);
    if (press && !inside) {
        Deliver(id, [](WindowEvents& w) { w.CloseRequested(); });
        return;
    }
    Win* w = Find(id);
    if (!w || !w->enabled) return;
    Deliver(id, [&](WindowEvents& w) { press ? w.MouseDown(e) : w.MouseUp(e); });
}

void XcbBackend::OnMotion(xcb_motion_notify_event_t* ev) {
    lastTime_ = ev->time;
    WindowId id = IdOf(ev->event);
    if (!id) return;
    MouseEvent e;
    e.screen = {ev->root_x, ev->root_y};
    e.client = {ev->event_x, ev->event_y};
    e.time = ev->time;
    e.shift = ShiftFromState(ev->state);
    bool inside = true;
    id = PointerTarget(id, e, inside);
    Win* w = Find(id);
    if (!w || !w->enabled) return;
    // Every move the server reports goes on: the ui drops the ones that did not move.
    Deliver(id, [&](WindowEvents& w) { w.MouseMove(e); });
}

void XcbBackend::OnKey(xcb_key_press_event_t* ev) {
    lastTime_ = ev->time;
    WindowId id = popups_.empty() ? IdOf(ev->event) : popups_.back();
    Win* w = Find(id);
    if (!w || !w->enabled) return;
    const Key key = keyboard_.Translate(ev->detail, ev->state);
    const unsigned shift = ShiftFromState(ev->state);
    Deliver(id, [&](WindowEvents& w) { w.KeyDown(key, shift); });
}

bool XcbBackend::MayRepair(Win& w, Aspect aspect) {
    if (w.lettingGo[aspect]) return false;
    if (++w.tries[aspect] <= kMaxRepairs) return true;
    w.lettingGo[aspect] = true;
    static const char* const what[kAspects] = {"its place", "being shown", "its states", "its shape"};
    std::fprintf(stderr,
                 "%s: the window manager keeps undoing what the window \"%s\" asked for (%s); leaving it\n",
                 program_.c_str(), w.params.title.c_str(), what[aspect]);
    return false;
}

void XcbBackend::OnConfigure(xcb_configure_notify_event_t* ev) {
    const WindowId id = IdOf(ev->window);
    Win* w = Find(id);
    if (!w || ev->event != ev->window) return;
    if (!w->keep || !w->shown) return;
    const bool rootRelative = RootRelative(ev, w->parent, connection_->Root());
    const Rect got{ev->x, ev->y, ev->x + ev->width, ev->y + ev->height};
    auto same = [&](const Rect& r) {
        return rootRelative ? r == got : (r.Width() == got.Width() && r.Height() == got.Height());
    };
    for (auto it = w->movesInFlight.begin(); it != w->movesInFlight.end(); ++it)
        if (same(*it)) {
            // Where we asked a moment ago: the server is catching up with our own moves.
            const bool latest = *it == w->bounds;
            w->movesInFlight.erase(w->movesInFlight.begin(), it + 1);
            if (latest || w->movesInFlight.empty()) w->tries.fill(0);
            return;
        }
    if (same(w->bounds)) {
        w->tries.fill(0);
        return;
    }
    if (!rootRelative && !w->movesInFlight.empty()) return;
    // Moved or resized by another hand: back to where the program put it.
    if (MayRepair(*w, kPlace)) {
        Configure(*w);
        xcb_flush(connection_->Raw());
    }
}

void XcbBackend::OnUnmap(xcb_unmap_notify_event_t* ev) {
    const WindowId id = IdOf(ev->window);
    Win* w = Find(id);
    if (!w || ev->event != ev->window) return;
    w->mapped = false;
    if (w->ownUnmaps > 0) {
        --w->ownUnmaps;
        return;
    }
    if (w->kind == WindowKind::Popup && w->shown) {
        // Taken away by the system.
        Deliver(id, [](WindowEvents& e) { e.CloseRequested(); });
        return;
    }
    if (!w->keep || !w->shown) return;
    // Unmapped or iconified by someone else: shown again, as it was.
    if (MayRepair(*w, kShown)) ShowAgain(*w);
}

void XcbBackend::ShowAgain(Win& w) {
    xcb_connection_t* c = connection_->Raw();
    // A manager that unmapped the window shows it again when it asks to be mapped. One that
    // hides a window it leaves mapped (the compositing ones, for an iconified window or all of
    // them while the desktop is shown) hears no request in a map of a mapped window: the window
    // is withdrawn and mapped anew, a new window to it, which it shows (mutter ends "show
    // desktop" for a window that comes up meanwhile, minimizing the others).
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w.xid), nullptr));
    if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED) {
        ++w.ownUnmaps;
        xcb_unmap_window(c, w.xid);
        // The synthetic UnmapNotify that withdraws a window (ICCCM 4.1.4).
        xcb_unmap_notify_event_t ev{};
        ev.response_type = XCB_UNMAP_NOTIFY;
        ev.event = connection_->Root();
        ev.window = w.xid;
        xcb_send_event(c, 0, connection_->Root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        w.movesInFlight.clear();
        w.mappedAnew = true;
    }
    WriteStates(w);
    xcb_map_window(c, w.xid);
    AskStates(w);
    Configure(w);
    xcb_flush(c);
}

void XcbBackend::OnProperty(xcb_property_notify_event_t* ev) {
    const Atoms& a = connection_->Atom();
    const WindowId id = IdOf(ev->window);
    Win* w = Find(id);
    if (!w || !w->keep || !w->shown || ev->state != XCB_PROPERTY_NEW_VALUE) return;
    xcb_connection_t* c = connection_->Raw();
    if (ev->atom == a.netWmState) {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w->xid, a.netWmState, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (!r || r->format != 32) return;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.p));
        const int n = xcb_get_property_value_length(r.p) / 4;
        bool above = false, skip = false, hidden = false;
        for (int i = 0; i < n; ++i) {
            above |= atoms[i] == a.netWmStateAbove;
            skip |= atoms[i] == a.netWmStateSkipTaskbar;
            hidden |= atoms[i] == a.netWmStateHidden;
        }
        const bool lost = (w->params.stayOnTop && !above) || (w->params.skipTaskbar && !skip);
        if (hidden) {
            // Reports of the window as it was before it was mapped anew change nothing.
            if (!w->mappedAnew && MayRepair(*w, kShown)) ShowAgain(*w);
        } else if (lost && MayRepair(*w, kStates)) {
            AskStates(*w);
            xcb_flush(c);
        }
    } else if (ev->atom == a.wmState) {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w->xid, a.wmState, a.wmState, 0, 2), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 4) return;
        const std::uint32_t state = *static_cast<const std::uint32_t*>(xcb_get_property_value(r.p));
        if (state == 1) w->mappedAnew = false;
        if (state == 3 && !w->mappedAnew && MayRepair(*w, kShown)) ShowAgain(*w);
    }
}

void XcbBackend::OnClientMessage(xcb_client_message_event_t* ev) {
    const Atoms& a = connection_->Atom();
    const WindowId id = IdOf(ev->window);
    Win* w = Find(id);
    if (!w || ev->type != a.wmProtocols || ev->format != 32) return;
    if (ev->data.data32[0] == a.wmDeleteWindow) {
        Deliver(id, [](WindowEvents& e) { e.CloseRequested(); });
    } else if (ev->data.data32[0] == a.wmTakeFocus && w->params.takesFocus && w->enabled) {
        xcb_set_input_focus(connection_->Raw(), XCB_INPUT_FOCUS_PARENT, w->xid, ev->data.data32[1]);
        xcb_flush(connection_->Raw());
    }
}

void XcbBackend::OnShape(xcb_generic_event_t* ev) {
    auto* sn = reinterpret_cast<xcb_shape_notify_event_t*>(ev);
    const WindowId id = IdOf(sn->affected_window);
    Win* w = Find(id);
    if (!w || !w->keep || !w->shown) return;
    bool right = true;
    if (!w->region) {
        right = !sn->shaped;
    } else {
        // The extents of what was asked for, against what the server now has.
        Rect ext{};
        bool any = false;
        for (const Rect& r : *w->region) {
            if (!any) ext = r;
            ext = {std::min(ext.left, r.left), std::min(ext.top, r.top), std::max(ext.right, r.right),
                   std::max(ext.bottom, r.bottom)};
            any = true;
        }
        const Rect got{sn->extents_x, sn->extents_y, sn->extents_x + sn->extents_width,
                       sn->extents_y + sn->extents_height};
        right = sn->shaped && (any ? got == ext : got.Empty());
    }
    if (!right && MayRepair(*w, kShape)) {
        ApplyShape(*w);
        xcb_flush(connection_->Raw());
    }
}

void XcbBackend::Dispatch(xcb_generic_event_t* ev) {
    if (tray_->Handle(ev)) return;
    const std::uint8_t type = ev->response_type & 0x7F;
    switch (type) {
        case 0:
            return;  // an error of a request that needed no answer (a window gone meanwhile)
        case XCB_EXPOSE: {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
            if (Win* w = Find(IdOf(e->window))) w->dirty = true;
            return;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            OnButton(reinterpret_cast<xcb_button_press_event_t*>(ev), type == XCB_BUTTON_PRESS);
            return;
        case XCB_MOTION_NOTIFY:
            OnMotion(reinterpret_cast<xcb_motion_notify_event_t*>(ev));
            return;
        case XCB_KEY_PRESS:
            OnKey(reinterpret_cast<xcb_key_press_event_t*>(ev));
            return;
        case XCB_FOCUS_IN: {
            auto* e = reinterpret_cast<xcb_focus_in_event_t*>(ev);
            if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->mode == XCB_NOTIFY_MODE_GRAB ||
                e->mode == XCB_NOTIFY_MODE_UNGRAB)
                return;
            const WindowId id = IdOf(e->event);
            if (Win* w = Find(id); w && w->kind == WindowKind::TopLevel)
                Deliver(id, [](WindowEvents& e) { e.Activated(); });
            return;
        }
        case XCB_CONFIGURE_NOTIFY:
            OnConfigure(reinterpret_cast<xcb_configure_notify_event_t*>(ev));
            return;
        case XCB_MAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
            if (Win* w = Find(IdOf(e->window)); w && e->event == e->window) w->mapped = true;
            return;
        }
        case XCB_UNMAP_NOTIFY:
            OnUnmap(reinterpret_cast<xcb_unmap_notify_event_t*>(ev));
            return;
        case XCB_REPARENT_NOTIFY: {
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
            if (Win* w = Find(IdOf(e->window)); w && e->event == e->window) w->parent = e->parent;
            return;
        }
        case XCB_PROPERTY_NOTIFY:
            OnProperty(reinterpret_cast<xcb_property_notify_event_t*>(ev));
            return;
        case XCB_CLIENT_MESSAGE:
            OnClientMessage(reinterpret_cast<xcb_client_message_event_t*>(ev));
            return;
        case XCB_MAPPING_NOTIFY:
            keyboard_.KeymapChanged();
            return;
        default:
            break;
    }
    if (shapeEvent_ && type == shapeEvent_) {
        OnShape(ev);
        return;
    }
    if (keyboard_.Handle(ev)) return;
    if (connection_->HasRandr() && (type == connection_->RandrEventBase() + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == connection_->RandrEventBase() + XCB_RANDR_NOTIFY)) {
        ReadPrimary();
        const Size before = primary_;
        AskPrimary();
        ReadPrimary();
        if (primary_ != before) DeliverSystem([](SystemEvents& s) { s.DisplayChanged(); });
    }
}

bool XcbBackend::HandlePending(bool evenIfQuitting) {
    xcb_connection_t* c = connection_->Raw();
    bool any = false;
    auto going = [&] { return evenIfQuitting || !quit_; };
    ForgetStartAnswers();
    while (xcb_generic_event_t* ev = going() ? xcb_poll_for_event(c) : nullptr) {
        any = true;
        Dispatch(ev);
        std::free(ev);
    }
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "%s: the connection to the X display was lost\n", program_.c_str());
        std::exit(1);
    }
    // Only what is waiting now: a function posted by one of them waits for the next round.
    for (std::size_t n = posted_.size(); n > 0 && !posted_.empty() && going(); --n) {
        any = true;
        auto f = std::move(posted_.front());
        posted_.pop_front();
        batch_.Enter();
        f();
        for (WindowId hide : batch_.Leave())
            if (Win* h = Find(hide)) Unmap(*h);
    }
    return any;
}

// One round of the loop: what is waiting is handled and the windows painted; only when nothing
// was waiting does it sleep, until the server, the bus or a signal has something.
void XcbBackend::RunOnce() {
    xcb_connection_t* c = connection_->Raw();
    endSignals_->Process();
    bool any = HandlePending(false);
    // What the events asked for (a jump's one move) goes out before the bus is looked at.
    xcb_flush(c);
    any |= tray_->Process();
    freed_ |= PaintDirty();
    xcb_flush(c);
    // The program's first sight is on the screen: the icons need not wait any longer.
    tray_->StartDocking();
    xcb_flush(c);
    if (quit_ || any || !posted_.empty()) return;
    if (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c)) {
        // Read in while waiting for a reply: handled before sleeping.
        Dispatch(ev);
        std::free(ev);
        return;
    }
    // What the start, the paintings or a keymap let go of since the last sleep goes back to the
    // system before sleeping: free pages inside the heap would otherwise stay the program's
    // dirty memory for as long as it rests. A round without either (a jump) has nothing to give.
    if (std::exchange(freed_, false)) malloc_trim(0);
    std::vector<pollfd> fds{{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int timeout = -1;
    endSignals_->AddPollFds(fds, timeout);
    tray_->AddPollFds(fds, timeout);
    if (poll(fds.data(), fds.size(), timeout) < 0) return;
    if (fds[1].revents & POLLIN) {
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
    }
}

void XcbBackend::Run() {
    for (WindowId hide : batch_.TakeAll())
        if (Win* h = Find(hide)) Unmap(*h);
    if (quit_) {
        // A Quit made before Run: the events already waiting are handled first.
        HandlePending(true);
        PaintDirty();
        xcb_flush(connection_->Raw());
    }
    while (!quit_) RunOnce();
    quit_ = false;
}

void XcbBackend::RunUntil(const std::function<bool()>& done) {
    for (WindowId hide : batch_.TakeAll())
        if (Win* h = Find(hide)) Unmap(*h);
    while (!quit_ && !done()) RunOnce();
}

void XcbBackend::Quit() {
    quit_ = true;
    if (wake_[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
}

}  // namespace xcb
}  // namespace platform
