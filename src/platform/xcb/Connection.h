#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform::xcb {

// Every atom the backend uses, interned in one batch when it connects: nothing on the way of a
// jump waits for the server.
struct Atoms {
    xcb_atom_t wmProtocols, wmDeleteWindow, wmTakeFocus, wmState, wmChangeState, wmClientLeader;
    xcb_atom_t netWmState, netWmStateAbove, netWmStateSkipTaskbar, netWmStateSkipPager, netWmStateHidden,
        netWmStateMaximizedVert, netWmStateMaximizedHorz;
    xcb_atom_t netWmWindowType, netWmWindowTypeNormal, netWmWindowTypeDialog, netWmWindowTypeSplash,
        netWmWindowTypePopupMenu, netWmWindowTypeTooltip, kdeNetWmWindowTypeOverride,
        kdeNetWmWindowTypeOnScreenDisplay;
    xcb_atom_t motifWmHints, netWmName, utf8String, netWmPid, netWmUserTime, netActiveWindow, netWmIcon;
    xcb_atom_t trayManager, traySelection, trayOpcode, trayVisual, xembed, xembedInfo;
    xcb_atom_t compositeSelection;  // _NET_WM_CM_S<screen>: owned while a compositing manager runs
};

// The visual the program's windows are made with, and how a 0xAARRGGBB pixel becomes one of its
// pixels.
struct VisualInfo {
    xcb_visualid_t id = 0;
    std::uint8_t depth = 0;
    std::uint8_t visualClass = 0;
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    xcb_colormap_t colormap = 0;  // 0: the screen's default colormap
    bool argb = false;            // a 32-bit visual with alpha (the fly's see-through corners)
};

// The connection to the X server and what is learnt about it once at the start. The start asks
// in two batches, each one wait: the extensions, the resources and the atoms, then what needs
// the atoms (whether a compositing manager runs, for the visual); the backend puts its own
// questions in the second batch before it first needs the visual.
class Connection {
public:
    // Connects to name (empty: DISPLAY). Throws Error with the reason the server gave, in words.
    explicit Connection(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* Raw() const { return c_; }
    xcb_screen_t* Screen() const { return screen_; }
    xcb_window_t Root() const { return screen_->root; }
    int ScreenNumber() const { return screenNumber_; }
    const Atoms& Atom() const { return atoms_; }
    // The first call waits for the answer about the compositing manager.
    const VisualInfo& Visual();
    // The screen's own (root) visual, for windows a tray host embeds.
    VisualInfo RootVisual() const;
    // A visual of the screen by id, for a tray host that names the one it wants.
    bool FindVisual(xcb_visualid_t id, VisualInfo& out) const;

    bool HasShape() const { return shape_; }
    bool HasRandr() const { return randrEvent_ >= 0; }
    int RandrEventBase() const { return randrEvent_; }

    // Dots per inch the program's texts are scaled by: Xft.dpi where the desktop sets it, else 96.
    int Dpi() const { return dpi_; }

    // The largest request the server takes without BIG-REQUESTS, in bytes: pictures go in strips
    // of it, so that the start need not wait to turn that extension on.
    std::size_t MaxRequestBytes() const { return maxRequest_; }

    // A window's name as window managers, pagers and trays read it: WM_NAME and _NET_WM_NAME.
    void SetName(xcb_window_t window, const std::string& name) const;

private:
    void InternAtoms();
    void ChooseVisual(xcb_window_t compositeOwner);
    void ReadResources(xcb_get_property_cookie_t cookie);
    void QueryExtensions();

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    Atoms atoms_{};
    VisualInfo visual_;
    bool visualChosen_ = false;
    xcb_get_selection_owner_cookie_t compositeOwner_{};
    bool shape_ = false;
    int randrEvent_ = -1;
    int dpi_ = 96;
    std::size_t maxRequest_ = 0;
};

// The message for a display that cannot be used, as the user reads it.
std::string DisplayRefusal(const std::string& name, int error, const std::string& serverSaid);

}  // namespace platform::xcb
