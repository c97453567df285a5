#include "BackendWidget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>
#include <cmath>
#include <optional>
#include <utility>

#include "FontMapping.h"
#include "QtCanvas.h"
#include "X11Calls.h"

namespace platform::qt {

namespace {

Qt::WindowFlags FlagsFor(const WindowParams& params) {
    // A popup grabs the pointer and keyboard while it is shown; Qt closes it on a press outside.
    if (params.kind == WindowKind::Popup)
        return Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    Qt::WindowFlags flags = Qt::Window;
    if (!params.frame) flags |= Qt::FramelessWindowHint;
    if (params.stayOnTop) flags |= Qt::WindowStaysOnTopHint;
    if (!params.takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
    return flags;
}

std::optional<MouseButton> MapButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return MouseButton::Left;
        case Qt::RightButton:
            return MouseButton::Right;
        case Qt::MiddleButton:
            return MouseButton::Middle;
        default:
            return std::nullopt;
    }
}

unsigned ShiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    unsigned s = 0;
    if (mods & Qt::ShiftModifier) s |= kShift;
    if (mods & Qt::AltModifier) s |= kAlt;
    if (mods & Qt::ControlModifier) s |= kCtrl;
    if (buttons & Qt::LeftButton) s |= kLeftButton;
    if (buttons & Qt::RightButton) s |= kRightButton;
    if (buttons & Qt::MiddleButton) s |= kMiddleButton;
    return s;
}

Key MapKey(int key) {
    switch (key) {
        case Qt::Key_Up:
            return Key::Up;
        case Qt::Key_Down:
            return Key::Down;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Key::Enter;
        case Qt::Key_Escape:
            return Key::Escape;
        case Qt::Key_Space:
            return Key::Space;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return Key::Tab;
        default:
            return Key::Other;
    }
}

// Pixel coordinates: XInput reports fractions, the program counts whole pixels.
Point ToPixel(QPointF p) {
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

}  // namespace

BackendWidget::BackendWidget(const WindowParams& params, WindowEvents* events, QWidget* owner)
    : QWidget(owner, FlagsFor(params)),
      events_(events),
      kind_(params.kind),
      background_(QColor::fromRgb((params.background >> 16) & 0xFF, (params.background >> 8) & 0xFF,
                                  params.background & 0xFF)),
      stayOnTop_(params.stayOnTop || params.kind == WindowKind::Popup),
      skipTaskbar_(params.skipTaskbar || params.kind == WindowKind::Popup),
      takesFocus_(params.takesFocus || params.kind == WindowKind::Popup) {
    setMouseTracking(true);
    setAttribute(Qt::WA_QuitOnClose, false);
    if (!params.frame)
        // With an alpha channel, what lies outside the window's region is see-through even where
        // the X server's shape is not what is shown: XWayland under some compositors draws the
        // whole window and would show it black.
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setAttribute(Qt::WA_OpaquePaintEvent);
    if (!takesFocus_) setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(FromUtf8(params.title));
    Place(QRect(params.bounds.left, params.bounds.top, std::max(0, params.bounds.Width()),
                std::max(0, params.bounds.Height())));
    // The X window exists from the start, so its properties are in place before the first map.
    winId();
    ApplyNativeState();
}

void BackendWidget::Detach() {
    events_ = nullptr;
    hide();
    x11::Flush();
}

void BackendWidget::ApplyNativeState() {
    const WId id = internalWinId();
    if (!id) return;
    nativeStateFor_ = id;
    if (!takesFocus_) x11::DropTakeFocusProtocol(id);
    if (region_) x11::SetShape(id, *region_);
}

void BackendWidget::ShowWindow(bool activate) {
    const bool focus = activate && takesFocus_;
    if (isVisible()) {
        if (focus) {
            raise();
            activateWindow();
        }
        x11::Flush();
        return;
    }
    setAttribute(Qt::WA_ShowWithoutActivating, !focus);
    const WId id = winId();
    // The xcb plugin reads this from the QWindow, which only copies the widget attribute at creation.
    // With it Qt sets _NET_WM_USER_TIME 0, and the window manager does not focus the new window.
    windowHandle()->setProperty("_q_showWithoutActivating", !focus);
    // The X window keeps its shape and protocols while it is unmapped: they are written again
    // only to a new one.
    if (nativeStateFor_ != id) ApplyNativeState();
    if (IsPopup()) {
        // Override-redirect: no window manager between it and its place.
        show();
        x11::Flush();
        return;
    }
    // Window managers forget a withdrawn window's states, and may do so only after we have set them
    // again: write them before the map and ask for them once more right after it.
    x11::SetNetWmStateProperty(id, stayOnTop_, skipTaskbar_);
    show();
    x11::RequestNetWmState(id, stayOnTop_, skipTaskbar_);
    // Some window managers place a new window by their own rule even when it asks for its
    // place (tiling ones offset it by the frame they first meant to give it); asked again once
    // it is theirs, they all put it there.
    x11::MoveResizeWindow(
        id, {placed_.x(), placed_.y(), placed_.x() + placed_.width(), placed_.y() + placed_.height()});
    if (focus) {
        raise();
        activateWindow();
    }
    x11::Flush();
}

