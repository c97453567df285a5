#pragma once

#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/Platform.h"

namespace platform::qt {

// A notification icon in an XEmbed system tray: a small window that the tray host embeds. It
// paints the icon, shows the tooltip and reports every button press, release and double click
// over it.
class XEmbedTrayIcon final : public QWidget {
public:
    using Mouse = std::function<void(const TrayEvent&)>;

    // Docks at once: the window asks the tray host (its window) to embed it.
    XEmbedTrayIcon(std::uint32_t host, const QIcon& icon, const QString& tip, Mouse mouse);

    void SetIcon(const QIcon& icon);
    void SetTip(const QString& tip);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void Post(const QMouseEvent* e) const;

    QIcon icon_;
    Mouse mouse_;
};

}  // namespace platform::qt
