#pragma once

#include <xcb/xcb.h>

#include "Connection.h"
#include "platform/Platform.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace platform::xcb {

// The keys the program knows, read through the server's XKB keymap. The keymap is fetched when
// the first key arrives (the fly never needs one), and again after the server says it changed.
class Keyboard {
public:
    explicit Keyboard(Connection& connection) : connection_(connection) {}
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    Key Translate(xcb_keycode_t code, std::uint16_t state);
    // A MappingNotify or an XKB keymap change: the next key fetches the keymap anew.
    void KeymapChanged();
    // Lets the keymap go until the next key; true when there was one.
    bool Release();
    // An XKB event (a keymap change is one); true when ev was one.
    bool Handle(const xcb_generic_event_t* ev);

private:
    bool SetUpExtension();
    bool Load();
    void Drop();

    Connection& connection_;
    bool extension_ = false;  // the server knows the program speaks XKB
    std::uint8_t eventBase_ = 0;
    bool tried_ = false;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

// ShiftFlags of an X event's modifier and button state (before the event).
unsigned ShiftFromState(std::uint16_t state);

}  // namespace platform::xcb