void BackendWidget::HideWindow() {
    if (!isVisible()) return;
    hide();
    x11::Flush();
}

void BackendWidget::SetBounds(const Rect& bounds) {
    Place(QRect(bounds.left, bounds.top, std::max(0, bounds.Width()), std::max(0, bounds.Height())));
    x11::Flush();
}

void BackendWidget::Place(const QRect& r) {
    const QRect before = placed_;
    placed_ = r;
    // The program sizes its windows itself, and a window manager that tiles leaves a window of
    // fixed size floating at the place it asks for.
    if (!r.isEmpty() && (minimumSize() != r.size() || maximumSize() != r.size())) {
        setMinimumSize(r.size());
        setMaximumSize(r.size());
    }
    if (isVisible() && internalWinId()) {
        // A mapped window is moved through X itself, so that Qt keeps the geometry the window
        // manager reports instead of the one asked for: a manager may refuse the move without a
        // word (sway's XWayland centres its floating windows), and Qt would place the pointer's
        // events by a window where there is none. Qt's geometry trails our requests, so either
        // may differ from r.
        if (r != before || r != geometry())
            x11::MoveResizeWindow(internalWinId(), {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
        return;
    }
    if (geometry() != r) setGeometry(r);
}

void BackendWidget::SetRegion(std::optional<std::vector<Rect>> rects) {
    const bool wasClipped = region_.has_value();
    if (rects) rects = NormalizeRegion(*rects);
    region_ = std::move(rects);
    if (region_)
        ApplyNativeState();
    else if (wasClipped && internalWinId())
        x11::ClearShape(internalWinId());
    x11::Flush();
}

void BackendWidget::FocusWindow() {
    setFocus(Qt::OtherFocusReason);
    QWidget* top = window();
    const bool topTakesFocus = !(top->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    if (topTakesFocus && top->isVisible() && !top->isActiveWindow()) top->activateWindow();
}

bool BackendWidget::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::WinIdChange:
            // Qt made a new X window: the shape and protocols belong to the old one.
            ApplyNativeState();
            break;
        case QEvent::KeyPress:
            // Before QWidget::event, which would spend Tab on focus navigation.
            if (isEnabled()) {
                auto* k = static_cast<QKeyEvent*>(e);
                if (events_) events_->KeyDown(MapKey(k->key()), ShiftState(k->modifiers(), Qt::NoButton));
                e->accept();
                return true;
            }
            break;
        case QEvent::WindowActivate:
            if (events_) events_->Activated();
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void BackendWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (region_) {
        // Qt has cleared a translucent window to see-through: only the region is painted.
        QRegion clip;
        for (const Rect& r : *region_) clip += QRect(r.left, r.top, r.Width(), r.Height());
        painter.setClipRegion(clip);
    }
    painter.fillRect(rect(), background_);
    if (events_) {
        QtCanvas canvas(painter);
        events_->Paint(canvas);
    }
}

MouseEvent BackendWidget::ToEvent(const QMouseEvent* e, MouseButton b) const {
    MouseEvent m;
    m.button = b;
    m.client = ToPixel(e->position());
    m.screen = ToPixel(e->globalPosition());
    m.shift = ShiftState(e->modifiers(), e->buttons());
    m.time = static_cast<std::uint32_t>(e->timestamp());
    return m;
}

void BackendWidget::mousePressEvent(QMouseEvent* e) {
    // A popup has the pointer grabbed: a press outside it is the user dismissing it.
    if (IsPopup() && !rect().contains(e->position().toPoint())) {
        if (events_) events_->CloseRequested();
        return;
    }
    const auto button = MapButton(e->button());
    if (button && events_) events_->MouseDown(ToEvent(e, *button));
}

void BackendWidget::mouseReleaseEvent(QMouseEvent* e) {
    const auto button = MapButton(e->button());
    if (button && events_) events_->MouseUp(ToEvent(e, *button));
}

// Qt reports a second press soon after the first as a double click: the program tells double
// clicks apart itself, so it is the press it is.
void BackendWidget::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void BackendWidget::mouseMoveEvent(QMouseEvent* e) {
    if (events_) events_->MouseMove(ToEvent(e, MouseButton::Left));
}

void BackendWidget::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (events_) events_->CloseRequested();
}

}  // namespace platform::qt
