#pragma once
// An icon in the notification area, with a tooltip and a popup menu.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "ui/Classes.h"
#include "ui/Graphics.h"

class TPopupMenu;

// The notification data sent with every add, change and delete of the icon, in the shell's own
// layout: 88 bytes, handles as 32-bit values.
struct TNotifyIconData {
    std::uint32_t cbSize = 88;
    std::uint32_t Wnd = 0;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    std::uint32_t hIcon = 0;
    char szTip[64] = {};  // code page 1250, zero-terminated
};
static_assert(sizeof(TNotifyIconData) == 88);

// The callback message the icon's mouse actions come as (the first user message), the data
// block's flags, and the mouse codes of the callback: the component's own rules are written in
// them, whatever the window system reports.
constexpr std::uint32_t kWmUser = 0x0400;
constexpr std::uint32_t kWmTrayNotify = kWmUser + 1;
constexpr std::uint32_t kNifMessage = 1, kNifIcon = 2, kNifTip = 4;
enum TTrayMouse : std::uint32_t {
    kTrayMouseMove = 512,
    kTrayLeftDown = 513,
    kTrayLeftUp = 514,
    kTrayLeftDouble = 515,
    kTrayRightDown = 516,
    kTrayRightUp = 517,
    kTrayRightDouble = 518,
    kTrayMiddleDown = 519,
    kTrayMiddleUp = 520,
    kTrayMiddleDouble = 521,
};

class TTrayIcon : public TComponent {
public:
    explicit TTrayIcon(TComponent* AOwner);
    ~TTrayIcon() override;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    bool Active() const { return FActive; }
    void SetActive(bool v);
    bool SeparateIcon() const { return FSeparateIcon; }
    void SetSeparateIcon(bool v);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& v);
    TIcon& Icon() { return FIcon; }
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    // The menu also goes to the notification area with the icon.
    void SetPopupMenu(TPopupMenu* m);

    const TNotifyIconData& Data() const { return FData; }
    bool Added() const { return FAdded; }
    bool Minimized() const { return FMinimized; }

    // The icon's procedure: the callback messages, and the rest to the default.
    void WndProc(std::uint32_t Msg, std::uint64_t WParam, std::int64_t LParam);
    // What the system reports of the icon, put into the callback's terms.
    void TrayEvent(const platform::TrayEvent& e);

    void Notification(TComponent* component, bool removing) override;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnRightClick;
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;

private:
    bool ShellNotify(platform::NotifyAction action);
    void PopupAt(platform::Point at);
    void Refused();
    void AddIcon();
    void RemoveIcon();
    void ModifyIcon();
    void AppMinimize();
    void AppRestore();
    void AreaCreated();

    TNotifyIconData FData;
    bool FAdded = false;
    bool FMinimized = false;
    bool FActive = false;
    bool FSeparateIcon = false;
    std::string FHint;
    TIcon FIcon;
    TPopupMenu* FPopupMenu = nullptr;
};
