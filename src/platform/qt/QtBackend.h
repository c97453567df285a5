#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

#include "platform/Platform.h"
#include "platform/Support.h"
#include "platform/VisibilityBatch.h"

class QApplication;

namespace platform::qt {

class BackendWidget;
class EndRequestNotifier;
class TrayIcons;

// The Qt Widgets backend on X11 (also under XWayland).
//
//  [x] top-level windows (framed or not, stay-on-top, off the taskbar, owned: transient for
//      their owner) and popup windows (Qt's popups: they grab the pointer and keyboard, and a
//      press outside one closes it as CloseRequested)
//  [x] regions through the X shape extension, for drawing and input
//  [x] a hide and a show in one callback become one move (VisibilityBatch): a window manager
//      would otherwise withdraw and re-manage the window
//  [x] every pointer move X reports, with its screen point and the server's time
//  [x] the system's menus (QMenu, one at a time) and message boxes (QMessageBox)
//  [x] notification icons as StatusNotifierItems where the session bus has a watcher and host,
//      else in an XEmbed tray; typed events, the host's ContextMenu at its point
//  [x] SIGTERM, SIGINT, SIGHUP and SIGQUIT as EndRequested; RandR changes as DisplayChanged
//  [ ] no application window: X11 has no taskbar button to carry (Capabilities)
//  [ ] the start-up show command is always Normal: X11 has none
//  [ ] system colours are fixed values (no system palette the forms could follow)
//  [ ] the icon's menu model is not published on the bus (no D-Bus menu): hosts ask for ours
class QtBackend final : public Backend {
public:
    QtBackend(int& argc, char** argv);
    ~QtBackend() override;

    Capabilities GetCapabilities() const override;
    void SetSystemEvents(SystemEvents* events) override;

    WindowId NewWindow(const WindowParams& params, WindowEvents* events) override;
    void DestroyWindow(WindowId w) override;
    void SetBounds(WindowId w, const Rect& bounds) override;
    void SetTitle(WindowId w, const std::string& title) override;
    void Show(WindowId w, bool activate) override;
    void Hide(WindowId w) override;
    void SetWindowState(WindowId w, WindowState state) override;
    void SetEnabled(WindowId w, bool enabled) override;
    void SetRegion(WindowId w, const std::vector<Rect>& rects) override;
    void ClearRegion(WindowId w) override;
    void SetFocus(WindowId w) override;
    void Invalidate(WindowId w) override;
    void Update(WindowId w) override;

    Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) override;

    IconId CreateIcon(const Image& image) override;
    void DestroyIcon(IconId icon) override;
    void SetApplicationIcon(IconId icon) override;

    bool NotificationAreaPresent() override;
    bool NotifyIcon(NotifyAction action, const TrayIconParams& icon) override;
    int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) override;

    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;

    Size PrimaryScreenSize() override;
    int ScreenPixelsPerInch() override;
    Point CursorPos() override;
    Color SystemColorValue(SystemColor c) override;
    std::uint32_t DoubleClickTime() override;

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override;

    // Around every event Qt delivers (the application's notify): what the batch held back when
    // the outermost one ends.
    void EnterEvent() { batch_.Enter(); }
    void LeaveEvent();

private:
    struct WindowRecord {
        WindowEvents* events = nullptr;
        QPointer<BackendWidget> widget;
        WindowId owner = 0;
    };

    BackendWidget* Widget(WindowId w) const;
    void PostTrayEvent(std::uint32_t id, const TrayEvent& e);
    void Tell(void (SystemEvents::*event)());
    // A nested loop is about to run: the hides held back go now.
    void HideHeld();

    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QObject> context_;  // receiver of queued calls; gone with the backend
    std::map<WindowId, WindowRecord> windows_;
    WindowId nextWindow_ = 1;
    std::map<IconId, QIcon> icons_;
    IconId nextIcon_ = 1;
    std::unique_ptr<TrayIcons> tray_;
    std::unique_ptr<EndRequestNotifier> endRequest_;
    SystemEvents* system_ = nullptr;
    VisibilityBatch batch_;
    SingleEntry menus_;
    bool quitRequested_ = false;
};

}  // namespace platform::qt
