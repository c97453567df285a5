#pragma once
// Colours, fonts, pictures and the canvas that controls paint on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/Classes.h"

using TColor = std::uint32_t;  // 0x00RRGGBB, or a system colour below

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0x80000000u | 15;
constexpr TColor clWindowText = 0x80000000u | 8;

// The RGB value of a colour, system colours resolved.
platform::Color ColorToRGB(TColor c);
// Colour names as a form description writes them (clWhite, clBtnFace, ...).
bool IdentToColor(const std::string& ident, TColor& out);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2 };

class TFont {
public:
    std::string Name = "MS Sans Serif";
    int Height = -11;  // negative: the character height in pixels
    unsigned Style = 0;
    TColor Color = clWindowText;

    int PixelHeight() const { return Height < 0 ? -Height : Height; }
    platform::Font ToPlatform() const;
    bool operator==(const TFont&) const = default;
};

// Draws on a window in the coordinates of one control.
class TCanvas {
public:
    TCanvas(platform::Canvas& target, platform::Point origin) : FTarget(target), FOrigin(origin) {}
    void FillRect(const platform::Rect& r, TColor c);
    void FrameRect(const platform::Rect& r, TColor c, int penWidth = 1);
    void Draw(int x, int y, const platform::Image& image);
    // Text in code page 1250.
    void TextRect(const platform::Rect& r, const std::string& text, const TFont& font, unsigned flags);
    TCanvas Offset(int dx, int dy) const { return TCanvas(FTarget, {FOrigin.x + dx, FOrigin.y + dy}); }

private:
    platform::Rect Move(const platform::Rect& r) const;
    platform::Canvas& FTarget;
    platform::Point FOrigin;
};

class TGraphic {
public:
    virtual ~TGraphic() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() == 0 || Height() == 0; }
    virtual const platform::Image& Image() const = 0;
    virtual void LoadFromBytes(const std::uint8_t* data, std::size_t size) = 0;
};

// A graphic decoded into pixels at once.
class TRasterGraphic : public TGraphic {
public:
    int Width() const override { return FImage.width; }
    int Height() const override { return FImage.height; }
    const platform::Image& Image() const override { return FImage; }

protected:
    platform::Image FImage;
};

class TBitmap : public TRasterGraphic {
public:
    // A BMP file.
    void LoadFromBytes(const std::uint8_t* data, std::size_t size) override;
};

// A JPEG file. Loading reads its header (its size, and whether it is a JPEG picture at all);
// the pixels are decoded when they are first drawn, so a picture that is never shown costs
// nothing. A file that fails to decode then raises EJPEG once and stays empty.
class TJPEGImage : public TGraphic {
public:
    int Width() const override { return FSize.width; }
    int Height() const override { return FSize.height; }
    const platform::Image& Image() const override;
    void LoadFromBytes(const std::uint8_t* data, std::size_t size) override;

private:
    platform::Size FSize;
    mutable std::vector<std::uint8_t> FData;  // until decoded
    mutable platform::Image FImage;
};

class TIcon : public TRasterGraphic {
public:
    ~TIcon() override;
    // An icon file.
    void LoadFromBytes(const std::uint8_t* data, std::size_t size) override;
    // The window system's icon, made on first use.
    platform::IconId Handle();

private:
    platform::IconId FHandle = 0;
};

// Holds one graphic of whatever kind its data is; tells its owner when it changes.
class TPicture {
public:
    TGraphic* Graphic() const { return FGraphic.get(); }
    // Recognises a BMP or JPEG file by its first bytes.
    void LoadFromBytes(const std::uint8_t* data, std::size_t size);
    std::function<void()> OnChange;

private:
    std::unique_ptr<TGraphic> FGraphic;
};
