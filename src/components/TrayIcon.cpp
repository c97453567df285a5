/*
 * Keeps a notification area icon in step with the Active and SeparateIcon properties and with the
 * application being minimized or restored. The constructor fills FData from the application and
 * registers listeners; from then on the setters and listeners decide between AddIcon and
 * RemoveIcon, and ShellNotify turns FData into the request. Mouse events take the path from
 * TrayEvent through WndProc to the handlers or PopupAt. FAdded records that an add was accepted
 * and not since undone, which keeps AddIcon from asking twice.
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

namespace {
// Copies at most 63 bytes, so the cleared buffer always ends in a zero: a 70-byte text loses its
// last 7.
void CopyTip(char (&tip)[64], const std::string& text) {
    std::memset(tip, 0, sizeof tip);
    std::memcpy(tip, text.data(), std::min<std::size_t>(text.size(), sizeof tip - 1));
}
}  // namespace

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner) {
    // The icon's messages come to the application, which hands them on by the icon's id.
    FData.Wnd = Application->Handle();
    FData.uID = 0;
    FData.uFlags = kNifMessage | kNifIcon;
    FData.uCallbackMessage = kWmTrayNotify;
    // The icon shown is the application's, taken once here.
    FData.hIcon = Application->Icon().Handle();
    const std::string& title = Application->Title();
    CopyTip(FData.szTip, title);
    if (!title.empty()) FData.uFlags |= kNifTip;
    // Both registrations are keyed by `this` and their callbacks capture it, so the destructor
    // must take them back.
    Application->AddMinimizeListener(
        this, [this] { AppMinimize(); }, [this] { AppRestore(); });
    TTrayListener listener;
    listener.Id = FData.uID;
    listener.OnEvent = [this](const platform::TrayEvent& e) { TrayEvent(e); };
    listener.OnRefused = [this] { Refused(); };
    listener.OnAreaCreated = [this] { AreaCreated(); };
    Application->AddTrayListener(this, std::move(listener));
}

TTrayIcon::~TTrayIcon() {
    if (FActive) RemoveIcon();
    Application->RemoveMinimizeListener(this);
    Application->RemoveTrayListener(this);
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
    platform::TrayIconParams p;
    p.id = FData.uID;
    if (FData.uFlags & kNifIcon) p.icon = FData.hIcon;
    // The tip is held in code page 1250, one byte a character, so the cut in CopyTip cannot split
    // one before this conversion.
    if (FData.uFlags & kNifTip) p.tip = Cp1250ToUtf8(FData.szTip);
    // For notification areas that draw the menu themselves.
    if (FPopupMenu && action != platform::NotifyAction::Delete) p.menu = FPopupMenu->Entries();
    return Application->NotifyIcon(action, p);
}

void TTrayIcon::AddIcon() {
    // Setters and listeners may call this freely: it does nothing while inactive or already added.
    // FAdded is set only after success, so a failed add can be tried again.
    if (!FActive || FAdded) return;
    if (!ShellNotify(platform::NotifyAction::Add))
        throw EOutOfResources("Cannot create shell notification icon");
    FAdded = true;
}

void TTrayIcon::RemoveIcon() {
    ShellNotify(platform::NotifyAction::Delete);
    FAdded = false;
}

void TTrayIcon::ModifyIcon() {
    if (FActive) ShellNotify(platform::NotifyAction::Modify);
}

void TTrayIcon::SetActive(bool v) {
    FActive = v;
    // The icon is added when exactly one of the two flags is true. With the program not minimized,
    // that means SeparateIcon decides.
    if (FActive && FMinimized != FSeparateIcon)
        AddIcon();
    else
        RemoveIcon();
}

// While inactive the value is only stored, for SetActive to use. Clearing it while minimized
// leaves the icon in place.
void TTrayIcon::SetSeparateIcon(bool v) {
    FSeparateIcon = v;
    if (!FActive) return;
    if (v)
        AddIcon();
    else if (!FMinimized)
        RemoveIcon();
}

void TTrayIcon::SetPopupMenu(TPopupMenu* m) {
    FPopupMenu = m;
    // The menu's entries travel with the icon's parameters, so an icon already added has to be
    // sent again.
    if (FAdded) ModifyIcon();
}

// FHint keeps the full text while the tip may be cut. An empty hint clears the flag, and
// ShellNotify then sends no tip.
void TTrayIcon::SetHint(const std::string& v) {
    if (v == FHint) return;
    FHint = v;
    CopyTip(FData.szTip, v);
    if (FData.szTip[0])
        FData.uFlags |= kNifTip;
    else
        FData.uFlags &= ~kNifTip;
    ModifyIcon();
}

// Only left release, left double click and right release act; presses and the middle button fall
// through to the default.
void TTrayIcon::WndProc(std::uint32_t Msg, std::uint64_t, std::int64_t LParam) {
    if (Msg != kWmTrayNotify) return;  // the default procedure has nothing to do for a hidden window
    switch (LParam) {
        case kTrayLeftUp:
            if (OnClick) OnClick(this);
            break;
        case kTrayLeftDouble:
            if (OnDblClick) OnDblClick(this);
            break;
        case kTrayRightUp:
            PopupAt(WindowSystem().CursorPos());
            break;
        default:
            break;
    }
}

// Serves both a right release and a host's menu request. The menu opens only while the application
// window is hidden or SeparateIcon is set; OnRightClick fires either way, after the menu call.
void TTrayIcon::PopupAt(platform::Point at) {
    if (FPopupMenu && (!Application->AppWindowVisible() || FSeparateIcon)) FPopupMenu->Popup(at.x, at.y);
    if (OnRightClick) OnRightClick(this);
}

void TTrayIcon::TrayEvent(const platform::TrayEvent& e) {
    using K = platform::TrayEvent;
    // Picks the message for the event's button, counting any button but left and right as middle.
    // A right release thus becomes kTrayRightUp, which WndProc turns into PopupAt.
    auto code = [&](TTrayMouse left, TTrayMouse right, TTrayMouse middle) {
        switch (e.button) {
            case platform::MouseButton::Left:
                return left;
            case platform::MouseButton::Right:
                return right;
            default:
                return middle;
        }
    };
    switch (e.kind) {
        case K::Press:
            WndProc(kWmTrayNotify, FData.uID, code(kTrayLeftDown, kTrayRightDown, kTrayMiddleDown));
            break;
        case K::Release:
            WndProc(kWmTrayNotify, FData.uID, code(kTrayLeftUp, kTrayRightUp, kTrayMiddleUp));
            break;
        case K::DoubleClick:
            WndProc(kWmTrayNotify, FData.uID, code(kTrayLeftDouble, kTrayRightDouble, kTrayMiddleDouble));
            break;
        case K::ContextMenu:
            // A host that draws no menu asks for ours, at the point it names.
            PopupAt(e.screen);
            break;
        case K::MenuItem:
            // The host drew the menu from the entries ShellNotify sent, and names the chosen one
            // here.
            if (FPopupMenu) FPopupMenu->ChooseItem(e.item);
            break;
        case K::Activate:
        case K::SecondaryActivate:
            // A click the host interpreted itself: the callback has no message for it.
            break;
    }
}

void TTrayIcon::Refused() {
    // As when the shell refuses the icon while the form is read: the program cannot be reached
    // and ends with the read error.
    FAdded = false;
    // The error is handed to the application as an exception pointer instead of being thrown
    // through the listener's caller.
    Application->Fail(std::make_exception_ptr(
        EReadError("Error reading " + Name() + ".SeparateIcon: Cannot create shell notification icon")));
}

// The flag is recorded even while inactive, so that a later SetActive decides correctly. AddIcon
// does nothing if SeparateIcon already put the icon there.
void TTrayIcon::AppMinimize() {
    FMinimized = true;
    if (FActive) {
        Application->ShowAppWindow(false);
        AddIcon();
    }
    if (OnMinimize) OnMinimize(this);
}

void TTrayIcon::AppRestore() {
    FMinimized = false;
    Application->ShowAppWindow(true);
    // With SeparateIcon set, the icon outlives the restore.
    if (FActive && !FSeparateIcon) RemoveIcon();
    if (OnRestore) OnRestore(this);
}

void TTrayIcon::AreaCreated() {
    // A new notification area knows nothing of the icon: add it again, or nobody could reach
    // the program's menu any more.
    if (FActive && FAdded) {
        // AddIcon returns at once while FAdded is set, so it must be cleared first.
        FAdded = false;
        AddIcon();
    }
}

void TTrayIcon::Notification(TComponent* component, bool removing) {
    // Drops the pointer when the menu goes away, since ShellNotify and PopupAt would otherwise use
    // a destroyed object.
    if (removing && component == FPopupMenu) FPopupMenu = nullptr;
}
