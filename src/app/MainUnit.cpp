#include "app/MainUnit.h"

#include "app/AboutUnit.h"
#include "app/placement.h"
#include "ui/Backend.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
    RegisterPlasmaClasses();
    RegisterTrayClasses();
    RegisterMethod("FormCreate", TNotifyEvent([this](TObject* s) { FormCreate(s); }));
    RegisterMethod("FormActivate", TNotifyEvent([this](TObject* s) { FormActivate(s); }));
    RegisterMethod("PlasmaForm1MouseMove", TMouseMoveEvent([this](TObject* s, TShiftState sh, int x, int y) {
                       PlasmaForm1MouseMove(s, sh, x, y);
                   }));
    RegisterMethod("Oprogramu1Click", TNotifyEvent([this](TObject* s) { Oprogramu1Click(s); }));
    RegisterMethod("Konec1Click", TNotifyEvent([this](TObject* s) { Konec1Click(s); }));
    LoadDescription("MainForm.kfm");
    PlasmaForm1 = dynamic_cast<TPlasmaForm*>(FindComponent("PlasmaForm1"));
    TrayIcon1 = dynamic_cast<TTrayIcon*>(FindComponent("TrayIcon1"));
    PopupMenu1 = dynamic_cast<TPopupMenu*>(FindComponent("PopupMenu1"));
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

void TMainForm::Oprogramu1Click(TObject*) { AboutForm->ShowModal(); }

void TMainForm::Konec1Click(TObject*) { Close(); }
