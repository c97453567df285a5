#include "ui/Forms.h"

#include <algorithm>
#include <cstdio>

#include "ui/WindowSystem.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/Menus.h"
#include "ui/Properties.h"
#include "ui/Resources.h"
#include "ui/StdCtrls.h"
#include "ui/TReader.h"

TForm* GetParentForm(const TControl* control) { return dynamic_cast<TForm*>(control->TopParent()); }

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    FVisible = false;
    FColor = clBtnFace;
    FTabStop = false;
    Screen->AddForm(this);
}

TForm::~TForm() {
    Screen->RemoveForm(this);
    // The window goes before the controls, so that nothing is shown half torn down.
    DestroyHandle();
}

const TClassInfo& TForm::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TForm>("TForm", TWinControl::StaticClassInfo(), false);
        using namespace props;
        auto& p = i.Properties;
        p["BorderStyle"] = Enum(&TForm::SetBorderStyle, {{"bsNone", bsNone},
                                                         {"bsSingle", bsSingle},
                                                         {"bsSizeable", bsSizeable},
                                                         {"bsDialog", bsDialog},
                                                         {"bsToolWindow", bsToolWindow},
                                                         {"bsSizeToolWin", bsSizeToolWin}});
        p["FormStyle"] = Enum(&TForm::SetFormStyle, {{"fsNormal", fsNormal}, {"fsStayOnTop", fsStayOnTop}});
        // The system's default place for a window is not offered: no form of the program needs it.
        p["Position"] =
            Enum(&TForm::SetPosition, {{"poDesigned", poDesigned}, {"poScreenCenter", poScreenCenter}});
        p["Scaled"] = Bool(&TForm::SetScaled);
        p["PixelsPerInch"] = Int(&TForm::SetPixelsPerInch);
        p["TextHeight"] = Int(&TForm::SetTextHeight);
        p["Caption"] = String(&TForm::SetCaption);
        // The stored client size is kept, to be applied again once loading ends.
        p["ClientWidth"] = Int(&TForm::SetStoredClientWidth);
        p["ClientHeight"] = Int(&TForm::SetStoredClientHeight);
        p["OnCreate"] = Event(&TForm::OnCreate);
        p["OnActivate"] = Event(&TForm::OnActivate);
        return i;
    }();
    return info;
}

void TForm::SetPixelsPerInch(int v) {
    if (v <= 0) throw EReadError(errors::kInvalidPropertyValue);
    FPixelsPerInch = v;
}

void TForm::SetTextHeight(int v) {
    if (v <= 0) throw EReadError(errors::kInvalidPropertyValue);
    FTextHeight = v;
}

void TForm::SetStoredClientWidth(int v) {
    FStoredClientWidth = v;
    SetClientWidth(v);
}

void TForm::SetStoredClientHeight(int v) {
    FStoredClientHeight = v;
    SetClientHeight(v);
}

void TForm::SetBorderStyle(TFormBorderStyle v) { FBorderStyle = v; }

void TForm::SetFormStyle(TFormStyle v) { FFormStyle = v; }

void TForm::LoadDescription(const std::string& resourceName) { ReadComponentResource(this, resourceName); }

void TForm::SetCaption(const std::string& v) {
    if (v == FCaption) return;
    FCaption = v;
    if (FHandle) WindowSystem().SetTitle(FHandle, Cp1250ToUtf8(v));
}

void TForm::SetClientWidth(int v) { SetWidth(v); }

void TForm::SetClientHeight(int v) { SetHeight(v); }

void TForm::ReadStateDone() {
    if (!FScaled) return;
    // The display's dpi against the stored one is known now; the text height needs fonts, which
    // only the first showing has to load.
    const int ppi = Screen->PixelsPerInch();
    if (ppi != FPixelsPerInch) {
        FFont.Height = MulDivRound(FFont.Height, ppi, FPixelsPerInch);
        for (TControl* c : FControls)
            if (c->ParentFont()) c->SetParentFont(true);
    }
    FScalePending = true;
}

void TForm::ScaleToTextHeight() {
    if (!FScalePending) return;
    FScalePending = false;
    const int measured = WindowSystem().MeasureText("0", FFont.ToPlatform(), platform::kTextLeft, 0).height;
    if (measured == FTextHeight || measured <= 0) return;
    for (TControl* c : std::vector<TControl*>(FControls)) c->ChangeScale(measured, FTextHeight);
    SetBounds(FLeft, FTop, MulDivRound(FWidth, measured, FTextHeight),
              MulDivRound(FHeight, measured, FTextHeight));
    FTextHeight = measured;
}

void TForm::Loaded() {
    TWinControl::Loaded();
    // Loading a picture may have resized the form; the stored client size has the last word.
    SetBounds(FLeft, FTop, FStoredClientWidth >= 0 ? FStoredClientWidth : FWidth,
              FStoredClientHeight >= 0 ? FStoredClientHeight : FHeight);
}

