// The Linux start-up choice of backend: the native Wayland one where the compositor lets a
// program place its own surfaces (the layer-shell protocol), the X11 one (XWayland on a Wayland
// session) everywhere else. KULIFA_BACKEND=wayland or KULIFA_BACKEND=x11 forces one.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Backends.h"
#include "platform/Platform.h"

namespace platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

void ReportStartupFailure(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
}

std::unique_ptr<Backend> ChooseLinuxBackend(int& argc, char** argv, const LinuxBackendMaker& make) {
    const std::string forced = Env("KULIFA_BACKEND");
    if (forced == "x11") return make(LinuxBackendKind::X11, argc, argv);
    if (forced == "wayland") return make(LinuxBackendKind::Wayland, argc, argv);
    if (!forced.empty())
        throw Error(
            "KULIFA_BACKEND must be \"wayland\" or \"x11\" (or unset to choose by the session), not \"" +
            forced + "\"");

    if (!Env("WAYLAND_DISPLAY").empty() || !Env("WAYLAND_SOCKET").empty()) {
        try {
            return make(LinuxBackendKind::Wayland, argc, argv);
        } catch (const ModuleMissing&) {
            throw;
        } catch (const Unsupported&) {
            // A compositor without layer-shell (GNOME's): its XWayland places X11 windows as asked.
        } catch (const Error&) {
            // No compositor to talk to after all; an X display may still be there.
            if (Env("DISPLAY").empty()) throw;
        }
    }
    return make(LinuxBackendKind::X11, argc, argv);
}

}  // namespace platform
