#pragma once
// Painting and text with GDI: the canvas a window's Paint callback draws on (an off-screen
// 32-bit DIB section, copied to the window in one go), and the fonts by the program's names.

#include <map>
#include <string>
#include <tuple>

#include "platform/Platform.h"
#include "platform/win32/WinApi.h"

namespace platform::win32 {

// Fonts made once for each family, height and style, kept until the cache goes.
class FontCache {
public:
    FontCache() = default;
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    HFONT Get(const Font& font);

private:
    using Key = std::tuple<std::string, int, bool, bool>;
    std::map<Key, HFONT> fonts_;
};

// DrawTextW's flags for the interface's text flags.
UINT DrawTextFlags(unsigned flags);

// The text's size in the font, as DrawTextW lays it out (DT_CALCRECT) on the given DC.
Size MeasureTextOn(HDC dc, FontCache& fonts, const std::string& text, const Font& font, unsigned flags,
                   int maxWidth);

// An off-screen picture of a window's client area. Fills and pictures are written into its
// pixels directly (exact, and pixels of alpha 0 are left alone); text goes through GDI.
class DibCanvas final : public Canvas {
public:
    DibCanvas(HDC reference, int width, int height, FontCache& fonts);
    ~DibCanvas() override;
    DibCanvas(const DibCanvas&) = delete;
    DibCanvas& operator=(const DibCanvas&) = delete;

    bool Ok() const { return bits_ != nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    HDC Dc() const { return dc_; }
    // 0x00RRGGBB words, rows top to bottom.
    const std::uint32_t* Pixels();

    void FillRect(const Rect& r, Color c) override;
    void DrawImage(Point at, const Image& image) override;
    void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) override;

private:
    Rect Clip(const Rect& r) const;

    FontCache& fonts_;
    int width_ = 0;
    int height_ = 0;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

}  // namespace platform::win32
