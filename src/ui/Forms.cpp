#include "ui/Forms.h"

#include <algorithm>
#include <cstdio>

#include "ui/Backend.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/Menus.h"
#include "ui/Properties.h"
#include "ui/Resources.h"
#include "ui/StdCtrls.h"
#include "ui/TReader.h"

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

void HandleEventException() {
    if (Application) Application->HandleException();
}

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    FVisible = false;
    FColor = clBtnFace;
    FTabStop = false;
    if (Screen) Screen->FForms.push_back(this);
}

TForm::~TForm() {
    if (Screen) {
        auto& forms = Screen->FForms;
        forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
        if (Screen->FFocusedForm == this) Screen->FFocusedForm = nullptr;
    }
    // The window goes before the controls, so that nothing is shown half torn down.
    DestroyHandle();
}

const TClassInfo& TForm::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TForm>("TForm", TWinControl::StaticClassInfo(), false);
        using namespace props;
        auto& p = i.Properties;
        p["BorderStyle"] =
            Enum<TForm, TFormBorderStyle>({{"bsNone", bsNone},
                                           {"bsSingle", bsSingle},
                                           {"bsSizeable", bsSizeable},
                                           {"bsDialog", bsDialog},
                                           {"bsToolWindow", bsToolWindow},
                                           {"bsSizeToolWin", bsSizeToolWin}},
                                          [](TForm& f, TFormBorderStyle v) { f.SetBorderStyle(v); });
        p["FormStyle"] = Enum<TForm, TFormStyle>({{"fsNormal", fsNormal}, {"fsStayOnTop", fsStayOnTop}},
                                                 [](TForm& f, TFormStyle v) { f.SetFormStyle(v); });
        p["Position"] = Enum<TForm, TPosition>(
            {{"poDesigned", poDesigned}, {"poDefault", poDefault}, {"poScreenCenter", poScreenCenter}},
            [](TForm& f, TPosition v) { f.SetPosition(v); });
        p["Scaled"] = Bool<TForm>([](TForm& f, bool v) { f.SetScaled(v); });
        p["PixelsPerInch"] = Int<TForm>([](TForm& f, int v) {
            if (v <= 0) throw EReadError("Invalid property value");
            f.FPixelsPerInch = v;
        });
        p["TextHeight"] = Int<TForm>([](TForm& f, int v) {
            if (v <= 0) throw EReadError("Invalid property value");
            f.FTextHeight = v;
        });
        p["Caption"] = String<TForm>([](TForm& f, const std::string& v) { f.SetCaption(v); });
        // The stored client size is kept, to be applied again once loading ends.
        p["ClientWidth"] = Int<TForm>([](TForm& f, int v) {
            f.FStoredClientWidth = v;
            f.SetClientWidth(v);
        });
        p["ClientHeight"] = Int<TForm>([](TForm& f, int v) {
            f.FStoredClientHeight = v;
            f.SetClientHeight(v);
        });
        p["OnCreate"] = Handler<TForm, TNotifyEvent>([](TForm& f, const TNotifyEvent& e) { f.OnCreate = e; });
        p["OnActivate"] =
            Handler<TForm, TNotifyEvent>([](TForm& f, const TNotifyEvent& e) { f.OnActivate = e; });
        return i;
    }();
    return info;
}

void TForm::LoadDescription(const std::string& resourceName) { ReadComponentResource(this, resourceName); }

void TForm::SetCaption(const std::string& v) {
    FCaption = v;
    if (FHandle) Backend().SetTitle(FHandle, Cp1250ToUtf8(v));
}

void TForm::SetClientWidth(int v) { SetWidth(v); }

void TForm::SetClientHeight(int v) { SetHeight(v); }

void TForm::ReadStateDone() {
    if (!FScaled) return;
    const int ppi = Screen->PixelsPerInch();
    if (ppi != FPixelsPerInch) {
        FFont.Height = MulDiv(FFont.Height, ppi, FPixelsPerInch);
        for (TControl* c : FControls)
            if (c->ParentFont()) c->SetParentFont(true);
    }
    const int measured = Backend().MeasureText("0", FFont.ToPlatform(), platform::kTextLeft, 0).height;
    if (measured != FTextHeight && measured > 0) {
        for (TControl* c : std::vector<TControl*>(FControls)) c->ChangeScale(measured, FTextHeight);
        if (FStoredClientWidth >= 0) FStoredClientWidth = MulDiv(FStoredClientWidth, measured, FTextHeight);
        if (FStoredClientHeight >= 0)
            FStoredClientHeight = MulDiv(FStoredClientHeight, measured, FTextHeight);
        SetBounds(FLeft, FTop, MulDiv(FWidth, measured, FTextHeight), MulDiv(FHeight, measured, FTextHeight));
        FTextHeight = measured;
    }
}

void TForm::Loaded() {
    TWinControl::Loaded();
    // Loading a picture may have resized the form; the stored client size has the last word.
    SetBounds(FLeft, FTop, FStoredClientWidth >= 0 ? FStoredClientWidth : FWidth,
              FStoredClientHeight >= 0 ? FStoredClientHeight : FHeight);
}

