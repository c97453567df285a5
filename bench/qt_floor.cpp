// The Qt floor: about the least a Qt 6 Widgets program can do to show the fly. A frameless,
// stay-on-top window of the fly's size and place, masked by the fly's stored shape and painted
// with the fly's stored picture; on pointer motion it hides, moves to the place the fly's own
// rule draws and shows again. Built twice: as is, and with KULIFA_BENCH_TRAY, which also puts
// a notification-area icon up before the window shows, as the fly does.
// Usage: kulifa_bench_qt_floor FLY.RGN FLY.BMP

#include "app/placement.h"
#include "assetkit/Bytes.h"
#include "components/RegionData.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#ifdef KULIFA_BENCH_TRAY
#include <QSystemTrayIcon>
#endif

#include <cstdio>
#include <exception>
#include <vector>

namespace {

constexpr int kLeft = 333, kTop = 216, kWidth = 104, kHeight = 119;

#ifdef KULIFA_BENCH_TRAY
constexpr const char* kTitle = "kulifa bench qt tray floor";
#else
constexpr const char* kTitle = "kulifa bench qt floor";
#endif

class Fly final : public QWidget {
public:
    Fly(const QRegion& shape, const QPixmap& picture)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          picture_(picture) {
        setWindowTitle(kTitle);
        setMouseTracking(true);
        setGeometry(kLeft, kTop, kWidth, kHeight);
        setMask(shape);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, picture_); }

    void mouseMoveEvent(QMouseEvent*) override {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const auto p =
            placement::NextPosition(platform::SystemUtcTimeOfDay(), screen.width(), screen.height());
        hide();
        move(p.left, p.top);
        show();
    }

private:
    QPixmap picture_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FLY.RGN FLY.BMP\n", argv[0]);
        return 2;
    }
    QRegion shape;
    try {
        const assetkit::Bytes blob = assetkit::ReadFile(argv[1]);
        std::size_t used = 0;
        for (const auto& r : region::Decode(blob.data(), blob.size(), used))
            shape += QRect(r.left, r.top, r.Width(), r.Height());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qt floor: %s: %s\n", argv[1], e.what());
        return 1;
    }
    QApplication app(argc, argv);
    const QPixmap picture(QString::fromLocal8Bit(argv[2]));
    if (picture.isNull()) {
        std::fprintf(stderr, "qt floor: cannot read the picture %s\n", argv[2]);
        return 1;
    }
#ifdef KULIFA_BENCH_TRAY
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "qt floor: no notification area\n");
        return 1;
    }
    QSystemTrayIcon tray{QIcon(picture)};
    tray.show();
#endif
    Fly fly(shape, picture);
    fly.show();
    return app.exec();
}
