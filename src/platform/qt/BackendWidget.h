#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "platform/Support.h"

namespace platform::qt {

// One top-level or child window of the program: paints through the program's Paint callback and
// turns Qt's input into WindowEvents calls.
class BackendWidget final : public QWidget {
public:
    BackendWidget(const WindowParams& params, WindowEvents* events, QWidget* parent);

    // After this the widget only waits to be deleted; nothing reaches the program any more.
    void Detach();

    // A top-level window's hide reaches the window system only once the event being handled is
    // done: a show before then (with bounds changes between) makes the whole of it one move, so
    // the window manager never withdraws and re-manages the window. Child windows hide at once.
    void ShowWindow(bool activate);
    void HideWindow();
    void SetBounds(const Rect& bounds);
    // A list clips to its union (empty: to nothing); none removes the clipping.
    void SetRegion(std::optional<std::vector<Rect>> rects);
    void FocusWindow();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool IsTopLevel() const { return kind_ == WindowKind::TopLevel; }
    void ApplyNativeState();
    void FinishHide();
    // Puts a top-level window at r, as one configure request if it is mapped.
    void Place(const QRect& r);
    void Remember(const QMouseEvent* e);
    void ForgetPointer() { motion_.Forget(); }

    WindowEvents* events_;
    WindowKind kind_;
    QColor background_;
    bool stayOnTop_;
    bool skipTaskbar_;
    bool takesFocus_;
    bool transparent_;
    std::optional<std::vector<Rect>> region_;  // none: not clipped
    WId nativeStateFor_ = 0;                   // the X window the protocols and shape were last written to
    bool hidePending_ = false;                 // hidden for the program, still mapped on the screen
    bool hideQueued_ = false;                  // the call that carries the hide out is posted
    std::optional<QRect> pendingBounds_;       // bounds set while the hide is pending
    QRect placed_;                             // the bounds last asked of the window system

    // The last pointer position and buttons reported, to drop Qt's repeated moves.
    MotionFilter motion_;
};

}  // namespace platform::qt
