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
#include "PointerMotionWatcher.h"
#include "QtCanvas.h"
#include "X11Calls.h"

namespace platform::qt {

namespace {

Qt::WindowFlags FlagsFor(const WindowParams& params) {
    if (params.kind != WindowKind::TopLevel) return Qt::Widget;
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
QPoint PixelPos(const QSinglePointEvent* e) {
    const QPointF p = e->position();
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

Point ToPoint(QPoint p) { return {p.x(), p.y()}; }

}  // namespace

BackendWidget::BackendWidget(const WindowParams& params, WindowEvents* events, QWidget* parent)
    : QWidget(parent, FlagsFor(params)),
      events_(events),
      kind_(params.kind),
      background_(QColor::fromRgb((params.background >> 16) & 0xFF, (params.background >> 8) & 0xFF,
                                  params.background & 0xFF)),
      stayOnTop_(params.kind == WindowKind::TopLevel && params.stayOnTop),
      skipTaskbar_(params.kind == WindowKind::TopLevel && params.skipTaskbar),
      takesFocus_(params.kind != WindowKind::TopLevel || params.takesFocus),
      transparent_(params.kind == WindowKind::Child && params.transparent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_QuitOnClose, false);
    if (transparent_)
        setAttribute(Qt::WA_NoSystemBackground);
    else if (IsTopLevel() && !params.frame)
        // With an alpha channel, what lies outside the window's region is see-through even where
        // the X server's shape is not what is shown: XWayland under some compositors draws the
        // whole window and would show it black.
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setAttribute(Qt::WA_OpaquePaintEvent);
    if (!takesFocus_) setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(FromUtf8(params.title));
    if (IsTopLevel())
        Place(QRect(params.bounds.left, params.bounds.top, std::max(0, params.bounds.Width()),
                    std::max(0, params.bounds.Height())));
    else
        setGeometry(params.bounds.left, params.bounds.top, params.bounds.Width(), params.bounds.Height());
    if (IsTopLevel()) {
        // The X window exists from the start, so its properties are in place before the first map.
        winId();
        ApplyNativeState();
    }
}

void BackendWidget::Detach() {
    events_ = nullptr;
    hidePending_ = false;
    pendingBounds_.reset();
    hide();
    if (IsTopLevel()) x11::Flush();
}

void BackendWidget::ApplyNativeState() {
    const WId id = internalWinId();
    if (!IsTopLevel() || !id) return;
    nativeStateFor_ = id;
    if (!takesFocus_) x11::DropTakeFocusProtocol(id);
    if (region_) x11::SetShape(id, *region_);
}

void BackendWidget::ShowWindow(bool activate) {
    if (!IsTopLevel()) {
        show();
        return;
    }
    const bool focus = activate && takesFocus_;
    if (hidePending_) {
        // Never away on the screen: the hide and the show between them come down to a move.
        hidePending_ = false;
        if (pendingBounds_) Place(*std::exchange(pendingBounds_, std::nullopt));
    }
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
    ForgetPointer();
    if (!IsTopLevel()) {
        hide();
        return;
    }
    if (!isVisible() || hidePending_) return;
    // Unmapping and mapping again at once races the window manager, which may still be
    // withdrawing the window when the map arrives and then leave it withdrawn for good. So the
    // window never leaves the screen for a hide and show in one event: nothing is in flight
    // but a move, and input that arrives while the window manager still carries the move out
    // (the pointer over the old place) is handled like any other; a new hide, bounds and show
    // then ask for the next place, and the window manager carries the moves out in order.
    hidePending_ = true;
    if (hideQueued_) return;
    hideQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            hideQueued_ = false;
            FinishHide();
        },
        Qt::QueuedConnection);
}

void BackendWidget::FinishHide() {
    if (!hidePending_) return;
    hidePending_ = false;
    hide();
    // Moved while it is off the screen, so that it never shows at a place between.
    if (pendingBounds_) Place(*std::exchange(pendingBounds_, std::nullopt));
    x11::Flush();
}

void BackendWidget::SetBounds(const Rect& bounds) {
    const QRect r(bounds.left, bounds.top, std::max(0, bounds.Width()), std::max(0, bounds.Height()));
    if (hidePending_) {
        if (r != pendingBounds_.value_or(geometry())) ForgetPointer();
        pendingBounds_ = r;
        return;
    }
    if (!IsTopLevel()) {
        if (geometry() != r) {
            setGeometry(r);
            ForgetPointer();
        }
        return;
    }
    Place(r);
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
        if (r != before || r != geometry()) {
            x11::MoveResizeWindow(internalWinId(), {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
            ForgetPointer();
        }
        return;
    }
    if (geometry() != r) {
        setGeometry(r);
        ForgetPointer();
    }
}

void BackendWidget::SetRegion(std::optional<std::vector<Rect>> rects) {
    const bool wasClipped = region_.has_value();
    if (rects) rects = NormalizeRegion(*rects);
    region_ = std::move(rects);
    if (IsTopLevel()) {
        if (region_)
            ApplyNativeState();
        else if (wasClipped && internalWinId())
            x11::ClearShape(internalWinId());
        x11::Flush();
        return;
    }
    if (!region_) {
        clearMask();
        return;
    }
    // Qt takes an empty mask for "no mask"; a one-pixel mask outside the widget clips it all.
    QRegion region;
    for (const Rect& r : *region_) region += QRect(r.left, r.top, r.Width(), r.Height());
    setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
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
            if (isWindow() && events_) events_->Activated();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            ForgetPointer();
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void BackendWidget::paintEvent(QPaintEvent*) {
    if (transparent_) return;
    QPainter painter(this);
    if (IsTopLevel() && region_) {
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

void BackendWidget::Remember(const QMouseEvent* e) {
    motion_.Saw(ToPoint(PixelPos(e)), ShiftState(Qt::NoModifier, e->buttons()));
}

void BackendWidget::mousePressEvent(QMouseEvent* e) {
    const auto button = MapButton(e->button());
    if (!button) return;
    Remember(e);
    if (events_) events_->MouseDown(*button, ToPoint(PixelPos(e)), ShiftState(e->modifiers(), e->buttons()));
}

void BackendWidget::mouseReleaseEvent(QMouseEvent* e) {
    const auto button = MapButton(e->button());
    if (!button) return;
    Remember(e);
    if (events_) events_->MouseUp(*button, ToPoint(PixelPos(e)), ShiftState(e->modifiers(), e->buttons()));
}

void BackendWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    const auto button = MapButton(e->button());
    if (!button) return;
    Remember(e);
    if (events_)
        events_->DoubleClick(*button, ToPoint(PixelPos(e)), ShiftState(e->modifiers(), e->buttons()));
}

void BackendWidget::mouseMoveEvent(QMouseEvent* e) {
    // Qt repeats the pointer position as a move right before a press, and on entering a window
    // that appeared under a still pointer; the program would see the pointer "move" without
    // moving, and a press from rest could never start a drag. Only moves to where the X server
    // reported motion count.
    const QPointF global = e->globalPosition();
    const QPoint root(static_cast<int>(std::floor(global.x())), static_cast<int>(std::floor(global.y())));
    const QPoint pos = PixelPos(e);
    if (!PointerMotionWatcher::TakeMotionTo(root)) return;
    if (!motion_.TakeMove(ToPoint(pos), ShiftState(Qt::NoModifier, e->buttons()))) return;
    if (events_) events_->MouseMove(ToPoint(pos), ShiftState(e->modifiers(), e->buttons()));
}

void BackendWidget::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (events_) events_->CloseRequested();
}

}  // namespace platform::qt
