#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "platform/Support.h"

namespace platform::qt {

// One top-level or popup window of the program: paints through the program's Paint callback and
// turns Qt's input into WindowEvents calls. An owned window is transient for its owner.
class BackendWidget final : public QWidget {
public:
    BackendWidget(const WindowParams& params, WindowEvents* events, QWidget* owner);

    // After this the widget only waits to be deleted; nothing reaches the program any more.
    void Detach();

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
    bool IsPopup() const { return kind_ == WindowKind::Popup; }
    void ApplyNativeState();
    // Puts the window at r, as one configure request if it is mapped.
    void Place(const QRect& r);
    MouseEvent ToEvent(const QMouseEvent* e, MouseButton b) const;

    WindowEvents* events_;
    WindowKind kind_;
    QColor background_;
    bool stayOnTop_;
    bool skipTaskbar_;
    bool takesFocus_;
    std::optional<std::vector<Rect>> region_;  // none: not clipped
    WId nativeStateFor_ = 0;                   // the X window the protocols and shape were last written to
    QRect placed_;                             // the bounds last asked of the window system
};

}  // namespace platform::qt
