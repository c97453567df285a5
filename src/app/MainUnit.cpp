/*
 * Ties the fly's window to its escape. The constructor registers the handlers by name before
 * loading the form description, then looks up the components and listens for display changes. A
 * mouse move reseeds the generator and moves the form to a freshly drawn place; a display change
 * does the same, but only if the visible shape no longer fits on the screen.
 */
#include "app/MainUnit.h"

#include <algorithm>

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
    // Each of these is null if the description has no component of that name or it is of another
    // class.
    PlasmaForm1 = dynamic_cast<TPlasmaForm*>(FindComponent("PlasmaForm1"));
    TrayIcon1 = dynamic_cast<TTrayIcon*>(FindComponent("TrayIcon1"));
    PopupMenu1 = dynamic_cast<TPopupMenu*>(FindComponent("PopupMenu1"));
    Screen->OnChange = [this](TObject* s) { ScreenChange(s); };
}

TMainForm::~TMainForm() {
    // The callback captures this, so it must not outlive the form; Screen itself may already be
    // gone.
    if (Screen) Screen->OnChange = nullptr;
}

const TClassInfo& TMainForm::StaticClassInfo() {
    static const TClassInfo info = MakeClassInfo<TMainForm>("TMainForm", TForm::StaticClassInfo(), false);
    return info;
}

void TMainForm::FormCreate(TObject*) { Application->ShowAppWindow(false); }

void TMainForm::FormActivate(TObject*) { Application->ShowAppWindow(false); }

void TMainForm::PlasmaForm1MouseMove(TObject*, TShiftState, int, int) {
    // Seed, left, top is the order of placement::NextPosition; changing it would give other places
    // for the same time.
    placement::Randomize(WindowSystem().UtcTimeOfDay());
    // Hidden while the coordinates change one by one, so the fly never shows at its new left with
    // its old top.
    MainForm->Hide();
    MainForm->SetLeft(placement::DrawCoordinate(Screen->Width()));
    MainForm->SetTop(placement::DrawCoordinate(Screen->Height()));
    MainForm->Show();
}

void TMainForm::ScreenChange(TObject* Sender) {
    // What the user sees of the fly: its shape, or the whole window when it has none.
    platform::Rect seen{0, 0, ClientWidth(), ClientHeight()};
    if (PlasmaForm1 && PlasmaForm1->Mask().HasRegion() && !PlasmaForm1->Mask().Rects().empty()) {
        const auto& rects = PlasmaForm1->Mask().Rects();
        // Starts from a real rectangle, since starting from zeros would stretch the bounds to the
        // window's corner.
        seen = rects.front();
        for (const platform::Rect& r : rects) {
            seen.left = std::min(seen.left, r.left);
            seen.top = std::min(seen.top, r.top);
            seen.right = std::max(seen.right, r.right);
            seen.bottom = std::max(seen.bottom, r.bottom);
        }
    }
    // Touching the edge still counts as inside: with seen.right 100 on a display 1024 wide, Left
    // 924 stays and 925 jumps.
    const bool onScreen = Left() + seen.left >= 0 && Top() + seen.top >= 0 &&
                          Left() + seen.right <= Screen->Width() && Top() + seen.bottom <= Screen->Height();
    // A fly that the display no longer holds whole escapes onto it, as if it had been touched.
    if (!onScreen) PlasmaForm1MouseMove(Sender, TShiftState(), 0, 0);
}

void TMainForm::Oprogramu1Click(TObject*) { AboutForm->ShowModal(); }

void TMainForm::Konec1Click(TObject*) { Close(); }
