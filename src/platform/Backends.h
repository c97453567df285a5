#pragma once
// The Linux backends' ways in, for the start-up choice between them (LinuxBackend.cpp). Each is
// defined in its own folder; CMake decides which are built. The program has each in a module of
// its own, loaded when the choice picks it (BackendModules.cpp); test programs may link them
// (StaticBackends.cpp).

#include <functional>
#include <memory>

#include "platform/Platform.h"

namespace platform {

// The window system is there but cannot do what the program needs.
class Unsupported : public Error {
public:
    using Error::Error;
};

// A backend's module is not where it was installed, or cannot be loaded: a broken installation,
// which no other backend makes up for.
class ModuleMissing : public Error {
public:
    using Error::Error;
};

// The X display (XWayland on a Wayland session), through the native backend on libxcb. Throws
// Error when there is no display to open, with the reason in words.
std::unique_ptr<Backend> CreateX11Backend(int& argc, char** argv);

// The compositor named by WAYLAND_DISPLAY. Throws Unsupported when it offers no
// zwlr_layer_shell_v1, Error when there is no compositor to connect to.
std::unique_ptr<Backend> CreateWaylandBackend(int& argc, char** argv);

enum class LinuxBackendKind { X11, Wayland };

// Makes the backend of a kind, as CreateX11Backend or CreateWaylandBackend does.
using LinuxBackendMaker =
    std::function<std::unique_ptr<Backend>(LinuxBackendKind kind, int& argc, char** argv)>;

// The choice: KULIFA_BACKEND when set, else Wayland where the session has a compositor, X11 where
// the compositor lacks layer-shell or, with DISPLAY set, where Wayland cannot be reached. A
// ModuleMissing from `make` ends the choice.
std::unique_ptr<Backend> ChooseLinuxBackend(int& argc, char** argv, const LinuxBackendMaker& make);

}  // namespace platform
