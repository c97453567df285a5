#include "ui/Application.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include <algorithm>
#include <utility>

#include "ui/Cp1250.h"
#include "ui/Dialogs.h"
#include "ui/Exceptions.h"
#include "ui/Forms.h"
#include "ui/Resources.h"
#include "ui/WindowSystem.h"

TApplication* Application = nullptr;

namespace {

// The readable name of an exception's class that is not one of the program's own.
std::string ForeignClassName(const std::exception& e) {
    if (dynamic_cast<const platform::Error*>(&e)) return "EPlatformError";
    int status = 0;
    // The demangler returns a buffer from malloc, or null on failure, so the text is copied into
    // result before free. Freeing null does nothing.
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return result;
}

std::string CodeAddress(const void* p) {
    char buf[32];
    // Two hex digits for each byte of a pointer, zero-padded: 0x401000 prints as 00401000 in a
    // 32-bit program, and null prints as all zeros.
    std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return buf;
}

}  // namespace

// The application window's side of the window system.
class TApplication::TEvents : public platform::WindowEvents {
public:
    explicit TEvents(TApplication* app) : FApp(app) {}
    void Minimized() override {
        GuardEvent([&] { FApp->AppMinimized(); });
    }
    void Restored() override {
        GuardEvent([&] { FApp->AppRestored(); });
    }

private:
    TApplication* FApp;
};

// What the system tells the program as a whole, fanned out to whom it concerns.
class TApplication::TSystemEvents : public platform::SystemEvents {
public:
    explicit TSystemEvents(TApplication* app) : FApp(app) {}
    void TrayIconEvent(std::uint32_t id, const platform::TrayEvent& e) override {
        GuardEvent([&] {
            for (auto& [owner, l] : Listeners())
                if (l.Id == id && l.OnEvent) l.OnEvent(e);
        });
    }
    void TrayIconRefused(std::uint32_t id) override {
        GuardEvent([&] { FApp->TrayRefused(id); });
    }
    void NotificationAreaCreated() override {
        GuardEvent([&] {
            for (auto& [owner, l] : Listeners())
                if (l.OnAreaCreated) l.OnAreaCreated();
        });
    }
    void DisplayChanged() override {
        GuardEvent([&] {
            if (Screen->OnChange) Screen->OnChange(Screen);
        });
    }
    void EndRequested() override {
        GuardEvent([&] { FApp->EndRequested(); });
    }

private:
    // Copied: a listener may come or go while the others hear the event.
    std::vector<std::pair<const TObject*, TTrayListener>> Listeners() const { return FApp->FTrayListeners; }
    TApplication* FApp;
};

TApplication::TApplication(std::string exeName)
    : TComponent(nullptr),
      FTitle(std::move(exeName)),
      FEvents(std::make_unique<TEvents>(this)),
      FSystemEvents(std::make_unique<TSystemEvents>(this)) {
    if (Application) throw EInvalidOperation("An application object exists already");
    Application = this;
    FScreen = std::make_unique<TScreen>();
    Screen = FScreen.get();
    SetEventExceptionSink([this] { HandleException(); });
    WindowSystem().SetSystemEvents(FSystemEvents.get());
}

TApplication::~TApplication() {
    // The forms go first, newest first, while the screen and the backend are still there.
    DestroyComponents();
    if (HasWindowSystem()) {
        if (FHandle) WindowSystem().DestroyWindow(FHandle);
        WindowSystem().SetSystemEvents(nullptr);
    }
    SetEventExceptionSink(nullptr);
    Screen = nullptr;
    Application = nullptr;
}

