#pragma once
// A transparent cover: it draws nothing of its own, so what lies beneath shows through, and it
// catches every click and double click that lands on it.

#include "ui/Controls.h"

class TGlassButton : public TCustomControl {
public:
    explicit TGlassButton(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};
