// The start-up choice with both Linux backends linked in, for test programs that drive the
// program's start-up from their own executable (which has no modules beside it).

#include "platform/Backends.h"

namespace platform {

std::unique_ptr<Backend> CreateNativeBackend(int& argc, char** argv) {
    return ChooseLinuxBackend(argc, argv, [](LinuxBackendKind kind, int& c, char** v) {
        return kind == LinuxBackendKind::X11 ? CreateX11Backend(c, v) : CreateWaylandBackend(c, v);
    });
}

}  // namespace platform
