/*
 * Declares the fly's form, which connects the shaped image, tray icon and popup menu to the
 * handlers that move the fly, open the about card or close the program.
 */
#pragma once
// The fly window.

#include "components/TrayIcon.h"
#include "components/UPlasmaForm.h"
#include "ui/Menus.h"
#include "ui/Forms.h"

class TMainForm : public TForm {
public:
    explicit TMainForm(TComponent* AOwner);
    ~TMainForm() override;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // Set by the constructor after the description is loaded; null when not found there.
    TPlasmaForm* PlasmaForm1 = nullptr;
    TTrayIcon* TrayIcon1 = nullptr;
    TPopupMenu* PopupMenu1 = nullptr;

    // Published handlers.
    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void PlasmaForm1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Oprogramu1Click(TObject* Sender);
    void Konec1Click(TObject* Sender);
    // Screen->OnChange: the primary display changed its size.
    void ScreenChange(TObject* Sender);
};

extern TMainForm* MainForm;