int TApplication::Main(platform::Backend& backend, const std::string& exeName,
                       const std::function<void()>& body) {
    SetWindowSystem(&backend);
    int code = 0;
    try {
        TApplication app(exeName);
        try {
            body();
        } catch (const std::exception& e) {
            const auto* ours = dynamic_cast<const Exception*>(&e);
            const std::string className = ours ? ours->ClassName() : ForeignClassName(e);
            const std::string text = "Exception " + className + " in module " + exeName + " at " +
                                     CodeAddress(ours ? ours->ExceptAddr() : nullptr) + ".\n" + e.what();
            // A failure in the loop (a late refusal of the icon) ended it: the box, which runs a
            // loop of its own where the system has no box, is the program's last word.
            app.FTerminated = false;
            app.MessageBox(text, "Application Error", platform::MessageIcon::Stop);
            code = 1;
        }
    } catch (...) {
        SetWindowSystem(nullptr);
        throw;
    }
    SetWindowSystem(nullptr);
    return code;
}

void TApplication::Initialize() {
    // Where the system has no taskbar button for a program, the application window is the ui's
    // bookkeeping alone (AppWindowVisible), and minimizing is the ui's own.
    if (WindowSystem().GetCapabilities().applicationWindow) {
        platform::WindowParams params;
        params.kind = platform::WindowKind::Application;
        params.title = Cp1250ToUtf8(FTitle);
        FHandle = WindowSystem().NewWindow(params, FEvents.get());
    }
    if (const TResource* icon = FindBuiltInResource("mainicon.ico")) {
        FIcon.LoadFromBytes(icon->data, icon->size);
        WindowSystem().SetApplicationIcon(FIcon.Handle());
    }
}

void TApplication::FormCreated(TForm* form) {
    // OnCreate runs before the main form is recorded, so MainForm() is still null inside the first
    // form's handler. A form that this handler makes with CreateForm therefore becomes the main
    // form.
    if (form->OnCreate) form->OnCreate(form);
    if (!FMainForm) FMainForm = form;
}

void TApplication::Run() {
    if (!FMainForm) return;
    switch (WindowSystem().StartupShowCommand()) {
        case platform::StartupShow::MinimizedNoActivate:
            Minimize();
            break;
        case platform::StartupShow::Maximized:
            FMainForm->Show();
            WindowSystem().SetWindowState(FMainForm->Handle(), platform::WindowState::Maximized);
            break;
        case platform::StartupShow::Normal:
            FMainForm->Show();
            break;
    }
    bool shown = false;
    for (TForm* f : Screen->Forms()) shown = shown || f->Visible();
    // Nothing will paint: the icons go now, the only way left to reach the program.
    if (!shown) ReleaseIcons();
    while (!FTerminated) WindowSystem().Run();
    if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
}

void TApplication::Fail(std::exception_ptr e) {
    if (!FFailure) FFailure = e;
    Terminate();
}

void TApplication::Terminate() {
    FTerminated = true;
    WindowSystem().Quit();
}

void TApplication::EndRequested() {
    if (FMainForm)
        FMainForm->Close();
    else
        Terminate();
    if (!FTerminated) return;
    // The process may end as soon as this returns: the forms go now, and with them the icon.
    // Asked for while another event's handler still runs (the card's or a box's loop, a menu's
    // choice), those forms are still in use on the stack: their loops end, as Terminate asks,
    // and the forms go once the outermost handler has returned.
    auto destroy = [this] {
        FMainForm = nullptr;
        DestroyComponents();
    };
    if (EventDepth() > 1)
        AfterOutermostEvent(destroy);
    else
        destroy();
}

void TApplication::ProcessUntil(const std::function<bool()>& done) {
    // The flag is tested first, so done() is not called again after termination.
    WindowSystem().RunUntil([&] { return FTerminated || done(); });
}

void TApplication::ShowException(const std::exception& e) {
    std::string message = e.what();
    if (message.empty() || message.back() != '.') message += '.';
    MessageBox(message, FTitle, platform::MessageIcon::Stop);
}

void TApplication::MessageBox(const std::string& text, const std::string& caption,
                              platform::MessageIcon icon) {
    ReleaseIcons();
    if (WindowSystem().GetCapabilities().nativeMessageBoxes) {
        WithSystemModal(
            [&] { WindowSystem().ShowMessageBox(Cp1250ToUtf8(text), Cp1250ToUtf8(caption), icon); });
        return;
    }
    ShowUiMessageBox(text, caption, icon);
}

