/*
 * Provides a control, 32 by 32 by default, whose window is created transparent. Moving or resizing
 * it while shown hides the window first and shows it again afterwards.
 */
#include "components/Glassbut.h"

#include "ui/WindowSystem.h"

TGlassButton::TGlassButton(TComponent* AOwner) : TCustomControl(AOwner) {
    FWidth = 32;
    FHeight = 32;
    FParentColor = true;
    FTabStop = false;
}

const TClassInfo& TGlassButton::StaticClassInfo() {
    static const TClassInfo info =
        MakeClassInfo<TGlassButton>("TGlassButton", TCustomControl::StaticClassInfo());
    return info;
}

void TGlassButton::CreateParams(platform::WindowParams& params) {
    TCustomControl::CreateParams(params);
    params.transparent = true;
}

void TGlassButton::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Worked out once, before the move, so that hide and show stay paired.
    const bool shown = HandleAllocated() && Visible() && Parent() && Parent()->HandleAllocated();
    if (shown) WindowSystem().Hide(FHandle);
    TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    if (shown) WindowSystem().Show(FHandle, false);
}