void TForm::CreateParams(platform::WindowParams& params) {
    params.kind = platform::WindowKind::TopLevel;
    params.bounds = BoundsRect();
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
            if (FPosition == poScreenCenter) {
                const int left = std::max(0, (Screen->Width() - FWidth) / 2);
                const int top = std::max(0, (Screen->Height() - FHeight) / 2);
                SetBounds(left, top, FWidth, FHeight);
            }
        }
        Backend().Show(Handle(), true);
        Application->UpdateAppWindow();
        Activate();
        if (FActiveControl && FActiveControl->CanFocus())
            FActiveControl->SetFocus();
        else
            FocusFirstControl();
    } else {
        if (FHandle) Backend().Hide(FHandle);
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
    std::vector<TForm*> disabled;
    for (TForm* f : Screen->Forms()) {
        if (f != this && f->Visible() && f->Enabled()) {
            f->SetEnabled(false);
            disabled.push_back(f);
        }
    }
    auto finish = [&] {
        Hide();
        FModal = false;
        for (TForm* f : disabled) f->SetEnabled(true);
        // The focus goes back where it was; the form there never counted as losing it.
        if (Screen->FocusedForm() == this) {
            Screen->SetFocusedForm(previous);
            if (previous && previous->Visible() && previous->HandleAllocated())
                Backend().Show(previous->FHandle, true);
        }
    };
    FModal = true;
    FModalResult = mrNone;
    try {
        Show();
        Application->ProcessUntil([this] { return FModalResult != mrNone; });
    } catch (...) {
        finish();
        throw;
    }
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

// ---------------------------------------------------------------------------------------------
// TScreen

int TScreen::Width() const { return Backend().PrimaryScreenSize().width; }
int TScreen::Height() const { return Backend().PrimaryScreenSize().height; }
int TScreen::PixelsPerInch() const { return Backend().ScreenPixelsPerInch(); }

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(std::string exeName)
    : TComponent(nullptr), FExeName(std::move(exeName)), FTitle(FExeName) {
    Application = this;
    Screen = new TScreen;
    RegisterStandardClasses();
    RegisterMenuClasses();
}

TApplication::~TApplication() {
    // The forms go first, newest first, while the screen and the backend are still there.
    while (!Components().empty()) delete Components().back();
    delete Screen;
    Screen = nullptr;
    Application = nullptr;
}

int TApplication::Main(platform::Backend& backend, const std::string& exeName,
                       const std::function<void()>& body) {
    SetBackend(&backend);
    int code = 0;
    {
        TApplication app(exeName);
        try {
            body();
        } catch (const std::exception& e) {
            const auto* ours = dynamic_cast<const Exception*>(&e);
            char address[32];
            std::snprintf(address, sizeof address, "%p",
                          ours ? ours->ExceptAddr() : static_cast<const void*>(&e));
            const std::string text = std::string("Exception ") + (ours ? ours->ClassName() : "Exception") +
                                     " in module " + exeName + " at " + address + ".\n" + e.what();
            backend.MessageBox(Cp1250ToUtf8(text), "Application Error", platform::MessageIcon::Stop);
            code = 1;
        }
    }
    SetBackend(nullptr);
    return code;
}

void TApplication::Initialize() {
    if (const TResource* icon = FindResource("mainicon.ico")) {
        FIcon.LoadFromBytes(icon->data, icon->size);
        Backend().SetApplicationIcon(FIcon.Handle());
    }
    Backend().SetEndRequestHandler([this] {
        if (FMainForm)
            FMainForm->Close();
        else
            Terminate();
    });
}

void TApplication::FormCreated(TForm* form) {
    if (form->OnCreate) form->OnCreate(form);
    if (!FMainForm) FMainForm = form;
}

void TApplication::Run() {
    if (!FMainForm) return;
    FMainForm->Show();
    while (!FTerminated) Backend().Run();
}

void TApplication::Terminate() {
    FTerminated = true;
    Backend().Quit();
}

void TApplication::ProcessUntil(const std::function<bool()>& done) {
    Backend().RunUntil([&] { return FTerminated || done(); });
}

void TApplication::ShowException(const std::exception& e) {
    std::string message = e.what();
    if (message.empty() || message.back() != '.') message += '.';
    Backend().MessageBox(Cp1250ToUtf8(message), Cp1250ToUtf8(FTitle), platform::MessageIcon::Stop);
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown error"));
    }
}

void TApplication::UpdateAppWindow() {
    bool wanted = false;
    for (TForm* f : Screen->Forms()) wanted = wanted || f->Visible();
    if (FAppWindowVisible == FAppWindowRemembered && wanted != FAppWindowRemembered)
        FAppWindowVisible = FAppWindowRemembered = wanted;
}

void TApplication::Minimize() {
    for (auto& l : std::vector<TMinimizeListener>(FMinimizeListeners)) l.OnMinimize();
}

void TApplication::Restore() {
    for (auto& l : std::vector<TMinimizeListener>(FMinimizeListeners)) l.OnRestore();
}

void TApplication::AddMinimizeListener(const TObject* owner, std::function<void()> onMinimize,
                                       std::function<void()> onRestore) {
    FMinimizeListeners.push_back({owner, std::move(onMinimize), std::move(onRestore)});
}

void TApplication::RemoveMinimizeListener(const TObject* owner) {
    std::erase_if(FMinimizeListeners, [owner](const TMinimizeListener& l) { return l.Owner == owner; });
}
