#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Platform.h"

namespace platform::qt {

// A notification icon in an XEmbed system tray: a small window that the tray host embeds. It
// paints the icon filling the window whatever size the tray gives it (from the best of the
// icon's pictures for that size), shows the tooltip and reports every button press, release and
// double click over it.
class XEmbedTrayIcon final : public QWidget {
public:
    using Mouse = std::function<void(const TrayEvent&)>;

    // Docks at once: the window asks the tray host (its window) to embed it.
    XEmbedTrayIcon(std::uint32_t host, std::vector<Image> pictures, const QString& tip, Mouse mouse);

    void SetPictures(std::vector<Image> pictures);
    void SetTip(const QString& tip);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void Post(const QMouseEvent* e) const;

    std::vector<Image> pictures_;
    bool translucent_ = false;  // in a visual with alpha, as the tray asked
    QImage shown_;              // the picture made for the window's size
    QSize shownFor_;            // that size
    Mouse mouse_;
};

}  // namespace platform::qt
