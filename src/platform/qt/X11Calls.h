#pragma once
// The few X11 requests Qt has no API for. Windows are X window ids (QWidget::winId()); every call
// goes through Qt's own display connection, so requests stay ordered with Qt's.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform::x11 {

// Why no connection to the display can be had, in one line, for after Qt's attempt failed: it
// tries once more with libxcb and reads what the server answered (no server, a refused
// authorization, a malformed name).
std::string WhyNoDisplay(const std::string& name);

// Pushes everything queued on Qt's connection to the server.
void Flush();

// Sets the bounding and input shape to the union of rects; an empty list leaves nothing.
void SetShape(std::uint64_t window, const std::vector<Rect>& rects);
// Removes the shape: the whole window shows and takes input.
void ClearShape(std::uint64_t window);

// Asks for the window at these bounds (root coordinates, the client area).
void MoveResizeWindow(std::uint64_t window, const Rect& bounds);

// For an unmapped window: writes _NET_WM_STATE directly (the window manager reads it at map time).
void SetNetWmStateProperty(std::uint64_t window, bool above, bool skipTaskbar);

// For a mapped window: asks the window manager to add the states.
void RequestNetWmState(std::uint64_t window, bool above, bool skipTaskbar);

// Drops WM_TAKE_FOCUS from WM_PROTOCOLS, so that with WM_HINTS input False the window follows the
// "no input" model and the window manager never hands it the focus.
void DropTakeFocusProtocol(std::uint64_t window);

// Atoms for spotting a new tray host: the MANAGER client message announcing _NET_SYSTEM_TRAY_S<n>.
struct TrayAtoms {
    std::uint32_t manager = 0;
    std::uint32_t selection = 0;
};
TrayAtoms TrayHostAtoms();

// Unmaps a window without telling Qt, which keeps taking it for visible.
void Unmap(std::uint64_t window);

// Asks the XEmbed tray host (its window) to embed window as an icon.
void RequestTrayDock(std::uint32_t host, std::uint64_t window);

// Whether the tray host (its window) asks for icons in a visual with alpha
// (_NET_SYSTEM_TRAY_VISUAL names a 32-bit one).
bool TrayVisualHasAlpha(std::uint32_t host);

// The owner of a selection, or 0.
std::uint32_t SelectionOwner(std::uint32_t selection);

// Makes sure Qt's connection hears StructureNotify on the root window (MANAGER is sent with it).
void ListenToRootStructure();
// The same for another client's window: its DestroyNotify then reaches Qt's event filters.
void ListenToStructure(std::uint32_t window);

// The major opcode of an X extension on Qt's connection, or -1 when the server lacks it.
int ExtensionOpcode(const char* name);

}  // namespace platform::x11
