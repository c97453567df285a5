#pragma once
// One mapping from the program's font names to installed faces, used for drawing and measuring
// alike so that measured text fits where it is drawn.

#include <QFont>
#include <QString>
#include <string>

#include "platform/Platform.h"

namespace platform::qt {

// The family the Linux painter draws the program's font name in (platform/linux/painter's
// MapFamily), for Qt.
QString MapFamily(const std::string& family);

QFont ToQFont(const Font& font);

// Qt alignment and wrapping flags for the program's TextFlags.
int ToQtTextFlags(unsigned flags);

Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth);

inline QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace platform::qt
