#pragma once
// A shared object opened at run time (dlopen), for what only some sessions need: a backend's
// module, or a system library that only text or the session bus calls for. It stays loaded for
// as long as the process runs: objects it made (a backend, a face) may outlive any one owner.

#include <memory>
#include <string>
#include <vector>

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

// A table of calls into system libraries opened at run time, filled once: `fill(table)` opens
// the libraries it needs with Open (kept for as long as the process runs) and resolves every
// call into table.calls. A failure throws the same Error on that use and on every later one.
template <typename Calls>
class CallTable {
public:
    template <typename Fill>
    explicit CallTable(Fill fill) {
        try {
            fill(*this);
        } catch (const Error& e) {
            error_ = e.what();
        }
    }
    const SharedLibrary& Open(const char* soname) {
        return *libraries_.emplace_back(std::make_unique<SharedLibrary>(soname));
    }
    const Calls& Get() const {
        if (!error_.empty()) throw Error(error_);
        return calls;
    }

    Calls calls;

private:
    std::vector<std::unique_ptr<SharedLibrary>> libraries_;
    std::string error_;
};

}  // namespace platform
