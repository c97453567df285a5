#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

#include "platform/Platform.h"

class QApplication;

namespace platform::qt {

class BackendWidget;
class EndRequestNotifier;
class FirstPaintWatcher;
class PointerMotionWatcher;
class TrayIcons;

// The Qt Widgets backend on X11 (also under XWayland).
//
// Implements the whole interface. Known limits, all of them X11's:
// - The application window is a window in name only: X11 has no taskbar button to carry, and
//   the forms keep themselves out of taskbars (_NET_WM_STATE_SKIP_TASKBAR). Its minimized state
//   is kept and reported, but nothing is iconified.
// - An owner of a top-level window is not passed on; stacking comes from stay-on-top and the
//   window manager.
// - The start-up show command is always Normal: X11 has none.
// - System colours are fixed values (no system palette the forms could follow).
class QtBackend final : public Backend {
public:
    QtBackend(int& argc, char** argv);
    ~QtBackend() override;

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

    bool NotifyIcon(NotifyAction action, const NotifyIconData& data) override;
    int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) override;

    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;

    Size PrimaryScreenSize() override;
    int ScreenPixelsPerInch() override;
    Point CursorPos() override;
    Color SystemColorValue(SystemColor c) override;

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override;
    void SetEndRequestHandler(std::function<void()> handler) override;

private:
    struct WindowRecord {
        WindowKind kind = WindowKind::TopLevel;
        WindowEvents* events = nullptr;
        QPointer<BackendWidget> widget;           // none for message and application windows
        WindowState state = WindowState::Normal;  // application windows
    };

    BackendWidget* Widget(WindowId w) const;
    WindowEvents* Events(WindowId w) const;
    void PostTrayMessage(WindowId owner, std::uint32_t msg, std::uint32_t id, std::uint32_t mouse);
    void Broadcast(void (WindowEvents::*event)());

    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QObject> context_;  // receiver of queued calls; gone with the backend
    std::map<WindowId, WindowRecord> windows_;
    WindowId nextWindow_ = 1;
    std::map<IconId, QIcon> icons_;
    IconId nextIcon_ = 1;
    std::unique_ptr<TrayIcons> tray_;
    std::unique_ptr<FirstPaintWatcher> firstPaint_;
    std::unique_ptr<PointerMotionWatcher> motionWatcher_;
    std::unique_ptr<EndRequestNotifier> endRequest_;
    bool quitRequested_ = false;
};

}  // namespace platform::qt
