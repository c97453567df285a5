#pragma once
// The keys the program tells apart, from the keysyms xkbcommon gives every Linux backend: the
// same key means the same thing on X11 and on Wayland, keypad and all.

#include <cstdint>

#include "platform/Platform.h"

namespace platform::linuxdesktop {

// keysym: an xkb_keysym_t, as xkb_state_key_get_one_sym gives it.
Key KeyOfSym(std::uint32_t keysym);

}  // namespace platform::linuxdesktop
