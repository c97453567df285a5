/*
 * Simple controls that draw themselves from their own fields, each publishing a property table
 * through StaticClassInfo. The form reader applies a description's values through those tables,
 * and setters that change the look of a control call Invalidate to have it painted again. Labels
 * and images can also fit their bounds to their content: labels once realized, images when their
 * picture changes. RegisterUiClasses makes these classes, together with the menu classes, known to
 * the reader.
 */
#include "ui/StdCtrls.h"

#include "ui/WindowSystem.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/Menus.h"
#include "ui/Properties.h"

// ---------------------------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    FWidth = 105;
    FHeight = 105;
    FPicture.OnChange = [this] { PictureChanged(); };
}

const TClassInfo& TImage::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TImage>("TImage", TGraphicControl::StaticClassInfo());
        using namespace props;
        i.Properties["AutoSize"] = Bool(&TImage::SetAutoSize);
        // The bytes go to the picture inside the image, so a lambda stands in for a setter of
        // TImage.
        i.Properties["Picture.Data"] = Data<TImage>(
            [](TImage& c, const std::uint8_t* d, std::size_t n) { c.Picture().LoadFromBytes(d, n); });
        return i;
    }();
    return info;
}

void TImage::PictureChanged() {
    const TGraphic* g = FPicture.Graphic();
    // With AutoSize a 32 by 20 picture turns the default 105 by 105 box into 32 by 20; an empty or
    // absent graphic leaves the size alone.
    if (FAutoSize && g && !g->Empty()) SetBounds(FLeft, FTop, g->Width(), g->Height());
    Invalidate();
}

void TImage::Paint(TCanvas& canvas) {
    if (const TGraphic* g = FPicture.Graphic(); g && !g->Empty()) canvas.Draw(0, 0, g->Image());
}

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    FWidth = 65;
    FHeight = 17;
}

const TClassInfo& TLabel::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TLabel>("TLabel", TGraphicControl::StaticClassInfo());
        using namespace props;
        auto& p = i.Properties;
        p["Caption"] = String(&TLabel::SetCaption);
        p["AutoSize"] = Bool(&TLabel::SetAutoSize);
        p["WordWrap"] = Bool(&TLabel::SetWordWrap);
        p["Transparent"] = Bool(&TLabel::SetTransparent);
        p["Alignment"] = Enum(
            &TLabel::SetAlignment,
            {{"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}});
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
    if (v == FAutoSize) return;
    FAutoSize = v;
    AdjustBounds();
    Invalidate();
}

void TLabel::SetWordWrap(bool v) {
    if (v == FWordWrap) return;
    FWordWrap = v;
    AdjustBounds();
    Invalidate();
}

void TLabel::SetAlignment(TAlignment v) {
    if (v == FAlignment) return;
    // Alignment only moves the text inside the box, so unlike the caption or wrapping it needs no
    // AdjustBounds.
    FAlignment = v;
    Invalidate();
}

void TLabel::SetTransparent(bool v) {
    if (v == FTransparent) return;
    FTransparent = v;
    Invalidate();
}

// Captions and flags set earlier could not resize the label, since AdjustBounds returns until
// FRealized is set; this call catches up on them.
void TLabel::Realize() {
    TGraphicControl::Realize();
    AdjustBounds();
}

void TLabel::FontChanged() {
    AdjustBounds();
    Invalidate();
}

// Shared by AdjustBounds and Paint, so that the text is measured with the same layout it is drawn
// with.
unsigned TLabel::TextFlags() const {
    unsigned flags = platform::kTextLeft;
    if (FAlignment == taCenter) flags |= platform::kTextCenter;
    if (FAlignment == taRightJustify) flags |= platform::kTextRight;
    if (FWordWrap) flags |= platform::kTextWordWrap;
    return flags;
}

void TLabel::AdjustBounds() {
    // Measuring loads fonts: it waits until the label is about to be seen.
    if (!FAutoSize || Loading() || !FRealized) return;
    const platform::Size s =
        WindowSystem().MeasureText(Cp1250ToUtf8(FCaption), FFont.ToPlatform(), TextFlags(), FWidth);
    // With wrapping the width is given and only the height follows from the text: a label 65 wide
    // whose text measures 60 by 34 becomes 65 by 34, without wrapping 60 by 34. Taking the
    // measured width would narrow the space for wrapping at the next call.
    if (FWordWrap)
        SetBounds(FLeft, FTop, FWidth, s.height);
    else
        SetBounds(FLeft, FTop, s.width, s.height);
}

void TLabel::Paint(TCanvas& canvas) {
    const platform::Rect box{0, 0, FWidth, FHeight};
    // The background has to go down before the text; a transparent label skips it and leaves what
    // is already on the canvas.
    if (!FTransparent) canvas.FillRect(box, FColor);
    canvas.TextRect(box, FCaption, FFont, TextFlags());
}

// ---------------------------------------------------------------------------------------------
// TShape

TShape::TShape(TComponent* AOwner) : TGraphicControl(AOwner) {
    FWidth = 65;
    FHeight = 65;
}

const TClassInfo& TShape::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TShape>("TShape", TGraphicControl::StaticClassInfo());
        using namespace props;
        i.Properties["Brush.Style"] =
            Enum(&TShape::SetBrushStyle, {{"bsSolid", bsSolid}, {"bsClear", bsClear}});
        return i;
    }();
    return info;
}

void TShape::SetBrushStyle(TBrushStyle v) {
    if (v == FBrushStyle) return;
    FBrushStyle = v;
    Invalidate();
}

// The fill covers the whole box, edge included, so the frame is drawn after it. Pen and brush
// values are read at paint time.
void TShape::Paint(TCanvas& canvas) {
    const platform::Rect box{0, 0, FWidth, FHeight};
    if (FBrushStyle != bsClear) canvas.FillRect(box, BrushColor);
    canvas.FrameRect(box, PenColor, PenWidth);
}

// ---------------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    FWidth = 75;
    FHeight = 25;
    FTabStop = true;
}

const TClassInfo& TButton::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TButton>("TButton", TWinControl::StaticClassInfo());
        using namespace props;
        auto& p = i.Properties;
        p["Caption"] = String(&TButton::SetCaption);
        p["Default"] = Bool(&TButton::SetDefault);
        p["Cancel"] = Bool(&TButton::SetCancel);
        return i;
    }();
    return info;
}

void TButton::SetCaption(const std::string& v) {
    if (v == FCaption) return;
    FCaption = v;
    Invalidate();
}

// Space counts as a click and returns true; any other key returns false without effect.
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

void RegisterUiClasses() {
    // The first call initialises the static, so later calls register nothing. Call this before
    // reading a description that names these classes, since ReadObject looks them up with
    // FindClass.
    static const bool once = [] {
        for (const TClassInfo* info :
             {&TImage::StaticClassInfo(), &TLabel::StaticClassInfo(), &TShape::StaticClassInfo(),
              &TButton::StaticClassInfo(), &TPopupMenu::StaticClassInfo(), &TMenuItem::StaticClassInfo()})
            RegisterComponentClass(*info);
        return true;
    }();
    (void)once;
}
