#include "Keyboard.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/Keys.h"

// xcb/xkb.h names a field "explicit" and cannot be read as C++: its extension and the one
// request needed here are declared as it declares them.
extern "C" {
extern xcb_extension_t xcb_xkb_id;
xcb_void_cookie_t xcb_xkb_select_events(xcb_connection_t* c, std::uint16_t deviceSpec,
                                        std::uint16_t affectWhich, std::uint16_t clear,
                                        std::uint16_t selectAll, std::uint16_t affectMap, std::uint16_t map,
                                        const void* details);
}

namespace platform::xcb {

namespace {

// From the XKB protocol.
constexpr std::uint16_t kUseCoreKeyboard = 256;
constexpr std::uint8_t kNewKeyboardNotify = 0, kMapNotify = 1;  // an event's xkbType
constexpr std::uint16_t kNewKeyboardNotifyMask = 1 << kNewKeyboardNotify, kMapNotifyMask = 1 << kMapNotify;
constexpr std::uint16_t kAllMapParts = 0xFF;

}  // namespace

unsigned ShiftFromState(std::uint16_t state) {
    unsigned s = 0;
    if (state & XCB_MOD_MASK_SHIFT) s |= kShift;
    if (state & XCB_MOD_MASK_CONTROL) s |= kCtrl;
    if (state & XCB_MOD_MASK_1) s |= kAlt;
    if (state & XCB_BUTTON_MASK_1) s |= kLeftButton;
    if (state & XCB_BUTTON_MASK_2) s |= kMiddleButton;
    if (state & XCB_BUTTON_MASK_3) s |= kRightButton;
    return s;
}

Keyboard::~Keyboard() {
    Drop();
    if (context_) xkb_context_unref(context_);
}

void Keyboard::Drop() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    state_ = nullptr;
    keymap_ = nullptr;
}

bool Keyboard::Release() {
    const bool had = keymap_ != nullptr || context_ != nullptr;
    KeymapChanged();
    if (context_) xkb_context_unref(context_);
    context_ = nullptr;
    return had;
}

void Keyboard::KeymapChanged() {
    Drop();
    tried_ = false;
}

bool Keyboard::SetUpExtension() {
    xcb_connection_t* c = connection_.Raw();
    // The extension is first asked for here (a server without it says so): the start of a
    // program that may never take a key does not wait for it.
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr))
        return false;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present) return false;
    extension_ = true;
    eventBase_ = xkb->first_event;
    // A client that speaks XKB hears of keymap changes (another client's, a layout switch) only
    // as it asks: not even the core MappingNotify comes otherwise.
    const std::uint16_t events = kNewKeyboardNotifyMask | kMapNotifyMask;
    xcb_xkb_select_events(c, kUseCoreKeyboard, events, 0, events, kAllMapParts, kAllMapParts, nullptr);
    return true;
}

bool Keyboard::Handle(const xcb_generic_event_t* ev) {
    if (!extension_ || (ev->response_type & 0x7F) != eventBase_) return false;
    const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(ev)[1];
    if (xkbType == kNewKeyboardNotify || xkbType == kMapNotify) KeymapChanged();
    return true;
}

bool Keyboard::Load() {
    if (tried_) return state_ != nullptr;
    tried_ = true;
    xcb_connection_t* c = connection_.Raw();
    if (!extension_ && !SetUpExtension()) return false;
    if (!context_)
        context_ = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                                  XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context_) return false;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return false;
    keymap_ = xkb_x11_keymap_new_from_device(context_, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) return false;
    state_ = xkb_x11_state_new_from_device(keymap_, c, device);
    return state_ != nullptr;
}

Key Keyboard::Translate(xcb_keycode_t code, std::uint16_t state) {
    if (!Load()) return Key::Other;
    // The event's own modifiers and group, not a state tracked on the side: keys pressed while
    // another program had the focus count as they were when this one arrived.
    const xkb_mod_mask_t mods = state & 0xFF;
    const xkb_layout_index_t group = (state >> 13) & 3;
    xkb_state_update_mask(state_, mods, 0, 0, 0, 0, group);
    return linuxdesktop::KeyOfSym(xkb_state_key_get_one_sym(state_, code));
}

}  // namespace platform::xcb
