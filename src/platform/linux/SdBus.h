#pragma once
// The sd-bus calls of the notification icon, from libsystemd opened the first time an icon goes
// on a session bus: a session with no bus (or an X11 one whose XEmbed tray takes the icon
// before a bus is asked) never maps libsystemd and the libraries it pulls in. The table is
// typed from sd-bus's own declarations, so a call through it is checked as a direct call is.

#include <systemd/sd-bus.h>

#include <string>

namespace platform::linuxdesktop {

#define KULIFA_SD_BUS_CALLS(X)          \
    X(sd_bus_add_match_async)           \
    X(sd_bus_add_object_vtable)         \
    X(sd_bus_call_async)                \
    X(sd_bus_call_method_async)         \
    X(sd_bus_close_unref)               \
    X(sd_bus_emit_signal)               \
    X(sd_bus_error_has_name)            \
    X(sd_bus_error_set)                 \
    X(sd_bus_error_setf)                \
    X(sd_bus_get_events)                \
    X(sd_bus_get_fd)                    \
    X(sd_bus_get_timeout)               \
    X(sd_bus_get_unique_name)           \
    X(sd_bus_message_append)            \
    X(sd_bus_message_append_array)      \
    X(sd_bus_message_append_strv)       \
    X(sd_bus_message_close_container)   \
    X(sd_bus_message_enter_container)   \
    X(sd_bus_message_exit_container)    \
    X(sd_bus_message_get_error)         \
    X(sd_bus_message_get_member)        \
    X(sd_bus_message_is_method_error)   \
    X(sd_bus_message_new_method_call)   \
    X(sd_bus_message_new_method_return) \
    X(sd_bus_message_open_container)    \
    X(sd_bus_message_read)              \
    X(sd_bus_message_read_array)        \
    X(sd_bus_message_read_strv)         \
    X(sd_bus_message_skip)              \
    X(sd_bus_message_unref)             \
    X(sd_bus_open_user)                 \
    X(sd_bus_process)                   \
    X(sd_bus_reply_method_return)       \
    X(sd_bus_request_name_async)        \
    X(sd_bus_send)                      \
    X(sd_bus_slot_unref)

struct SdBusCalls {
#define KULIFA_SD_BUS_FIELD(name) decltype(&::name) name = nullptr;
    KULIFA_SD_BUS_CALLS(KULIFA_SD_BUS_FIELD)
#undef KULIFA_SD_BUS_FIELD
};

// SD_BUS_VTABLE_START refers to libsystemd's sd_bus_object_vtable_format, a reference that exists
// only so that a program linked against the library needs one that reads this vtable format;
// sd-bus itself checks merely that the reference is there. Since the library is opened at run
// time, a static vtable cannot refer to its symbol: the macro, used within this namespace, finds
// this one instead (the value is the format's, as sd-bus defines it).
inline constexpr unsigned sd_bus_object_vtable_format = 242;

// The library's soname, as the package depends on it.
inline constexpr const char* kSdBusLibrary = "libsystemd.so.0";

// The calls, libsystemd loaded on the first use. Throws Error naming the library (or the
// missing call) and why, on the first use and every later one.
const SdBusCalls& SdBus();

// Whether this session can have a bus to connect to, known without loading sd-bus: not where
// DBUS_SESSION_BUS_ADDRESS lists only "disabled:" addresses, nor, where it is unset, where
// $XDG_RUNTIME_DIR/bus is no socket (sd-bus's own choice then). Everywhere else sd-bus tries,
// and its failure to connect is the answer.
bool SessionBusMayExist();

}  // namespace platform::linuxdesktop
