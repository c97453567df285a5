#include "XEmbedTrayIcon.h"

#include <QMouseEvent>
#include <QPainter>

#include "X11Calls.h"
#include "platform/Platform.h"

namespace platform::qt {

namespace {

std::uint32_t MouseMessage(QEvent::Type type, Qt::MouseButton button) {
    const bool dbl = type == QEvent::MouseButtonDblClick;
    const bool down = type == QEvent::MouseButtonPress;
    switch (button) {
        case Qt::LeftButton:
            return dbl ? kTrayLeftDouble : down ? kTrayLeftDown : kTrayLeftUp;
        case Qt::RightButton:
            return dbl ? kTrayRightDouble : down ? kTrayRightDown : kTrayRightUp;
        case Qt::MiddleButton:
            return down || dbl ? kTrayMiddleDown : kTrayMiddleUp;
        default:
            return 0;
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

void XEmbedTrayIcon::mousePressEvent(QMouseEvent* e) {
    if (const std::uint32_t msg = MouseMessage(e->type(), e->button())) Post(msg);
}

void XEmbedTrayIcon::mouseReleaseEvent(QMouseEvent* e) {
    if (const std::uint32_t msg = MouseMessage(e->type(), e->button())) Post(msg);
}

void XEmbedTrayIcon::mouseDoubleClickEvent(QMouseEvent* e) {
    if (const std::uint32_t msg = MouseMessage(e->type(), e->button())) Post(msg);
}

void XEmbedTrayIcon::mouseMoveEvent(QMouseEvent*) { Post(kTrayMouseMove); }

}  // namespace platform::qt
