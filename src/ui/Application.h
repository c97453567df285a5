#pragma once
// The application object: the event loop, the main form, the application window and the
// program icon.
//
// Application and Screen are the program's two global objects. They exist from the application
// object's construction to its destruction, and every form and component lives inside that
// time: the ui relies on them and never tests them for null. There is one application object
// at a time; making a second one is an error.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/Classes.h"
#include "ui/Graphics.h"
#include "ui/PointerRules.h"
#include "ui/Screen.h"
#include "ui/ShellIcons.h"

class TForm;
class TWinControl;

// What a notification icon of the program hears of the system: its own events (by the icon's
// id), a refusal that came late, a new notification area.
struct TTrayListener {
    std::uint32_t Id = 0;
    std::function<void(const platform::TrayEvent&)> OnEvent;
    std::function<void()> OnRefused;
    std::function<void()> OnAreaCreated;
};

class TApplication : public TComponent {
public:
    explicit TApplication(std::string exeName);
    ~TApplication() override;

    // Runs the program's body on a backend: installs the backend, and shows an exception that
    // escapes the body in the "Application Error" box. Returns the exit code.
    static int Main(platform::Backend& backend, const std::string& exeName,
                    const std::function<void()>& body);

    // Makes the application window (hidden) and gives the program its icon.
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
    // The platform's default: the program's name.
    const std::string& Title() const { return FTitle; }
    TIcon& Icon() { return FIcon; }
    // The application window; 0 before Initialize.
    platform::WindowId Handle() const { return FHandle; }

    // The error box for an exception raised in an event handler.
    void ShowException(const std::exception& e);
    void HandleException();
    // A message box, modal to the whole program: the system's where it has one, else the ui's
    // own. Texts in code page 1250.
    void MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon);
    // A failure that must end the program as one during start-up would: the loop ends, and Run
    // raises it.
    void Fail(std::exception_ptr e);

    // The ui's pointer rules, for every window of the program.
    TPointerRules& PointerRules() { return FPointerRules; }
    // The notification area, through the wait for the first paint (see ShellIcons.h).
    bool NotifyIcon(platform::NotifyAction action, const platform::TrayIconParams& icon);
    void AddTrayListener(const TObject* owner, TTrayListener listener);
    void RemoveTrayListener(const TObject* owner);
    // Moments the waiting icons must not wait past: a window painted; a window about to show
    // (one that takes the focus); a menu or a box about to open; the loop with nothing shown.
    void WindowPainted();
    void BeforeShow(bool takesFocus);
    void ReleaseIcons();

    // Modal windows of the ui (a modal form, a menu, a box): while one is up, only it takes
    // input. A system menu or box holds all of it.
    void PushModal(const TWinControl* window);
    void PopModal(const TWinControl* window);
    bool TakesInput(const TWinControl* window) const;
    // A menu is open (the system's or the ui's): a second one is not opened.
    bool MenuOpen() const { return FMenuOpen; }
    void SetMenuOpen(bool v) { FMenuOpen = v; }
    // Runs a system menu or box, which holds all input while it is open.
    template <class F>
    auto WithSystemModal(F&& f) {
        ++FSystemModal;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{FSystemModal};
        return f();
    }

    // The application window carries the taskbar button where the system has one.
    bool AppWindowVisible() const { return FAppWindowVisible; }
    // What the program itself does to it (ShowWindow on the application window).
    void ShowAppWindow(bool show);
    // The platform's adjustment after a form was shown or hidden: the window is wanted while any
    // form is visible, and changed only while it still is as the platform last left it.
    void UpdateAppWindow();

    // Minimizing and restoring the application.
    void Minimize();
    void Restore();
    bool Minimized() const { return FMinimized; }
    // Components that follow the application's minimizing and restoring; removed by owner.
    void AddMinimizeListener(const TObject* owner, std::function<void()> onMinimize,
                             std::function<void()> onRestore);
    void RemoveMinimizeListener(const TObject* owner);

    // Runs a nested loop until done() holds or the application terminates.
    void ProcessUntil(const std::function<bool()>& done);

private:
    class TEvents;
    class TSystemEvents;
    void FormCreated(TForm* form);
    void TrayRefused(std::uint32_t id);
    void SetAppWindow(bool visible);
    void AppMinimized();
    void AppRestored();
    void EndRequested();

    std::string FTitle;
    std::unique_ptr<TScreen> FScreen;
    std::unique_ptr<TEvents> FEvents;
    std::unique_ptr<TSystemEvents> FSystemEvents;
    platform::WindowId FHandle = 0;
    TPointerRules FPointerRules;
    TShellIcons FShellIcons;
    std::vector<std::pair<const TObject*, TTrayListener>> FTrayListeners;
    std::vector<const TWinControl*> FModal;
    int FSystemModal = 0;
    bool FMenuOpen = false;
    std::exception_ptr FFailure;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    bool FAppWindowVisible = false;
    bool FAppWindowRemembered = false;
    bool FMinimized = false;
    TIcon FIcon;
    struct TMinimizeListener {
        const TObject* Owner;
        std::function<void()> OnMinimize, OnRestore;
    };
    std::vector<TMinimizeListener> FMinimizeListeners;
};

extern TApplication* Application;