void TForm::CreateParams(platform::WindowParams& params) {
    params.kind = platform::WindowKind::TopLevel;
    // Owned by the application window, which keeps forms out of the taskbar where a system has
    // one; a modal form by the form it is shown over, so that it stays above it.
    params.owner = FOwnerWindow ? FOwnerWindow : Application->Handle();
    params.bounds = BoundsRect();
    params.frame = FBorderStyle != bsNone;
    params.title = Cp1250ToUtf8(FCaption);
    params.background = ColorToRGB(FColor);
    params.stayOnTop = FFormStyle == fsStayOnTop;
    // Forms never have a taskbar entry of their own; that belongs to the application window.
    params.skipTaskbar = true;
    params.takesFocus = TakesFocus();
}

bool TForm::TakesFocus() const {
    std::vector<TWinControl*> all;
    WindowedDescendants(all);
    return std::any_of(all.begin(), all.end(), [](TWinControl* w) { return w->TabStop(); });
}

void TForm::FocusFirstControl() {
    std::vector<TWinControl*> all;
    WindowedDescendants(all);
    TWinControl* best = nullptr;
    for (TWinControl* w : all)
        if (w->TabStop() && w->CanFocus() && (!best || w->TabOrder() < best->TabOrder())) best = w;
    if (best) best->SetFocus();
}

void TForm::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    if (v) {
        if (!FShownOnce) {
            FShownOnce = true;
            ScaleToTextHeight();
            Realize();
            if (FPosition == poScreenCenter) {
                const int left = std::max(0, (Screen->Width() - FWidth) / 2);
                const int top = std::max(0, (Screen->Height() - FHeight) / 2);
                SetBounds(left, top, FWidth, FHeight);
            }
        }
        Application->BeforeShow(TakesFocus());
        WindowSystem().Show(Handle(), true);
        Application->UpdateAppWindow();
        Activate();
        if (FActiveControl && FActiveControl->CanFocus())
            FActiveControl->SetFocus();
        else
            FocusFirstControl();
    } else {
        if (FHandle) WindowSystem().Hide(FHandle);
        Application->UpdateAppWindow();
    }
}

void TForm::Activate() {
    if (Screen->FocusedForm() == this) return;
    Screen->SetFocusedForm(this);
    if (OnActivate) OnActivate(this);
}

bool TForm::Active() const { return Screen->FocusedForm() == this; }

void TForm::Close() {
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    Hide();
}

TModalResult TForm::ShowModal() {
    if (FVisible || !FEnabled || FModal) throw EInvalidOperation("Cannot make a visible window modal");
    TForm* previous = Screen->FocusedForm();
    // The window is made for this showing, owned by the form it is shown over, and goes when the
    // showing ends: a window made at its place opens there on every system.
    DestroyHandle();
    FOwnerWindow = previous && previous->HandleAllocated() ? previous->FHandle : 0;
    std::vector<TForm*> disabled;
    for (TForm* f : Screen->Forms()) {
        if (f != this && f->Visible() && f->Enabled()) {
            f->SetEnabled(false);
            disabled.push_back(f);
        }
    }
    auto finish = [&] {
        Hide();
        DestroyHandle();
        FOwnerWindow = 0;
        FModal = false;
        for (TForm* f : disabled) f->SetEnabled(true);
        // The focus goes back where it was; the form there never counted as losing it.
        if (Screen->FocusedForm() == this) {
            Screen->SetFocusedForm(previous);
            if (previous && previous->Visible() && previous->HandleAllocated())
                WindowSystem().Show(previous->FHandle, true);
        }
    };
    FModal = true;
    FModalResult = mrNone;
    Application->PushModal(this);
    try {
        Show();
        Application->ProcessUntil([this] { return FModalResult != mrNone; });
    } catch (...) {
        Application->PopModal(this);
        finish();
        throw;
    }
    Application->PopModal(this);
    if (FModalResult == mrNone) FModalResult = mrCancel;  // the application is ending
    finish();
    return FModalResult;
}

TButton* TForm::FindButton(bool cancel) const {
    std::vector<TWinControl*> all;
    WindowedDescendants(all);
    for (TWinControl* w : all)
        if (auto* b = dynamic_cast<TButton*>(w);
            b && (cancel ? b->Cancel() : b->Default()) && b->Visible() && b->Enabled())
            return b;
    return nullptr;
}

void TForm::DialogKey(platform::Key key, TShiftState) {
    TButton* target = nullptr;
    if (key == platform::Key::Enter) {
        target = dynamic_cast<TButton*>(FActiveControl);
        if (!target) target = FindButton(false);
    } else if (key == platform::Key::Escape) {
        target = FindButton(true);
    }
    if (target) target->Click();
}

void TForm::Notification(TComponent* component, bool removing) {
    TWinControl::Notification(component, removing);
    if (removing && component == FActiveControl) FActiveControl = nullptr;
}
