/*
 * Folds the main and keypad variants of a key into one Key through a stateless switch; a keysym it
 * does not list, 0 included, becomes Key::Other.
 */
#include "Keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace platform::linuxdesktop {

Key KeyOfSym(std::uint32_t keysym) {
    switch (keysym) {
        case XKB_KEY_Return:
        case XKB_KEY_KP_Enter:
            return Key::Enter;
        case XKB_KEY_Escape:
            return Key::Escape;
        case XKB_KEY_space:
        case XKB_KEY_KP_Space:
            return Key::Space;
        case XKB_KEY_Tab:
        // Shift+Tab commonly arrives as this keysym; without the case it would be Key::Other.
        case XKB_KEY_ISO_Left_Tab:
        case XKB_KEY_KP_Tab:
            return Key::Tab;
        case XKB_KEY_Up:
        case XKB_KEY_KP_Up:
            return Key::Up;
        case XKB_KEY_Down:
        case XKB_KEY_KP_Down:
            return Key::Down;
        default:
            return Key::Other;
    }
}

}  // namespace platform::linuxdesktop
