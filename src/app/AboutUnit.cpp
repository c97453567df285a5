/*
 * Registers the button's handler by name, then loads the card's form description, which can refer
 * to it; a click closes the card.
 */
#include "app/AboutUnit.h"

TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm(TComponent* AOwner) : TForm(AOwner) {
    RegisterMethod("Button2Click", TNotifyEvent([this](TObject* s) { Button2Click(s); }));
    LoadDescription("AboutForm.kfm");
}

const TClassInfo& TAboutForm::StaticClassInfo() {
    static const TClassInfo info = MakeClassInfo<TAboutForm>("TAboutForm", TForm::StaticClassInfo(), false);
    return info;
}

void TAboutForm::Button2Click(TObject*) { Close(); }
