#include "XEmbedTrayIcon.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <optional>

#include "X11Calls.h"
#include "platform/Platform.h"

namespace platform::qt {

namespace {

std::optional<MouseButton> MapButton(Qt::MouseButton button) {
    switch (button) {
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

}  // namespace

XEmbedTrayIcon::XEmbedTrayIcon(std::uint32_t host, const QIcon& icon, const QString& tip, Mouse mouse)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      icon_(icon),
      mouse_(std::move(mouse)) {
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_QuitOnClose, false);
    setMouseTracking(true);
    setToolTip(tip);
    // Trays size an icon when they map it themselves, as they do with one that is unmapped when
    // they embed it: so the window is shown (for Qt, which paints only visible widgets) off the
    // screen, withdrawn behind Qt's back, and then handed to the tray. 22 pixels is the size
    // trays start from; they resize it to their own.
    setGeometry(-100, -100, 22, 22);
    setMinimumSize(22, 22);
    show();
    x11::Unmap(winId());
    x11::RequestTrayDock(host, winId());
}

void XEmbedTrayIcon::SetIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

void XEmbedTrayIcon::SetTip(const QString& tip) { setToolTip(tip); }

void XEmbedTrayIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    icon_.paint(&painter, rect());
}

void XEmbedTrayIcon::Post(const QMouseEvent* e) const {
    const auto button = MapButton(e->button());
    if (!button || !mouse_) return;
    TrayEvent t;
    t.kind = e->type() == QEvent::MouseButtonDblClick ? TrayEvent::DoubleClick
             : e->type() == QEvent::MouseButtonPress  ? TrayEvent::Press
                                                      : TrayEvent::Release;
    t.button = *button;
    const QPointF g = e->globalPosition();
    t.screen = {static_cast<int>(std::floor(g.x())), static_cast<int>(std::floor(g.y()))};
    mouse_(t);
}

void XEmbedTrayIcon::mousePressEvent(QMouseEvent* e) { Post(e); }
void XEmbedTrayIcon::mouseReleaseEvent(QMouseEvent* e) { Post(e); }
void XEmbedTrayIcon::mouseDoubleClickEvent(QMouseEvent* e) { Post(e); }

}  // namespace platform::qt
