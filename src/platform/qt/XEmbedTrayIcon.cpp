#include "XEmbedTrayIcon.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

#include "X11Calls.h"
#include "platform/Platform.h"
#include "platform/linux/IconScaling.h"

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

XEmbedTrayIcon::XEmbedTrayIcon(std::uint32_t host, std::vector<Image> pictures, const QString& tip,
                               Mouse mouse)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      pictures_(std::move(pictures)),
      mouse_(std::move(mouse)) {
    // A tray that offers a visual with alpha for its icons shows them on its own background,
    // and reads their pixels as ARGB: in a window without alpha, some (LXQt's) see nothing.
    translucent_ = x11::TrayVisualHasAlpha(host);
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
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

void XEmbedTrayIcon::SetPictures(std::vector<Image> pictures) {
    pictures_ = std::move(pictures);
    shownFor_ = QSize();
    update();
}

void XEmbedTrayIcon::SetTip(const QString& tip) { setToolTip(tip); }

void XEmbedTrayIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (translucent_) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.fillRect(rect(), palette().window());
    }
    if (shownFor_ != size()) {
        shownFor_ = size();
        const Image picture = linuxdesktop::IconForBox(pictures_, width(), height());
        shown_ = picture.Valid()
                     ? QImage(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width,
                              picture.height, picture.width * 4, QImage::Format_ARGB32)
                           .copy()
                     : QImage();
    }
    if (shown_.isNull()) return;
    // One picture pixel to one window pixel: the picture was made for this size.
    painter.drawImage(QPoint((width() - shown_.width()) / 2, (height() - shown_.height()) / 2), shown_);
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
