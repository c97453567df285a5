/*
 * Registers the ui library's classes and then the three component classes from a static
 * initialiser, which runs on the first call only, so later calls do nothing.
 */
#include "components/ComponentClasses.h"

#include "components/Glassbut.h"
#include "components/TrayIcon.h"
#include "components/UPlasmaForm.h"
#include "ui/StdCtrls.h"

void RegisterComponentClasses() {
    static const bool once = [] {
        RegisterUiClasses();
        for (const TClassInfo* info : {&TPlasmaForm::StaticClassInfo(), &TTrayIcon::StaticClassInfo(),
                                       &TGlassButton::StaticClassInfo()})
            RegisterComponentClass(*info);
        return true;
    }();
    (void)once;
}
