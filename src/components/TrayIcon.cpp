#include "components/TrayIcon.h"

#include <algorithm>
#include <cstring>

#include "ui/Backend.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/Properties.h"

class TTrayIcon::TEvents : public platform::WindowEvents {
public:
    explicit TEvents(TTrayIcon* t) : FTray(t) {}
    void Message(std::uint32_t msg, std::uint64_t wParam, std::int64_t lParam) override {
        try {
            FTray->WndProc(msg, wParam, lParam);
        } catch (...) {
            HandleEventException();
        }
    }
    void NotificationAreaCreated() override {
        try {
            FTray->AreaCreated();
        } catch (...) {
            HandleEventException();
        }
    }

private:
    TTrayIcon* FTray;
};

namespace {
void CopyTip(char (&tip)[64], const std::string& text) {
    std::memset(tip, 0, sizeof tip);
    std::memcpy(tip, text.data(), std::min<std::size_t>(text.size(), sizeof tip - 1));
}
}  // namespace

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), FEvents(std::make_unique<TEvents>(this)) {
    platform::WindowParams params;
    params.kind = platform::WindowKind::Message;
    FWindow = Backend().CreateWindow(params, FEvents.get());
    FData.Wnd = FWindow;
    FData.uID = 0;
    FData.uFlags = NIF_MESSAGE | NIF_ICON;
    FData.uCallbackMessage = WM_TRAYNOTIFY;
    // The icon shown is the application's, taken once here.
    FData.hIcon = Application ? Application->Icon().Handle() : 0;
    const std::string title = Application ? Application->Title() : std::string();
    CopyTip(FData.szTip, title);
    if (!title.empty()) FData.uFlags |= NIF_TIP;
    if (Application) {
        Application->AddMinimizeListener(
            this, [this] { AppMinimize(); }, [this] { AppRestore(); });
    }
}

TTrayIcon::~TTrayIcon() {
    if (FActive && HasBackend()) RemoveIcon();
    if (Application) Application->RemoveMinimizeListener(this);
    if (FWindow && HasBackend()) Backend().DestroyWindow(FWindow);
}

const TClassInfo& TTrayIcon::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TTrayIcon>("TTrayIcon", TComponent::StaticClassInfo());
        using namespace props;
        auto& p = i.Properties;
        p["Active"] = Bool<TTrayIcon>([](TTrayIcon& t, bool v) { t.SetActive(v); });
        p["Hint"] = String<TTrayIcon>([](TTrayIcon& t, const std::string& v) { t.SetHint(v); });
        p["Icon.Data"] = props::Data<TTrayIcon>(
            [](TTrayIcon& t, const std::uint8_t* d, std::size_t n) { t.Icon().LoadFromBytes(d, n); });
        p["PopupMenu"] =
            Reference<TTrayIcon, TPopupMenu>([](TTrayIcon& t, TPopupMenu* m) { t.SetPopupMenu(m); });
        p["SeparateIcon"] = Bool<TTrayIcon>([](TTrayIcon& t, bool v) { t.SetSeparateIcon(v); });
        p["OnClick"] =
            Handler<TTrayIcon, TNotifyEvent>([](TTrayIcon& t, const TNotifyEvent& e) { t.OnClick = e; });
        p["OnDblClick"] =
            Handler<TTrayIcon, TNotifyEvent>([](TTrayIcon& t, const TNotifyEvent& e) { t.OnDblClick = e; });
        p["OnRightClick"] =
            Handler<TTrayIcon, TNotifyEvent>([](TTrayIcon& t, const TNotifyEvent& e) { t.OnRightClick = e; });
        p["OnMinimize"] =
            Handler<TTrayIcon, TNotifyEvent>([](TTrayIcon& t, const TNotifyEvent& e) { t.OnMinimize = e; });
        p["OnRestore"] =
            Handler<TTrayIcon, TNotifyEvent>([](TTrayIcon& t, const TNotifyEvent& e) { t.OnRestore = e; });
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
    const std::string tip = Cp1250ToUtf8(FData.szTip);
    std::memcpy(d.tip, tip.data(), std::min(tip.size(), sizeof d.tip - 1));
    return Backend().NotifyIcon(action, d);
}

void TTrayIcon::AddIcon() {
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
    if (FActive && FMinimized != FSeparateIcon)
        AddIcon();
    else
        RemoveIcon();
}

void TTrayIcon::SetSeparateIcon(bool v) {
    FSeparateIcon = v;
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
    if (FData.szTip[0])
        FData.uFlags |= NIF_TIP;
    else
        FData.uFlags &= ~NIF_TIP;
    ModifyIcon();
}

void TTrayIcon::WndProc(std::uint32_t Msg, std::uint64_t, std::int64_t LParam) {
    if (Msg != WM_TRAYNOTIFY) return;  // the default procedure has nothing to do for a hidden window
    switch (LParam) {
        case platform::kTrayLeftUp:
            if (OnClick) OnClick(this);
            break;
        case platform::kTrayLeftDouble:
            if (OnDblClick) OnDblClick(this);
            break;
        case platform::kTrayRightUp:
            if (FPopupMenu && (!Application->AppWindowVisible() || FSeparateIcon)) {
                const platform::Point at = Backend().CursorPos();
                FPopupMenu->Popup(at.x, at.y);
            }
            if (OnRightClick) OnRightClick(this);
            break;
        default:
            break;
    }
}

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
    if (FActive && !FSeparateIcon) RemoveIcon();
    if (OnRestore) OnRestore(this);
}

void TTrayIcon::AreaCreated() {
    // A new notification area knows nothing of the icon: add it again, or nobody could reach
    // the program's menu any more.
    if (FActive && FAdded) {
        FAdded = false;
        AddIcon();
    }
}

void TTrayIcon::Notification(TComponent* component, bool removing) {
    if (removing && component == FPopupMenu) FPopupMenu = nullptr;
}

void RegisterTrayClasses() { RegisterClass(TTrayIcon::StaticClassInfo()); }
