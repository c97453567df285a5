#pragma once
// Which shared objects a running program has mapped (from /proc/PID/maps), against what its
// session needs: each backend's libraries only where that backend runs, the session bus's only
// where there is a bus, the text libraries only once text has been drawn.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace e2e {

// The file names of the shared objects `pid` has mapped.
inline std::set<std::string> MappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> names;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string name = std::filesystem::path(line.substr(slash)).filename().string();
        if (name.find(".so") != std::string::npos) names.insert(name);
    }
    return names;
}

enum class LinuxSession { X11WithoutBus, WaylandWithBus };

// Every library of the table whose presence in `pid` is not what `session` needs, before
// (textShown false) or after text was first drawn; "" when all are as needed.
inline std::string UnexpectedLibraries(pid_t pid, LinuxSession session, bool textShown) {
    enum Need { No, Yes, Text };
    struct Row {
        const char* prefix;  // the file name's beginning, up to its ".so"
        Need x11;
        Need wayland;
    };
    static const Row kRows[] = {
        {"x11.so", Yes, No},
        {"libxcb.so", Yes, No},
        {"libxcb-shape.so", Yes, No},
        {"libxcb-randr.so", Yes, No},
        {"libxcb-xkb.so", Yes, No},
        {"libxkbcommon-x11.so", Yes, No},
        {"libXau.so", Yes, No},
        {"libXdmcp.so", Yes, No},
        {"wayland.so", No, Yes},
        {"libwayland-client.so", No, Yes},
        {"libwayland-cursor.so", No, Yes},
        {"libffi.so", No, Yes},
        {"libsystemd.so", No, Yes},
        {"libgcrypt.so", No, Yes},
        {"libfontconfig.so", Text, Text},
        {"libfreetype.so", Text, Text},
        {"libexpat.so", Text, Text},
        {"libpng16.so", Text, Text},
    };
    const std::set<std::string> mapped = MappedLibraries(pid);
    std::ostringstream wrong;
    for (const Row& row : kRows) {
        const Need need = session == LinuxSession::X11WithoutBus ? row.x11 : row.wayland;
        const bool wanted = need == Yes || (need == Text && textShown);
        bool found = false;
        for (const std::string& name : mapped) found = found || name.rfind(row.prefix, 0) == 0;
        if (found != wanted) wrong << (found ? " mapped: " : " missing: ") << row.prefix;
    }
    if (wrong.str().empty()) return "";
    std::string all;
    for (const std::string& name : mapped) all += " " + name;
    return wrong.str() + "\n  (mapped:" + all + ")";
}

}  // namespace e2e
