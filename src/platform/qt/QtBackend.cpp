#include "QtBackend.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "BackendWidget.h"
#include "EndRequestNotifier.h"
#include "FontMapping.h"
#include "SessionBus.h"
#include "TrayIcons.h"
#include "X11Calls.h"
#include "platform/Backends.h"
#include "platform/Support.h"

namespace platform {

namespace {

// The display Qt's xcb plugin will open: "-display NAME" on the command line wins over DISPLAY.
std::string DisplayName(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0)
            return argv[i + 1];
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

std::string ProgramName(int argc, char** argv) {
    if (argc > 0 && argv[0] && *argv[0]) {
        std::string name = std::filesystem::path(argv[0]).filename().string();
        if (!name.empty()) return name;
    }
    return "Kulifa2";
}

}  // namespace

std::unique_ptr<Backend> CreateX11Backend(int& argc, char** argv) {
    if (QCoreApplication::instance()) throw Error("the window system is already started");

    // X11 always, XWayland on a Wayland session; and one logical pixel is one screen pixel. Qt
    // aborts the process when a platform cannot start, unless a fallback follows it: with one,
    // QtBackend sees that the X11 plugin failed, and only Qt's own connection is ever made.
    setenv("QT_QPA_PLATFORM", "xcb;minimal", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    for (const char* var :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
          "QT_DEVICE_PIXEL_RATIO", "QT_USE_PHYSICAL_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
        unsetenv(var);

    if (DisplayName(argc, argv).empty()) throw Error("cannot connect to the X display: DISPLAY is not set");
    return std::make_unique<qt::QtBackend>(argc, argv);
}

namespace qt {

// Every event Qt delivers is one callback for the hide-and-show batching: a hide and a show in
// one of them, whoever posted it, reach X as one move.
class BatchingApplication final : public QApplication {
public:
    BatchingApplication(int& argc, char** argv, QtBackend* backend)
        : QApplication(argc, argv), backend_(backend) {}
    bool notify(QObject* receiver, QEvent* e) override {
        backend_->EnterEvent();
        struct Leave {
            QtBackend* backend;
            ~Leave() { backend->LeaveEvent(); }
        } leave{backend_};
        return QApplication::notify(receiver, e);
    }

private:
    QtBackend* backend_;
};

namespace {

QtMessageHandler g_previousHandler = nullptr;

// While Qt starts: its own words for a display it could not use, which the program says better.
void QuietAboutTheDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const char* category = context.category ? context.category : "";
    const bool aboutXcb =
        std::strcmp(category, "qt.qpa.xcb") == 0 || std::strcmp(category, "qt.qpa.plugin") == 0;
    if (aboutXcb && type != QtFatalMsg) return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// With no font installed at all, Qt's default style asks every menu item's font for a point size
// that a font without a face does not have, and warns on each paint; the plain style takes the
// font as it is.
QStyle* MenuStyle() {
    static QStyle* const style = [] {
        const bool noFace = QFontInfo(QApplication::font()).pointSizeF() <= 0;
        return noFace ? QStyleFactory::create(QStringLiteral("Windows")) : nullptr;
    }();
    return style;
}

}  // namespace

QtBackend::QtBackend(int& argc, char** argv) {
    const std::string display = DisplayName(argc, argv);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Qt's accessibility bridge asks for the session bus as the first window shows; with none
    // running, libdbus would try to start one right then (dbus-launch --autolaunch), on the way to
    // the first paint. A bus that was not running has nobody on it: say that there is none.
    const QString busAddress = SessionBus::FindAddress();
    if (busAddress.isEmpty()) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    g_previousHandler = qInstallMessageHandler(QuietAboutTheDisplay);
    app_ = std::make_unique<BatchingApplication>(argc, argv, this);
    qInstallMessageHandler(g_previousHandler);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        app_.reset();
        throw Error(x11::WhyNoDisplay(display));
    }
    QApplication::setApplicationName(QString::fromLocal8Bit(ProgramName(argc, argv)));
    QApplication::setQuitOnLastWindowClosed(false);

    context_ = std::make_unique<QObject>();
    tray_ = std::make_unique<TrayIcons>(
        busAddress, [this](std::uint32_t id, const TrayEvent& e) { PostTrayEvent(id, e); },
        [this](IconId icon) {
            auto it = icons_.find(icon);
            return it != icons_.end() ? it->second : QIcon();
        },
        [this] { Tell(&SystemEvents::NotificationAreaCreated); });
    // A new primary display, or the old one resized (RandR): the program may have to move in.
    auto watchScreen = [this](QScreen* screen) {
        if (!screen) return;
        QObject::connect(screen, &QScreen::geometryChanged, context_.get(),
                         [this] { Tell(&SystemEvents::DisplayChanged); });
    };
    watchScreen(QGuiApplication::primaryScreen());
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, context_.get(),
                     [this, watchScreen](QScreen* s) {
                         watchScreen(s);
                         Tell(&SystemEvents::DisplayChanged);
                     });
}

QtBackend::~QtBackend() {
    endRequest_.reset();
    tray_.reset();
    // Windows destroyed from inside their own handlers may still wait for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QPointer<BackendWidget>> tops;
    for (auto& [id, rec] : windows_)
        if (rec.widget && rec.widget->isWindow()) tops.push_back(rec.widget);
    windows_.clear();
    for (auto& w : tops) delete w.data();
    context_.reset();
    app_.reset();
}

Capabilities QtBackend::GetCapabilities() const {
    Capabilities caps;
    caps.nativeMenus = true;
    caps.nativeMessageBoxes = true;
    caps.windowFrames = true;
    return caps;
}

void QtBackend::SetSystemEvents(SystemEvents* events) {
    system_ = events;
    if (!events)
        endRequest_.reset();  // back to the default: the signals end the process
    else if (!endRequest_)
        endRequest_ = std::make_unique<EndRequestNotifier>([this] { Tell(&SystemEvents::EndRequested); });
}

void QtBackend::Tell(void (SystemEvents::*event)()) {
    if (system_) (system_->*event)();
}

void QtBackend::LeaveEvent() {
    for (WindowId w : batch_.Leave())
        if (BackendWidget* widget = Widget(w)) widget->HideWindow();
}

void QtBackend::HideHeld() {
    for (WindowId w : batch_.TakeAll())
        if (BackendWidget* widget = Widget(w)) widget->HideWindow();
}

BackendWidget* QtBackend::Widget(WindowId w) const {
    auto it = windows_.find(w);
    return it != windows_.end() ? it->second.widget.data() : nullptr;
}

WindowId QtBackend::NewWindow(const WindowParams& params, WindowEvents* events) {
    // X11 has no application window to make (Capabilities).
    if (params.kind == WindowKind::Application) return 0;
    WindowRecord rec;
    rec.events = events;
    rec.widget = new BackendWidget(params, events, Widget(params.owner));
    rec.owner = params.owner;
    const WindowId id = nextWindow_++;
    windows_.emplace(id, std::move(rec));
    return id;
}

void QtBackend::DestroyWindow(WindowId w) {
    auto it = windows_.find(w);
    if (it == windows_.end()) return;
    QPointer<BackendWidget> widget = it->second.widget;
    windows_.erase(it);
    batch_.Forget(w);
    if (!widget) return;
    widget->Detach();
    // Possibly called from inside one of this widget's own event handlers.
    widget->deleteLater();
}

void QtBackend::SetBounds(WindowId w, const Rect& bounds) {
    if (BackendWidget* widget = Widget(w)) widget->SetBounds(bounds);
}

void QtBackend::SetTitle(WindowId w, const std::string& title) {
    if (BackendWidget* widget = Widget(w)) widget->setWindowTitle(FromUtf8(title));
}

void QtBackend::Show(WindowId w, bool activate) {
    BackendWidget* widget = Widget(w);
    if (!widget) return;
    // A hide held back in this callback: the window never left, and only its bounds moved.
    batch_.CancelHide(w);
    widget->ShowWindow(activate);
    // What it owns stays above it, whatever the window manager makes of a transient whose
    // owner was mapped after it.
    for (auto& [id, rec] : windows_)
        if (rec.owner == w && rec.widget && rec.widget->isVisible()) rec.widget->raise();
}

void QtBackend::Hide(WindowId w) {
    BackendWidget* widget = Widget(w);
    if (!widget || !widget->isVisible()) return;
    if (!batch_.DeferHide(w)) widget->HideWindow();
}

void QtBackend::SetWindowState(WindowId w, WindowState state) {
    auto it = windows_.find(w);
    if (it == windows_.end()) return;
    if (BackendWidget* widget = it->second.widget.data()) {
        switch (state) {
            case WindowState::Minimized:
                widget->showMinimized();
                break;
            case WindowState::Maximized:
                widget->showMaximized();
                break;
            case WindowState::Normal:
                widget->showNormal();
                break;
        }
    }
}

void QtBackend::SetEnabled(WindowId w, bool enabled) {
    if (BackendWidget* widget = Widget(w)) widget->setEnabled(enabled);
}

void QtBackend::SetRegion(WindowId w, const std::vector<Rect>& rects) {
    if (BackendWidget* widget = Widget(w)) widget->SetRegion(rects);
}

void QtBackend::ClearRegion(WindowId w) {
    if (BackendWidget* widget = Widget(w)) widget->SetRegion(std::nullopt);
}

void QtBackend::SetFocus(WindowId w) {
    if (BackendWidget* widget = Widget(w)) widget->FocusWindow();
}

void QtBackend::Invalidate(WindowId w) {
    if (BackendWidget* widget = Widget(w)) widget->update();
}

void QtBackend::Update(WindowId w) {
    // Qt queues one repaint request per top-level window; deliver it now if there is one.
    if (BackendWidget* widget = Widget(w))
        QCoreApplication::sendPostedEvents(widget->window(), QEvent::UpdateRequest);
}

Size QtBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    return qt::MeasureText(text, font, flags, maxWidth);
}

IconId QtBackend::CreateIcon(const Image& image) {
    QIcon icon;
    if (image.Valid()) {
        const QImage view(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                          image.width * 4, QImage::Format_ARGB32);
        icon = QIcon(QPixmap::fromImage(view.copy()));
    }
    const IconId id = nextIcon_++;
    icons_.emplace(id, icon);
    return id;
}

void QtBackend::DestroyIcon(IconId icon) { icons_.erase(icon); }

void QtBackend::SetApplicationIcon(IconId icon) {
    auto it = icons_.find(icon);
    QApplication::setWindowIcon(it != icons_.end() ? it->second : QIcon());
}

bool QtBackend::NotificationAreaPresent() { return tray_->AreaExists(); }

bool QtBackend::NotifyIcon(NotifyAction action, const TrayIconParams& icon) {
    return tray_->Notify(action, icon);
}

void QtBackend::PostTrayEvent(std::uint32_t id, const TrayEvent& e) {
    // Never inside Qt's tray event handling: the program may open a menu or delete the icon.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, id, e] {
            if (system_) system_->TrayIconEvent(id, e);
        },
        Qt::QueuedConnection);
}

