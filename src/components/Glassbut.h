#pragma once
// A transparent windowed cover: it draws nothing of its own, so what lies beneath shows
// through, and it catches every click and double click that lands on it.

#include "ui/Controls.h"

class TGlassButton : public TCustomControl {
public:
    explicit TGlassButton(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // Hidden while it moves, so the parent never shows a half-moved cover.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

protected:
    void CreateParams(platform::WindowParams& params) override;
};
