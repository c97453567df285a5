#pragma once
// Standard controls: image, label, shape, button.

#include <string>

#include "ui/Controls.h"
#include "ui/Graphics.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBrushStyle { bsSolid, bsClear };

// Shows a picture at its natural size at the top-left corner.
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    TPicture& Picture() { return FPicture; }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v) { FAutoSize = v; }
    void Paint(TCanvas& canvas) override;

protected:
    // The picture was replaced.
    virtual void PictureChanged();

private:
    TPicture FPicture;
    bool FAutoSize = false;
};

class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    const std::string& Caption() const { return FCaption; }  // code page 1250
    void SetCaption(const std::string& v);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);

    void Realize() override;
    void FontChanged() override;
    void Paint(TCanvas& canvas) override;

private:
    // Fits the size to the text: the whole size, or with word wrap only the height.
    void AdjustBounds();
    unsigned TextFlags() const;

    std::string FCaption;
    bool FAutoSize = true;
    bool FWordWrap = false;
    bool FTransparent = false;
    TAlignment FAlignment = taLeftJustify;
};

// A rectangle: a pen along its edge and, unless the brush is clear, a filled inside.
class TShape : public TGraphicControl {
public:
    explicit TShape(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    TBrushStyle BrushStyle() const { return FBrushStyle; }
    void SetBrushStyle(TBrushStyle v);
    void Paint(TCanvas& canvas) override;

    TColor PenColor = clBlack;
    int PenWidth = 1;
    TColor BrushColor = clWhite;

private:
    TBrushStyle FBrushStyle = bsSolid;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v);
    bool Default() const { return FDefault; }
    void SetDefault(bool v) { FDefault = v; }
    bool Cancel() const { return FCancel; }
    void SetCancel(bool v) { FCancel = v; }

    // Space presses the focused button.
    bool KeyDown(platform::Key Key, TShiftState Shift) override;

protected:
    void PaintWindow(TCanvas& canvas) override;

private:
    std::string FCaption;
    bool FDefault = false;
    bool FCancel = false;
};

// The ui library's own classes (controls and menus), for the form reader. Safe to call again.
void RegisterUiClasses();