int QtBackend::TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId) {
    // One menu at a time, whoever asks: a second would nest a loop inside the first one's.
    const auto entered = menus_.TryEnter();
    if (!entered) return -1;
    HideHeld();
    QMenu menu;
    if (QStyle* style = MenuStyle()) menu.setStyle(style);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator)
            menu.addSeparator();
        else
            menu.addAction(FromUtf8(entries[i].caption))->setData(static_cast<int>(i));
    }
    QAction* chosen = menu.exec(QPoint(screen.x, screen.y));
    return chosen ? chosen->data().toInt() : -1;
}

void QtBackend::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    HideHeld();
    const auto boxIcon = icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(boxIcon, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok);
    box.exec();
}

Size QtBackend::PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    return {size.width(), size.height()};
}

int QtBackend::ScreenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

Point QtBackend::CursorPos() {
    const QPoint p = QCursor::pos();
    return {p.x(), p.y()};
}

Color QtBackend::SystemColorValue(SystemColor c) {
    // X11 has no system palette that the program's forms could follow; these are the values the
    // forms were designed with.
    return DesignedSystemColor(c);
}

std::uint32_t QtBackend::DoubleClickTime() {
    return static_cast<std::uint32_t>(QApplication::doubleClickInterval());
}

void QtBackend::Run() {
    HideHeld();
    // A Quit that came before Run still ends it, after the events already queued. Going through
    // exec also clears Qt's own quit state, which would make every later dialog return at once.
    if (quitRequested_)
        QMetaObject::invokeMethod(
            context_.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QApplication::exec();
    // The request is used up, as a quit message would be: loops after Run work again.
    quitRequested_ = false;
}

void QtBackend::RunUntil(const std::function<bool()>& done) {
    HideHeld();
    // processEvents sleeps until something arrives and returns after each batch.
    while (!quitRequested_ && !done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtBackend::Quit() {
    // Until Run has ended, RunUntil returns at once. QCoreApplication::exit ends every running Qt
    // loop, menus and dialogs included, so that each caller can look at its condition.
    quitRequested_ = true;
    QCoreApplication::exit(0);
}

}  // namespace qt
}  // namespace platform
