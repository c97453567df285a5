#include "app/MainUnit.h"

#include "app/AboutUnit.h"
#include "app/placement.h"
#include "ui/WindowSystem.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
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
    placement::Randomize(WindowSystem().UtcTimeOfDay());
    MainForm->Hide();
    MainForm->SetLeft(placement::DrawCoordinate(Screen->Width()));
    MainForm->SetTop(placement::DrawCoordinate(Screen->Height()));
    MainForm->Show();
}

void TMainForm::Oprogramu1Click(TObject*) { AboutForm->ShowModal(); }

void TMainForm::Konec1Click(TObject*) { Close(); }
