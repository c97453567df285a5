#pragma once
// One mapping from the program's font names to installed families, for every Linux painter: the
// texts are measured and drawn in the faces it picks, so a label sized by one painter fits where
// another draws it.

#include <string>

namespace platform::painter {

// The program names families this system may not have ("MS Sans Serif", "Verdana"); those, and
// any other family fontconfig does not list, become DejaVu Sans, or where that is missing too,
// the family fontconfig gives for sans-serif. Answers are kept: the program uses two or three
// names, and each lookup reads fontconfig's whole list.
std::string MapFamily(const std::string& family);

}  // namespace platform::painter
