#pragma once
// The Linux backends' ways in, for the start-up choice between them (LinuxBackend.cpp). Each is
// defined in its own folder; CMake decides which are built.

#include <memory>

#include "platform/Platform.h"

namespace platform {

// The window system is there but cannot do what the program needs.
class Unsupported : public Error {
public:
    using Error::Error;
};

// The X display (XWayland on a Wayland session), through the native backend on libxcb. Throws
// Error when there is no display to open, with the reason in words.
std::unique_ptr<Backend> CreateX11Backend(int& argc, char** argv);

// The compositor named by WAYLAND_DISPLAY. Throws Unsupported when it offers no
// zwlr_layer_shell_v1, Error when there is no compositor to connect to.
std::unique_ptr<Backend> CreateWaylandBackend(int& argc, char** argv);

}  // namespace platform
