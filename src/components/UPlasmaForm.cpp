/*
 * Makes a picture the body of its form: the form loses its border, takes the picture's size, is
 * clipped to the mask and follows a left-button drag. Reading Mask.Data only fills the mask;
 * Loaded then hands it to the form, so a later change to the mask does not reach the form by
 * itself.
 */
#include "components/UPlasmaForm.h"

#include "ui/Forms.h"
#include "ui/Properties.h"

TPlasmaForm::TPlasmaForm(TComponent* AOwner) : TImage(AOwner), FMask(std::make_unique<TPlasmaRegion>()) {
    FAlign = alClient;
    SetAutoSize(true);
}

const TClassInfo& TPlasmaForm::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TPlasmaForm>("TPlasmaForm", TImage::StaticClassInfo());
        using namespace props;
        i.Properties["Moveable"] = Bool(&TPlasmaForm::SetMoveable);
        i.Properties["Mask.Data"] = Data<TPlasmaForm>(
            [](TPlasmaForm& c, const std::uint8_t* d, std::size_t n) { c.Mask().ReadData(d, n); });
        return i;
    }();
    return info;
}

// Only a direct parent that is a form is changed; the cast gives null for other containers and for
// a null parent.
void TPlasmaForm::SetParent(TWinControl* AParent) {
    TImage::SetParent(AParent);
    // A shaped form has no frame to draw and must stay pixel-exact.
    if (auto* form = dynamic_cast<TForm*>(AParent)) {
        form->SetBorderStyle(bsNone);
        form->SetScaled(false);
    }
}

void TPlasmaForm::PictureChanged() {
    TImage::PictureChanged();
    const TGraphic* g = Picture().Graphic();
    // A missing or empty picture leaves the form's size as it was.
    if (TForm* form = GetParentForm(this); form && g && !g->Empty()) {
        form->SetClientWidth(g->Width());
        form->SetClientHeight(g->Height());
    }
}

void TPlasmaForm::Loaded() {
    TImage::Loaded();
    ApplyMask();
}

void TPlasmaForm::ApplyMask() {
    TForm* form = GetParentForm(this);
    if (!form) return;
    // A region with no rectangles still counts as a region and is set, not cleared.
    if (FMask->HasRegion())
        form->SetWindowRegion(FMask->Rects());
    else
        form->ClearWindowRegion();
}

void TPlasmaForm::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TImage::MouseDown(Button, Shift, X, Y);
    FPress = {X, Y};
}

void TPlasmaForm::MouseMove(TShiftState Shift, int X, int Y) {
    TImage::MouseMove(Shift, X, Y);
    // Only the left button alone drags; the form has usually just been moved by the handler, and
    // the drag continues from wherever that left it.
    if (!FMoveable || Shift != ssLeft) return;
    if (TForm* form = GetParentForm(this)) {
        // Pressed at (10, 10) and now at (15, 12), a form at (100, 100) moves to (105, 102). That
        // puts the pointer back at (10, 10) within it, so FPress needs no update.
        form->SetBounds(form->Left() + X - FPress.x, form->Top() + Y - FPress.y, form->Width(),
                        form->Height());
        form->Update();
    }
}
