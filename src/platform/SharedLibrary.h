#pragma once
// A shared object opened at run time (dlopen), for what only some sessions need: a backend's
// module, or a system library that only text or the session bus calls for. It stays loaded for
// as long as the process runs: objects it made (a backend, a face) may outlive any one owner.

#include <string>

#include "platform/Platform.h"

namespace platform {

class SharedLibrary {
public:
    // Opens `path` (a file name with a '/', or a library's soname, which the loader looks up as
    // it would for a linked library). Throws Error naming it and the loader's reason.
    explicit SharedLibrary(const std::string& path);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of the exported symbol; throws Error naming the library and the symbol.
    void* Symbol(const char* name) const;
    // The same, typed as the function pointer `target` is.
    template <typename Function>
    void Resolve(Function& target, const char* name) const {
        target = reinterpret_cast<Function>(Symbol(name));
    }

    const std::string& Path() const { return path_; }

    // The folder of this process's executable file (links resolved), with no trailing '/'.
    // Throws Error when the system does not say (no /proc).
    static std::string ExecutableFolder();

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace platform
