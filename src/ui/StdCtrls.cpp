#include "ui/StdCtrls.h"

#include "ui/Backend.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/Forms.h"
#include "ui/Properties.h"

// ---------------------------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    FWidth = 105, FHeight = 105;
    FPicture.OnChange = [this] { PictureChanged(); };
}

const TClassInfo& TImage::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TImage>("TImage", TGraphicControl::StaticClassInfo());
        using namespace props;
        i.Properties["AutoSize"] = Bool<TImage>([](TImage& c, bool v) { c.SetAutoSize(v); });
        i.Properties["Picture.Data"] = Data<TImage>(
            [](TImage& c, const std::uint8_t* d, std::size_t n) { c.Picture().LoadFromBytes(d, n); });
        return i;
    }();
    return info;
}

void TImage::PictureChanged() {
    const TGraphic* g = FPicture.Graphic();
    if (FAutoSize && g && !g->Empty()) SetBounds(FLeft, FTop, g->Width(), g->Height());
    Invalidate();
}

void TImage::Paint(TCanvas& canvas) {
    if (const TGraphic* g = FPicture.Graphic(); g && !g->Empty()) canvas.Draw(0, 0, g->Image());
}

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) { FWidth = 65, FHeight = 17; }

const TClassInfo& TLabel::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TLabel>("TLabel", TGraphicControl::StaticClassInfo());
        using namespace props;
        auto& p = i.Properties;
        p["Caption"] = String<TLabel>([](TLabel& c, const std::string& v) { c.SetCaption(v); });
        p["AutoSize"] = Bool<TLabel>([](TLabel& c, bool v) { c.SetAutoSize(v); });
        p["WordWrap"] = Bool<TLabel>([](TLabel& c, bool v) { c.SetWordWrap(v); });
        p["Transparent"] = Bool<TLabel>([](TLabel& c, bool v) { c.SetTransparent(v); });
        p["Alignment"] = Enum<TLabel, TAlignment>(
            {{"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}},
            [](TLabel& c, TAlignment v) { c.SetAlignment(v); });
        return i;
    }();
    return info;
}

void TLabel::SetCaption(const std::string& v) {
    if (v == FCaption) return;
    FCaption = v;
    AdjustBounds();
    Invalidate();
}

void TLabel::SetAutoSize(bool v) {
    FAutoSize = v;
    AdjustBounds();
}

void TLabel::SetWordWrap(bool v) {
    FWordWrap = v;
    AdjustBounds();
}

void TLabel::SetAlignment(TAlignment v) {
    FAlignment = v;
    Invalidate();
}

void TLabel::SetTransparent(bool v) {
    FTransparent = v;
    Invalidate();
}

void TLabel::Loaded() {
    TGraphicControl::Loaded();
    AdjustBounds();
}

void TLabel::FontChanged() {
    AdjustBounds();
    Invalidate();
}

unsigned TLabel::TextFlags() const {
    unsigned flags = platform::kTextLeft;
    if (FAlignment == taCenter) flags |= platform::kTextCenter;
    if (FWordWrap) flags |= platform::kTextWordWrap;
    return flags;
}

void TLabel::AdjustBounds() {
    // Measuring needs the window system, so it waits until the description is loaded.
    if (!FAutoSize || Loading() || !HasBackend()) return;
    const platform::Size s =
        Backend().MeasureText(Cp1250ToUtf8(FCaption), FFont.ToPlatform(), TextFlags(), FWidth);
    if (FWordWrap)
        SetBounds(FLeft, FTop, FWidth, s.height);
    else
        SetBounds(FLeft, FTop, s.width, s.height);
}

void TLabel::Paint(TCanvas& canvas) {
    const platform::Rect box{0, 0, FWidth, FHeight};
    if (!FTransparent) canvas.FillRect(box, FColor);
    canvas.TextRect(box, FCaption, FFont, TextFlags());
}

// ---------------------------------------------------------------------------------------------
// TShape

TShape::TShape(TComponent* AOwner) : TGraphicControl(AOwner) { FWidth = 65, FHeight = 65; }

const TClassInfo& TShape::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TShape>("TShape", TGraphicControl::StaticClassInfo());
        using namespace props;
        i.Properties["Brush.Style"] =
            Enum<TShape, TBrushStyle>({{"bsSolid", bsSolid}, {"bsClear", bsClear}},
                                      [](TShape& c, TBrushStyle v) { c.SetBrushStyle(v); });
        return i;
    }();
    return info;
}

void TShape::SetBrushStyle(TBrushStyle v) {
    FBrushStyle = v;
    Invalidate();
}

void TShape::Paint(TCanvas& canvas) {
    const platform::Rect box{0, 0, FWidth, FHeight};
    if (FBrushStyle != bsClear) canvas.FillRect(box, BrushColor);
    canvas.FrameRect(box, PenColor, PenWidth);
}

// ---------------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    FWidth = 75, FHeight = 25;
    FTabStop = true;
}

const TClassInfo& TButton::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TButton>("TButton", TWinControl::StaticClassInfo());
        using namespace props;
        auto& p = i.Properties;
        p["Caption"] = String<TButton>([](TButton& c, const std::string& v) { c.SetCaption(v); });
        p["Default"] = Bool<TButton>([](TButton& c, bool v) { c.SetDefault(v); });
        p["Cancel"] = Bool<TButton>([](TButton& c, bool v) { c.SetCancel(v); });
        return i;
    }();
    return info;
}

void TButton::SetCaption(const std::string& v) {
    FCaption = v;
    Invalidate();
}

bool TButton::KeyDown(platform::Key Key, TShiftState) {
    if (Key != platform::Key::Space) return false;
    Click();
    return true;
}

void TButton::PaintWindow(TCanvas& canvas) {
    const platform::Rect box{0, 0, FWidth, FHeight};
    canvas.FillRect(box, clBtnFace);
    canvas.FrameRect(box, clBlack, 1);
    canvas.TextRect(box, FCaption, FFont, platform::kTextCenter);
}

void RegisterStandardClasses() {
    RegisterClass(TImage::StaticClassInfo());
    RegisterClass(TLabel::StaticClassInfo());
    RegisterClass(TShape::StaticClassInfo());
    RegisterClass(TButton::StaticClassInfo());
}
