/*
 * Builds the cover at 32 by 32, outside the tab order, and describes its class to the form reader.
 */
#include "components/Glassbut.h"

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
