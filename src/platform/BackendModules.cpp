// The program's start-up choice: each Linux backend is a module (BackendModule.h) installed in
// the package's own folder, found from where the executable is, never from the current folder
// or the environment; only the chosen backend and the libraries it links are mapped.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/BackendModule.h"
#include "platform/Backends.h"
#include "platform/SharedLibrary.h"

namespace platform {

namespace {

std::unique_ptr<Backend> LoadBackend(LinuxBackendKind kind, int& argc, char** argv) {
    KulifaBackendModuleEntry entry = nullptr;
    try {
        const std::string file = kind == LinuxBackendKind::X11 ? "x11.so" : "wayland.so";
        const std::filesystem::path path =
            std::filesystem::path(SharedLibrary::ExecutableFolder()) / KULIFA_MODULE_DIR / file;
        // Loaded for good: the backend's code must outlive the backend.
        static const SharedLibrary* loaded[2] = {};
        const SharedLibrary*& module = loaded[kind == LinuxBackendKind::X11 ? 0 : 1];
        if (!module) module = new SharedLibrary(path.lexically_normal().string());
        module->Resolve(entry, kBackendModuleEntry);
    } catch (const Error& e) {
        throw ModuleMissing(e.what());
    }
    return std::unique_ptr<Backend>(entry(&argc, argv));
}

}  // namespace

std::unique_ptr<Backend> CreateNativeBackend(int& argc, char** argv) {
    return ChooseLinuxBackend(argc, argv, LoadBackend);
}

}  // namespace platform
