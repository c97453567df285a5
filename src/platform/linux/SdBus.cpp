/*
 * Resolves the sd-bus functions from libsystemd into one table shared by the process, and judges
 * from the environment alone whether a session bus is possible, so that a caller can ask that
 * first and leave the library unopened.
 */
#include "SdBus.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/SharedLibrary.h"

namespace platform::linuxdesktop {

const SdBusCalls& SdBus() {
    static const CallTable<SdBusCalls> table([](CallTable<SdBusCalls>& t) {
        const SharedLibrary& library = t.Open(kSdBusLibrary);
// The field's name is also the symbol's, so a call added to the list is resolved here without
// further edits.
#define KULIFA_SD_BUS_RESOLVE(name) library.Resolve(t.calls.name, #name);
        KULIFA_SD_BUS_CALLS(KULIFA_SD_BUS_RESOLVE)
#undef KULIFA_SD_BUS_RESOLVE
    });
    return table.Get();
}

bool SessionBusMayExist() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        // A list of addresses separated by ';', tried in turn: one that is not "disabled:" may
        // connect.
        const std::string list = address;
        std::size_t start = 0;
        bool onlyDisabled = true;
        bool any = false;
        // For "disabled:;unix:path=/x" the entries start at 0 and 10; the last one ends at the
        // list's size, which puts start past it and ends the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty()) {
                any = true;
                if (entry.rfind("disabled:", 0) != 0) onlyDisabled = false;
            }
            start = end + 1;
        }
        // A list without entries, such as ";", counts as possible.
        return !(any && onlyDisabled);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a socket passes.
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace platform::linuxdesktop
