#include "app/MainUnit.h"

#include "app/placement.h"
#include "ui/Backend.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
    RegisterPlasmaClasses();
    RegisterMethod("FormCreate", TNotifyEvent([this](TObject* s) { FormCreate(s); }));
    RegisterMethod("FormActivate", TNotifyEvent([this](TObject* s) { FormActivate(s); }));
    RegisterMethod("PlasmaForm1MouseMove", TMouseMoveEvent([this](TObject* s, TShiftState sh, int x, int y) {
                       PlasmaForm1MouseMove(s, sh, x, y);
                   }));
    LoadDescription("MainForm.kfm");
    PlasmaForm1 = dynamic_cast<TPlasmaForm*>(FindComponent("PlasmaForm1"));
}

const TClassInfo& TMainForm::StaticClassInfo() {
    static const TClassInfo info = MakeClassInfo<TMainForm>("TMainForm", TForm::StaticClassInfo(), false);
    return info;
}

void TMainForm::FormCreate(TObject*) { Application->ShowAppWindow(false); }

void TMainForm::FormActivate(TObject*) { Application->ShowAppWindow(false); }

void TMainForm::PlasmaForm1MouseMove(TObject*, TShiftState, int, int) {
    const platform::TimeOfDay now = Backend().UtcTimeOfDay();
    placement::Randomize({now.hour, now.minute, now.second, now.millisecond});
    MainForm->Hide();
    MainForm->SetLeft(placement::Random(Screen->Width() - 50));
    MainForm->SetTop(placement::Random(Screen->Height() - 50));
    MainForm->Show();
}