bool TApplication::NotifyIcon(platform::NotifyAction action, const platform::TrayIconParams& icon) {
    return FShellIcons.Notify(action, icon);
}

void TApplication::AddTrayListener(const TObject* owner, TTrayListener listener) {
    FTrayListeners.emplace_back(owner, std::move(listener));
}

void TApplication::RemoveTrayListener(const TObject* owner) {
    std::erase_if(FTrayListeners, [owner](const auto& l) { return l.first == owner; });
}

void TApplication::TrayRefused(std::uint32_t id) {
    for (auto& [owner, l] : std::vector(FTrayListeners))
        if (l.Id == id && l.OnRefused) l.OnRefused();
}

void TApplication::ReleaseIcons() {
    if (FShellIcons.Released()) return;
    for (std::uint32_t id : FShellIcons.Release()) TrayRefused(id);
}

void TApplication::WindowPainted() { ReleaseIcons(); }

void TApplication::BeforeShow(bool takesFocus) {
    // Where the pointer rests before the program's first window can appear under it.
    if (!FPointerRules.Seeded()) FPointerRules.Seed(WindowSystem().CursorPos());
    if (takesFocus) ReleaseIcons();
}

void TApplication::PushModal(const TWinControl* window) { FModal.push_back(window); }

void TApplication::PopModal(const TWinControl* window) {
    if (auto it = std::find(FModal.rbegin(), FModal.rend(), window); it != FModal.rend())
        FModal.erase(std::next(it).base());
}

bool TApplication::TakesInput(const TWinControl* window) const {
    if (FSystemModal > 0) return false;
    return FModal.empty() || FModal.back() == window;
}

void TApplication::HandleException() {
    try {
        // Rethrows the exception being handled to recover its type. Outside a catch block this
        // would end the process.
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown error"));
    }
}

void TApplication::SetAppWindow(bool visible) {
    FAppWindowVisible = visible;
    if (!FHandle) return;
    if (visible)
        WindowSystem().Show(FHandle, false);
    else
        WindowSystem().Hide(FHandle);
}

void TApplication::ShowAppWindow(bool show) { SetAppWindow(show); }

void TApplication::UpdateAppWindow() {
    bool wanted = false;
    for (TForm* f : Screen->Forms()) wanted = wanted || f->Visible();
    // The two flags differ once the program itself has changed the window. Say a form is shown and
    // both become true; after ShowAppWindow(false) they are false and true, and form changes no
    // longer touch the window until ShowAppWindow(true) makes them equal again.
    if (FAppWindowVisible == FAppWindowRemembered && wanted != FAppWindowRemembered) {
        FAppWindowRemembered = wanted;
        SetAppWindow(wanted);
    }
}

void TApplication::Minimize() {
    // With a window, FMinimized and the listeners follow when the backend reports the change to
    // TEvents. Without one no such event can come, so AppMinimized is called directly.
    if (FHandle)
        WindowSystem().SetWindowState(FHandle, platform::WindowState::Minimized);
    else
        AppMinimized();
}

void TApplication::Restore() {
    if (FHandle)
        WindowSystem().SetWindowState(FHandle, platform::WindowState::Normal);
    else
        AppRestored();
}

void TApplication::AppMinimized() {
    FMinimized = true;
    // Walks a copy, so a callback may add or remove listeners without disturbing the loop; such a
    // change counts from the next round.
    for (auto& l : std::vector<TMinimizeListener>(FMinimizeListeners)) l.OnMinimize();
}

void TApplication::AppRestored() {
    FMinimized = false;
    for (auto& l : std::vector<TMinimizeListener>(FMinimizeListeners)) l.OnRestore();
}

void TApplication::AddMinimizeListener(const TObject* owner, std::function<void()> onMinimize,
                                       std::function<void()> onRestore) {
    FMinimizeListeners.push_back({owner, std::move(onMinimize), std::move(onRestore)});
}

void TApplication::RemoveMinimizeListener(const TObject* owner) {
    std::erase_if(FMinimizeListeners, [owner](const TMinimizeListener& l) { return l.Owner == owner; });
}
