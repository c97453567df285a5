#pragma once
// The about card.

#include "ui/Forms.h"

class TAboutForm : public TForm {
public:
    explicit TAboutForm(TComponent* AOwner);
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // Published handler: every way of dismissing the card ends here.
    void Button2Click(TObject* Sender);
};

extern TAboutForm* AboutForm;
