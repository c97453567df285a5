#pragma once
// The fly window.

#include "components/UPlasmaForm.h"
#include "ui/Forms.h"

class TMainForm : public TForm {
public:
    explicit TMainForm(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    TPlasmaForm* PlasmaForm1 = nullptr;

    // Published handlers.
    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void PlasmaForm1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
};

extern TMainForm* MainForm;
