/*
 * Builds the one-line explanation for a missing notification area and prints it to stderr at most
 * once a process, adding an install hint when the desktop's name contains GNOME.
 */
#include "NoNotificationArea.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace platform::linuxdesktop {

std::string NoNotificationAreaText(const std::string& currentDesktop) {
    std::string text = "no notification area was found to show the program's icon in";
    // Upper-casing a copy makes the search ignore case, and find accepts a match inside a list:
    // "ubuntu:GNOME" gets the hint too.
    std::string upper = currentDesktop;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // GNOME Shell hosts notification icons only through an extension, which Debian's default
    // GNOME desktop does not install.
    if (upper.find("GNOME") != std::string::npos)
        text +=
            "; GNOME shows one only with the AppIndicator extension (Debian's package "
            "gnome-shell-extension-appindicator)";
    return text;
}

void ReportNoNotificationArea(const std::string& program) {
    static std::atomic<bool> reported{false};
    // The exchange sets the flag and reads its old value in one step, so of several threads
    // calling at once just one prints.
    if (reported.exchange(true)) return;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    std::fprintf(stderr, "%s: %s\n", program.c_str(), NoNotificationAreaText(desktop ? desktop : "").c_str());
    std::fflush(stderr);
}

}  // namespace platform::linuxdesktop
