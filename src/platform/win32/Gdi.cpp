/*
 * Draws a window's content into an off-screen bitmap and measures text with the same cached fonts.
 * DibCanvas pairs a 32-bit DIB section with a memory DC: fills and images write pixels through
 * bits_, while strings go through GDI on the DC, so direct access flushes GDI first. If
 * construction fails or the size is zero, bits_ and dc_ stay null and the drawing calls do
 * nothing. FontCache owns the fonts it hands out, so it must outlive each canvas that refers to
 * it.
 */
#include "platform/win32/Gdi.h"

#include <algorithm>

#include "platform/win32/Pieces.h"

namespace platform::win32 {

FontCache::~FontCache() {
    for (auto& [key, font] : fonts_) DeleteObject(font);
}

HFONT FontCache::Get(const Font& font) {
    // The colour is not part of the key: DrawString sets it on the DC for each draw, so one HFONT
    // serves text of many colours.
    const Key key{font.family, font.pixelHeight, font.bold, font.italic};
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // A negative height asks for the character height in pixels, as the forms give it.
    const std::wstring face = Widen(font.family).substr(0, LF_FACESIZE - 1);
    // A pixelHeight of 12 becomes -12. The floor of 1 matters because 0 would ask GDI for its
    // default size.
    HFONT made = CreateFontW(-std::max(1, font.pixelHeight), 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL,
                             font.italic ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
    // The fallback is cached too, so a failed font is not tried again. It is a stock object, which
    // the destructor's DeleteObject does not harm.
    if (!made) made = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_.emplace(key, made);
    return made;
}

UINT DrawTextFlags(unsigned flags) {
    UINT dt = DT_TOP | DT_NOPREFIX;
    // Centring wins if both kTextCenter and kTextRight are set.
    dt |= (flags & kTextCenter) ? DT_CENTER : (flags & kTextRight) ? DT_RIGHT : DT_LEFT;
    if (flags & kTextWordWrap) dt |= DT_WORDBREAK;
    return dt;
}

Size MeasureTextOn(HDC dc, FontCache& fonts, const std::string& text, const Font& font, unsigned flags,
                   int maxWidth) {
    const std::wstring w = Widen(text);
    HGDIOBJ old = SelectObject(dc, fonts.Get(font));
    RECT r{0, 0, 0, 0};
    UINT dt = DT_CALCRECT | DT_TOP | DT_LEFT | DT_NOPREFIX;
    if ((flags & kTextWordWrap) && maxWidth > 0) {
        r.right = maxWidth;
        dt |= DT_WORDBREAK;
    }
    // An empty text still has the height of a line.
    DrawTextW(dc, w.empty() ? L" " : w.c_str(), w.empty() ? 1 : -1, &r, dt);
    SelectObject(dc, old);
    return {w.empty() ? 0 : static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
}

DibCanvas::DibCanvas(HDC reference, int width, int height, FontCache& fonts)
    : fonts_(fonts), width_(std::max(0, width)), height_(std::max(0, height)) {
    if (width_ == 0 || height_ == 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap_) return;
    dc_ = CreateCompatibleDC(reference);
    if (!dc_) {
        DeleteObject(bitmap_);
        bitmap_ = nullptr;
        return;
    }
    oldBitmap_ = SelectObject(dc_, bitmap_);
    SetBkMode(dc_, TRANSPARENT);
    bits_ = static_cast<std::uint32_t*>(bits);
}

DibCanvas::~DibCanvas() {
    if (dc_) {
        // A bitmap must not be deleted while a DC holds it, so the original one goes back in
        // first.
        SelectObject(dc_, oldBitmap_);
        DeleteDC(dc_);
    }
    if (bitmap_) DeleteObject(bitmap_);
}

const std::uint32_t* DibCanvas::Pixels() {
    GdiFlush();
    return bits_;
}

Rect DibCanvas::Clip(const Rect& r) const {
    // A rectangle wholly outside comes back inverted: on a canvas 100 wide, 120 to 150 becomes 120
    // to 100. Callers therefore test Empty() before touching pixels.
    return {std::max(0, r.left), std::max(0, r.top), std::min(width_, r.right), std::min(height_, r.bottom)};
}

void DibCanvas::FillRect(const Rect& r, Color c) {
    const Rect clipped = Clip(r);
    if (!bits_ || clipped.Empty()) return;
    // GDI may still be drawing text into these pixels.
    GdiFlush();
    const std::uint32_t px = c & 0xFFFFFF;
    for (int y = clipped.top; y < clipped.bottom; ++y)
        std::fill_n(bits_ + static_cast<size_t>(y) * width_ + clipped.left, clipped.Width(), px);
}

void DibCanvas::DrawImage(Point at, const Image& image) {
    if (!bits_ || !image.Valid()) return;
    const Rect clipped = Clip({at.x, at.y, at.x + image.width, at.y + image.height});
    if (clipped.Empty()) return;
    GdiFlush();
    for (int y = clipped.top; y < clipped.bottom; ++y) {
        std::uint32_t* row = bits_ + static_cast<size_t>(y) * width_;
        for (int x = clipped.left; x < clipped.right; ++x) {
            // Canvas coordinates become image coordinates here: with at.x = -5, canvas column 0
            // reads image column 5.
            const std::uint32_t src = image.At(x - at.x, y - at.y);
            const unsigned a = src >> 24;
            if (a == 0) continue;
            if (a == 255) {
                row[x] = src & 0xFFFFFF;
                continue;
            }
            const std::uint32_t dst = row[x];
            // Adding 127 rounds to the nearest value: s = 200 over d = 100 at a = 128 gives 38427
            // / 255 = 150. The result never exceeds 255, so the shifted channels cannot overlap.
            auto mix = [a](unsigned s, unsigned d) { return (s * a + d * (255 - a) + 127) / 255; };
            row[x] = mix((src >> 16) & 0xFF, (dst >> 16) & 0xFF) << 16 |
                     mix((src >> 8) & 0xFF, (dst >> 8) & 0xFF) << 8 | mix(src & 0xFF, dst & 0xFF);
        }
    }
}

void DibCanvas::DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) {
    if (!dc_ || text.empty()) return;
    const std::wstring w = Widen(text);
    HGDIOBJ old = SelectObject(dc_, fonts_.Get(font));
    SetTextColor(dc_, ToColorRef(font.color));
    RECT r{box.left, box.top, box.right, box.bottom};
    DrawTextW(dc_, w.c_str(), static_cast<int>(w.size()), &r, DrawTextFlags(flags));
    SelectObject(dc_, old);
}

}  // namespace platform::win32
