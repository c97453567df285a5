#pragma once
// Forms: the top-level windows of the program.

#include <functional>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/Screen.h"

class TButton;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TPosition { poDesigned, poScreenCenter };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // Reads the built-in description of this form; a form class calls it once constructed.
    void LoadDescription(const std::string& resourceName);

    // Anything but bsNone gives the window the system's caption and border; the style takes
    // effect when the window is made (or made again).
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle v);
    // Used when the form is first shown.
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v) { FPosition = v; }
    // Used while the description is read.
    bool Scaled() const { return FScaled; }
    void SetScaled(bool v) { FScaled = v; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v);
    int ClientWidth() const { return FWidth; }
    int ClientHeight() const { return FHeight; }
    void SetClientWidth(int v);
    void SetClientHeight(int v);

    void SetVisible(bool v) override;
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Closes the form: a modal form ends its loop, the main form ends the program, any other
    // form hides.
    void Close();
    // Shows the form until its modal result is set; returns the result.
    TModalResult ShowModal();
    bool Modal() const { return FModal; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult v) { FModalResult = v; }
    bool Active() const;

    TWinControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TWinControl* c) { FActiveControl = c; }
    // Enter and Esc that the focused control did not use.
    void DialogKey(platform::Key key, TShiftState shift) override;
    void FocusControl(TWinControl* c) override { FActiveControl = c; }
    TWinControl* FocusedControl() const override { return FActiveControl; }

    // Becomes the application's focused form; runs OnActivate when it was not.
    void Activate();

    void ReadStateDone() override;
    void Loaded() override;
    bool HasSystemWindow() const override { return true; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;

protected:
    void CreateParams(platform::WindowParams& params) override;
    void WndActivated() override { Activate(); }
    void WndCloseRequested() override { Close(); }
    void Notification(TComponent* component, bool removing) override;

    // Whether the form's window may take the keyboard from other programs: a control on it
    // wants the keys.
    virtual bool TakesFocus() const;

private:
    void ScaleToTextHeight();
    void SetPixelsPerInch(int v);
    void SetTextHeight(int v);
    void SetStoredClientWidth(int v);
    void SetStoredClientHeight(int v);
    void FocusFirstControl();
    TButton* FindButton(bool cancel) const;

    TFormBorderStyle FBorderStyle = bsSizeable;
    TFormStyle FFormStyle = fsNormal;
    TPosition FPosition = poDesigned;
    bool FScaled = true;
    bool FScalePending = false;  // the text-height part of the scaling, done at the first showing
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
    std::string FCaption;
    int FStoredClientWidth = -1, FStoredClientHeight = -1;
    bool FShownOnce = false;
    bool FModal = false;
    TModalResult FModalResult = mrNone;
    TWinControl* FActiveControl = nullptr;
    platform::WindowId FOwnerWindow = 0;  // while shown modally: the form it was shown over
};

// The form a control is on, or null.
TForm* GetParentForm(const TControl* control);
