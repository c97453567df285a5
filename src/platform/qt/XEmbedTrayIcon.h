#pragma once

#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace platform::qt {

// A notification icon in an XEmbed system tray: a small window that the tray host embeds. It
// paints the icon, shows the tooltip and reports every button press, release, double click and
// move over it as the program's tray mouse messages.
class XEmbedTrayIcon final : public QWidget {
public:
    using Mouse = std::function<void(std::uint32_t trayMouse)>;

    // Docks at once: the window asks the tray host (its window) to embed it.
    XEmbedTrayIcon(std::uint32_t host, const QIcon& icon, const QString& tip, Mouse mouse);

    void SetIcon(const QIcon& icon);
    void SetTip(const QString& tip);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void Post(std::uint32_t trayMouse) const {
        if (mouse_) mouse_(trayMouse);
    }

    QIcon icon_;
    Mouse mouse_;
};

}  // namespace platform::qt
