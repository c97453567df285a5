#pragma once
// What the user reads on stderr when the program found nowhere to put its icon, the same on
// every Linux backend: the error box says that the program cannot run, this line says why and,
// on the desktop where that is the usual reason, what to install.

#include <string>

namespace platform::linuxdesktop {

// The line's text (no program name, no newline) for a desktop as XDG_CURRENT_DESKTOP names it.
std::string NoNotificationAreaText(const std::string& currentDesktop);

// "<program>: <text>" on stderr, for this process's XDG_CURRENT_DESKTOP; once a process, however
// many icons were refused.
void ReportNoNotificationArea(const std::string& program);

}  // namespace platform::linuxdesktop
