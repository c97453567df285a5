/*
 * Converts the program's fonts and text flags to Qt's and measures text through those same
 * conversions.
 */
#include "FontMapping.h"

#include <QFontMetrics>

#include "platform/linux/painter/FontFamilies.h"

namespace platform::qt {

QString MapFamily(const std::string& family) { return FromUtf8(painter::MapFamily(family)); }

QFont ToQFont(const Font& font) {
    QFont f(MapFamily(font.family));
    f.setStyleHint(QFont::SansSerif);
    // Qt refuses a pixel size of zero or less, so such a height becomes 1.
    f.setPixelSize(font.pixelHeight > 0 ? font.pixelHeight : 1);
    f.setBold(font.bold);
    f.setItalic(font.italic);
    // Hinting would make widths depend on the desktop's font settings.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    return f;
}

int ToQtTextFlags(unsigned flags) {
    int qt = Qt::AlignTop;
    // Centring wins if both kTextCenter and kTextRight are set; with neither, the text goes left.
    qt |= (flags & kTextCenter) ? Qt::AlignHCenter : (flags & kTextRight) ? Qt::AlignRight : Qt::AlignLeft;
    if (flags & kTextWordWrap) qt |= Qt::TextWordWrap;
    return qt;
}

Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    const QFontMetrics metrics(ToQFont(font));
    const QString s = FromUtf8(text);
    QRect r;
    // Wrapping needs a positive maxWidth. With 0, even wrapped text is measured in a box 1 << 20
    // (1048576) pixels wide, so its lines break only where the text itself breaks them.
    if ((flags & kTextWordWrap) && maxWidth > 0)
        r = metrics.boundingRect(QRect(0, 0, maxWidth, 1 << 20), ToQtTextFlags(flags), s);
    else
        r = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20),
                                 ToQtTextFlags(flags & ~(kTextWordWrap | kTextCenter | kTextRight)), s);
    return {r.width(), r.height()};
}

}  // namespace platform::qt
