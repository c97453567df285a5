/*
 * Keeps an icon in the notification area and turns the shell's messages about it into events and a
 * popup menu. The messages arrive at a hidden window, whose TEvents object passes them on to the
 * tray icon. FData holds what the shell is told, and ShellNotify sends a converted copy of it for
 * add, change and delete. The active, minimized and separate-icon flags drive adding and removing,
 * while FAdded records that an add succeeded and has not been undone.
 */
#include "components/TrayIcon.h"

#include <algorithm>
#include <cstring>

#include "ui/WindowSystem.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/Application.h"
#include "ui/Menus.h"
#include "ui/Properties.h"

// Holds a plain pointer back to the tray icon that owns it. The pointer stays good for as long as
// callbacks can come, because the tray icon's destructor destroys the window first.
class TTrayIcon::TEvents : public platform::WindowEvents {
public:
    explicit TEvents(TTrayIcon* t) : FTray(t) {}
    void Message(std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam) override {
        GuardEvent([&] { FTray->WndProc(msg, wParam, lParam); });
    }
    void NotificationAreaCreated() override {
        GuardEvent([&] { FTray->AreaCreated(); });
    }

private:
    TTrayIcon* FTray;
};

namespace {
// Zero-fills the tip and copies at most 63 bytes, so a terminator always remains: a text of 80
// bytes keeps its first 63.
void CopyTip(char (&tip)[64], const std::string& text) {
    std::memset(tip, 0, sizeof tip);
    std::memcpy(tip, text.data(), std::min<std::size_t>(text.size(), sizeof tip - 1));
}
}  // namespace

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), FEvents(std::make_unique<TEvents>(this)) {
    platform::WindowParams params;
    params.kind = platform::WindowKind::Message;
    FWindow = WindowSystem().NewWindow(params, FEvents.get());
    // This throws before the listener is registered, because the destructor does not run after a
    // failed constructor and could not remove it.
    if (!FWindow) throw EOutOfResources("Cannot create the notification icon's window");
    FData.Wnd = FWindow;
    FData.uID = 0;
    FData.uFlags = platform::kNifMessage | platform::kNifIcon;
    FData.uCallbackMessage = kWmTrayNotify;
    // The icon shown is the application's, taken once here.
    FData.hIcon = Application->Icon().Handle();
    // The title serves as the tip until SetHint is given a text that differs from FHint, which
    // starts empty.
    const std::string& title = Application->Title();
    CopyTip(FData.szTip, title);
    if (!title.empty()) FData.uFlags |= platform::kNifTip;
    // The callbacks capture this, so the destructor has to remove the listener under the same key.
    Application->AddMinimizeListener(
        this, [this] { AppMinimize(); }, [this] { AppRestore(); });
}

// The icon goes while its owner window still exists, and the window goes while FEvents is still
// alive, since members are destroyed only after this body.
TTrayIcon::~TTrayIcon() {
    if (FActive) RemoveIcon();
    Application->RemoveMinimizeListener(this);
    WindowSystem().DestroyWindow(FWindow);
}

const TClassInfo& TTrayIcon::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TTrayIcon>("TTrayIcon", TComponent::StaticClassInfo());
        using namespace props;
        auto& p = i.Properties;
        p["Active"] = Bool(&TTrayIcon::SetActive);
        p["Hint"] = String(&TTrayIcon::SetHint);
        p["Icon.Data"] = props::Data<TTrayIcon>(
            [](TTrayIcon& t, const std::uint8_t* d, std::size_t n) { t.Icon().LoadFromBytes(d, n); });
        p["PopupMenu"] = Reference(&TTrayIcon::SetPopupMenu);
        p["SeparateIcon"] = Bool(&TTrayIcon::SetSeparateIcon);
        p["OnClick"] = Event(&TTrayIcon::OnClick);
        p["OnDblClick"] = Event(&TTrayIcon::OnDblClick);
        p["OnRightClick"] = Event(&TTrayIcon::OnRightClick);
        p["OnMinimize"] = Event(&TTrayIcon::OnMinimize);
        p["OnRestore"] = Event(&TTrayIcon::OnRestore);
        return i;
    }();
    return info;
}

