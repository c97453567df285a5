#pragma once
// Forms, the screen and the application object.

#include <functional>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Graphics.h"

class TButton;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TPosition { poDesigned, poDefault, poScreenCenter };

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

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v) { FBorderStyle = v; }
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle v) { FFormStyle = v; }
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v) { FPosition = v; }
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
    // Enter, Esc and Space that the focused control did not use.
    void DialogKey(platform::Key key, TShiftState shift);

    // Becomes the application's focused form; runs OnActivate when it was not.
    void Activate();

    void ReadStateDone() override;
    void Loaded() override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;

protected:
    void CreateParams(platform::WindowParams& params) override;
    void WndActivated() override { Activate(); }
    void WndCloseRequested() override { Close(); }
    void Notification(TComponent* component, bool removing) override;

private:
    bool TakesFocus() const;
    void FocusFirstControl();
    TButton* FindButton(bool cancel) const;

    TFormBorderStyle FBorderStyle = bsSizeable;
    TFormStyle FFormStyle = fsNormal;
    TPosition FPosition = poDesigned;
    bool FScaled = true;
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
    std::string FCaption;
    int FStoredClientWidth = -1, FStoredClientHeight = -1;
    bool FShownOnce = false;
    bool FModal = false;
    TModalResult FModalResult = mrNone;
    TWinControl* FActiveControl = nullptr;
};

class TScreen {
public:
    int Width() const;
    int Height() const;
    int PixelsPerInch() const;
    const std::vector<TForm*>& Forms() const { return FForms; }
    TForm* FocusedForm() const { return FFocusedForm; }
    void SetFocusedForm(TForm* f) { FFocusedForm = f; }

private:
    friend class TForm;
    std::vector<TForm*> FForms;
    TForm* FFocusedForm = nullptr;
};

class TApplication : public TComponent {
public:
    explicit TApplication(std::string exeName);
    ~TApplication() override;

    // Runs the program's body on a backend: installs the backend, and shows an exception that
    // escapes the body in the "Application Error" box. Returns the exit code.
    static int Main(platform::Backend& backend, const std::string& exeName,
                    const std::function<void()>& body);

    void Initialize();
    // Creates a form of class T owned by the application; the first one is the main form.
    template <class T>
    void CreateForm(T*& reference) {
        reference = new T(this);
        FormCreated(reference);
    }
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    TForm* MainForm() const { return FMainForm; }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& t) { FTitle = t; }
    const std::string& ExeName() const { return FExeName; }
    TIcon& Icon() { return FIcon; }

    // The error box for an exception raised in an event handler.
    void ShowException(const std::exception& e);
    void HandleException();

    // The application window: a model of the top-level window that carries the taskbar button.
    // The program keeps no taskbar entry on X11, so nothing is shown for it there; the rule by
    // which it follows the forms is kept all the same.
    bool AppWindowVisible() const { return FAppWindowVisible; }
    // What the program itself does to it (ShowWindow on the application window).
    void ShowAppWindow(bool show) { FAppWindowVisible = show; }
    // The platform's adjustment after a form was shown or hidden.
    void UpdateAppWindow();

    // Minimizing and restoring the application.
    void Minimize();
    void Restore();
    // Components that follow the application's minimizing and restoring; removed by owner.
    void AddMinimizeListener(const TObject* owner, std::function<void()> onMinimize,
                             std::function<void()> onRestore);
    void RemoveMinimizeListener(const TObject* owner);

    // Runs a nested loop until done() holds or the application terminates.
    void ProcessUntil(const std::function<bool()>& done);

private:
    void FormCreated(TForm* form);

    std::string FExeName;
    std::string FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    bool FAppWindowVisible = false;
    bool FAppWindowRemembered = false;
    TIcon FIcon;
    struct TMinimizeListener {
        const TObject* Owner;
        std::function<void()> OnMinimize, OnRestore;
    };
    std::vector<TMinimizeListener> FMinimizeListeners;
};

extern TApplication* Application;
extern TScreen* Screen;
