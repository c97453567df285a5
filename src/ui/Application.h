#pragma once
// The application object: the event loop, the main form, the application window and the
// program icon.
//
// Application and Screen are the program's two global objects. They exist from the application
// object's construction to its destruction, and every form and component lives inside that
// time: the ui relies on them and never tests them for null. There is one application object
// at a time; making a second one is an error.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/Classes.h"
#include "ui/Graphics.h"
#include "ui/Screen.h"

class TForm;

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
    void FormCreated(TForm* form);
    void SetAppWindow(bool visible);
    void AppMinimized();
    void AppRestored();
    void EndRequested();

    std::string FTitle;
    std::unique_ptr<TScreen> FScreen;
    std::unique_ptr<TEvents> FEvents;
    platform::WindowId FHandle = 0;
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