bool TTrayIcon::ShellNotify(platform::NotifyAction action) {
    platform::NotifyIconData d;
    d.owner = FData.Wnd;
    d.id = FData.uID;
    d.flags = FData.uFlags;
    d.callbackMessage = FData.uCallbackMessage;
    d.icon = FData.hIcon;
    // The stored tip is code page 1250, but the backend takes UTF-8. Its 63 characters need at
    // most three bytes each, 189 in all, so they fit the 256-byte field, whose zero fill supplies
    // the terminator.
    const std::string tip = Cp1250ToUtf8(FData.szTip);
    std::memcpy(d.tip, tip.data(), std::min(tip.size(), sizeof d.tip - 1));
    return WindowSystem().NotifyIcon(action, d);
}

void TTrayIcon::AddIcon() {
    // Repeated calls are harmless, and since FAdded is set only after the shell accepts, a refused
    // add can be tried again.
    if (!FActive || FAdded) return;
    if (!ShellNotify(platform::NotifyAction::Add))
        throw EOutOfResources("Cannot create shell notification icon");
    FAdded = true;
}

void TTrayIcon::RemoveIcon() {
    // The delete is sent whether or not the icon was added, and its result is ignored.
    ShellNotify(platform::NotifyAction::Delete);
    FAdded = false;
}

void TTrayIcon::ModifyIcon() {
    if (FActive) ShellNotify(platform::NotifyAction::Modify);
}

void TTrayIcon::SetActive(bool v) {
    FActive = v;
    if (FActive && FMinimized != FSeparateIcon)
        AddIcon();
    else
        RemoveIcon();
}

void TTrayIcon::SetSeparateIcon(bool v) {
    FSeparateIcon = v;
    // While inactive only the flag is stored. Otherwise, switching it off keeps the icon if the
    // program is minimized.
    if (!FActive) return;
    if (v)
        AddIcon();
    else if (!FMinimized)
        RemoveIcon();
}

void TTrayIcon::SetHint(const std::string& v) {
    if (v == FHint) return;
    FHint = v;
    CopyTip(FData.szTip, v);
    // The flag follows the copied tip, so an empty hint withdraws the tooltip.
    if (FData.szTip[0])
        FData.uFlags |= platform::kNifTip;
    else
        FData.uFlags &= ~platform::kNifTip;
    ModifyIcon();
}

void TTrayIcon::WndProc(std::uint32_t Msg, std::uint64_t, std::int64_t LParam) {
    if (Msg != kWmTrayNotify) return;  // the default procedure has nothing to do for a hidden window
    switch (LParam) {
        case platform::kTrayLeftUp:
            if (OnClick) OnClick(this);
            break;
        case platform::kTrayLeftDouble:
            if (OnDblClick) OnDblClick(this);
            break;
        case platform::kTrayRightUp:
            // The menu needs the application window hidden or a separate icon, but OnRightClick
            // fires in either case, after the menu.
            if (FPopupMenu && (!Application->AppWindowVisible() || FSeparateIcon)) {
                const platform::Point at = WindowSystem().CursorPos();
                FPopupMenu->Popup(at.x, at.y);
            }
            if (OnRightClick) OnRightClick(this);
            break;
        default:
            break;
    }
}

void TTrayIcon::AppMinimize() {
    // Recorded even while inactive, because SetActive reads it later.
    FMinimized = true;
    if (FActive) {
        Application->ShowAppWindow(false);
        AddIcon();
    }
    if (OnMinimize) OnMinimize(this);
}

void TTrayIcon::AppRestore() {
    FMinimized = false;
    // The application window comes back before the icon goes, and a separate icon stays.
    Application->ShowAppWindow(true);
    if (FActive && !FSeparateIcon) RemoveIcon();
    if (OnRestore) OnRestore(this);
}

void TTrayIcon::AreaCreated() {
    // A new notification area knows nothing of the icon: add it again, or nobody could reach
    // the program's menu any more.
    if (FActive && FAdded) {
        // AddIcon returns early while this is set.
        FAdded = false;
        AddIcon();
    }
}

void TTrayIcon::Notification(TComponent* component, bool removing) {
    // The menu is not owned here, so the pointer is dropped when the menu goes, before a right
    // click could use it.
    if (removing && component == FPopupMenu) FPopupMenu = nullptr;
}
