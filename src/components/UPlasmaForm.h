#pragma once
// A picture that shapes its form to a stored region and lets the user drag the form.

#include <memory>

#include "components/UPlasmaEd.h"
#include "ui/StdCtrls.h"

class TPlasmaForm : public TImage {
public:
    explicit TPlasmaForm(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    TPlasmaRegion& Mask() { return *FMask; }
    bool Moveable() const { return FMoveable; }
    void SetMoveable(bool v) { FMoveable = v; }

    void SetParent(TWinControl* AParent) override;
    void Loaded() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;

protected:
    void PictureChanged() override;

private:
    void ApplyMask();

    std::unique_ptr<TPlasmaRegion> FMask;
    bool FMoveable = true;
    platform::Point FPress;
};
