/*
 * Opens shared objects and looks up their symbols through the dynamic loader, turning its failures
 * into Error, and finds the running program's folder through /proc.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// dlerror gives null when no error is pending, and a std::string must not be built from null.
std::string LoaderError() {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path) : path_(path) {
    // Lazy binding, as for the libraries the executable links; RTLD_LOCAL keeps what it defines
    // from resolving anything loaded after it.
    handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) throw Error("cannot load " + path + ": " + LoaderError());
}

void* SharedLibrary::Symbol(const char* name) const {
    // Drops an older error, so that LoaderError below reports this lookup.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) throw Error(path_ + " has no " + name + ": " + LoaderError());
    return address;
}

std::string SharedLibrary::ExecutableFolder() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            throw Error(std::string("cannot find the program's own file (/proc/self/exe): ") +
                        std::strerror(errno));
        // readlink cuts a long path without saying so: a result that fills the 256 bytes may be
        // incomplete and is read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string file(buffer.data(), static_cast<std::size_t>(n));
            const auto slash = file.rfind('/');
            return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
