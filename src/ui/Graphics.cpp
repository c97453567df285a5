/*
 * Resolves colours and fonts into platform values, shifts a control's drawing into window
 * coordinates, and turns picture bytes into images. Loading runs from TPicture, which picks a
 * graphic class by the leading bytes, to that class and its decoder, which throws on bad data.
 * JPEG pixels and icon handles are made on first request and then kept.
 */
#include "ui/Graphics.h"

#include "ui/WindowSystem.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/ImageCodecs.h"

platform::Color ColorToRGB(TColor c) {
    // The top bit marks a system colour, with its index in the low byte: clBtnFace is 0x8000000F,
    // so it reaches case 15.
    if (c & 0x80000000u) {
        switch (c & 0xFF) {
            case 15:
                return 0xF0F0F0;  // button face
            case 8:
                return 0x000000;  // window text
            default:
                return 0x000000;
        }
    }
    return c & 0xFFFFFF;
}

// The match is case-sensitive; an unknown name leaves out untouched.
bool IdentToColor(const std::string& ident, TColor& out) {
    static const std::pair<const char*, TColor> kNames[] = {
        {"clBlack", clBlack}, {"clWhite", clWhite}, {"clBtnFace", clBtnFace}, {"clWindowText", clWindowText}};
    for (const auto& [n, c] : kNames)
        if (ident == n) return out = c, true;
    return false;
}

platform::Font TFont::ToPlatform() const {
    platform::Font f;
    f.family = Name;
    f.pixelHeight = PixelHeight();
    f.bold = Style & fsBold;
    f.italic = Style & fsItalic;
    f.color = ColorToRGB(Color);
    return f;
}

// With origin (10, 20), the rectangle 0, 0, 5, 5 becomes 10, 20, 15, 25.
platform::Rect TCanvas::Move(const platform::Rect& r) const {
    return {r.left + FOrigin.x, r.top + FOrigin.y, r.right + FOrigin.x, r.bottom + FOrigin.y};
}

void TCanvas::FillRect(const platform::Rect& r, TColor c) { FTarget.FillRect(Move(r), ColorToRGB(c)); }

void TCanvas::FrameRect(const platform::Rect& r, TColor c, int penWidth) {
    FTarget.FrameRect(Move(r), ColorToRGB(c), penWidth);
}

void TCanvas::Draw(int x, int y, const platform::Image& image) {
    FTarget.DrawImage({x + FOrigin.x, y + FOrigin.y}, image);
}

void TCanvas::TextRect(const platform::Rect& r, const std::string& text, const TFont& font, unsigned flags) {
    FTarget.DrawString(Move(r), Cp1250ToUtf8(text), font.ToPlatform(), flags);
}

void TBitmap::LoadFromBytes(const std::uint8_t* data, std::size_t size) { FImage = DecodeBmp(data, size); }

void TJPEGImage::LoadFromBytes(const std::uint8_t* data, std::size_t size) {
    FSize = ReadJpegSize(data, size);
    FData.assign(data, data + size);
    // Otherwise a failed decode would leave the previous picture's pixels showing.
    FImage = {};
}

const platform::Image& TJPEGImage::Image() const {
    if (!FData.empty()) {
        // Emptied before decoding, so a throw is not repeated on the next call.
        const std::vector<std::uint8_t> data = std::move(FData);
        FData.clear();
        FImage = DecodeJpeg(data.data(), data.size());
    }
    return FImage;
}

TIcon::~TIcon() {
    if (FHandle && HasWindowSystem()) WindowSystem().DestroyIcon(FHandle);
}

void TIcon::LoadFromBytes(const std::uint8_t* data, std::size_t size) {
    // Decoding comes first: if it throws, the old image and handle both remain.
    FImage = DecodeIco(data, size);
    if (FHandle) {
        WindowSystem().DestroyIcon(FHandle);
        // Zero makes Handle() build an icon from the new image.
        FHandle = 0;
    }
}

platform::IconId TIcon::Handle() {
    if (!FHandle && !Empty()) FHandle = WindowSystem().CreateIcon(FImage);
    return FHandle;
}

void TPicture::LoadFromBytes(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<TGraphic> g;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        g = std::make_unique<TBitmap>();
    else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        g = std::make_unique<TJPEGImage>();
    else
        throw EInvalidGraphic("Unknown picture format");
    // A throw here keeps the old graphic and skips OnChange.
    g->LoadFromBytes(data, size);
    // Destroys the previous graphic, so pointers obtained from Graphic() dangle.
    FGraphic = std::move(g);
    if (OnChange) OnChange();
}
