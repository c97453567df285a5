#include "TrayIcons.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSet>
#include <QWidget>
#include <cstring>

#include "FontMapping.h"

namespace platform::qt {

namespace {

std::string TipText(const NotifyIconData& data) {
    return std::string(data.tip, strnlen(data.tip, sizeof(data.tip)));
}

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

TrayIcons::TrayIcons(Poster post, IconLookup icons) : post_(std::move(post)), icons_(std::move(icons)) {}

TrayIcons::~TrayIcons() {
    for (auto& [key, entry] : entries_)
        if (entry.dockWidget) entry.dockWidget->removeEventFilter(this);
    entries_.clear();
}

bool TrayIcons::Notify(NotifyAction action, const NotifyIconData& data) {
    const Key key{data.owner, data.id};
    auto it = entries_.find(key);
    switch (action) {
        case NotifyAction::Add: {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
            if (it == entries_.end()) {
                Entry entry;
                entry.icon = std::make_unique<QSystemTrayIcon>();
                entry.owner = data.owner;
                entry.id = data.id;
                QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated, this,
                                 [this, key](QSystemTrayIcon::ActivationReason r) { Activated(key, r); });
                it = entries_.emplace(key, std::move(entry)).first;
            }
            Apply(it->second, data);
            // Also for an icon we already have: after a tray host restart this docks it again.
            Dock(it->second);
            return true;
        }
        case NotifyAction::Modify:
            if (it == entries_.end()) return false;
            Apply(it->second, data);
            return true;
        case NotifyAction::Delete:
            if (it == entries_.end()) return false;
            if (it->second.dockWidget) it->second.dockWidget->removeEventFilter(this);
            entries_.erase(it);
            return true;
    }
    return false;
}

void TrayIcons::Apply(Entry& entry, const NotifyIconData& data) {
    if (data.flags & kNifMessage) {
        entry.callbackMessage = data.callbackMessage;
        entry.wantsMessages = true;
    }
    if (data.flags & kNifIcon) entry.icon->setIcon(icons_(data.icon));
    if (entry.icon->icon().isNull()) entry.icon->setIcon(QApplication::windowIcon());
    if (data.flags & kNifTip) entry.icon->setToolTip(FromUtf8(TipText(data)));
}

void TrayIcons::Dock(Entry& entry) {
    if (entry.dockWidget) entry.dockWidget->removeEventFilter(this);
    entry.dockWidget = nullptr;

    // Hiding deletes Qt's embedded window and showing makes and docks a new one.
    entry.icon->hide();
    const QWidgetList before = QApplication::topLevelWidgets();
    const QSet<QWidget*> old(before.begin(), before.end());
    entry.icon->show();

    // On an XEmbed tray Qt reports presses only; watch its window to see releases too. Over
    // D-Bus there is no such window and activated() is all there is.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!old.contains(w) && std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) {
            entry.dockWidget = w;
            w->installEventFilter(this);
            break;
        }
    }
}

bool TrayIcons::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type type = e->type();
    const bool button = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                        type == QEvent::MouseButtonDblClick;
    if (!button && type != QEvent::MouseMove) return QObject::eventFilter(watched, e);
    for (auto& [key, entry] : entries_) {
        if (entry.dockWidget != watched) continue;
        if (button) {
            const auto* m = static_cast<QMouseEvent*>(e);
            if (const std::uint32_t msg = MouseMessage(type, m->button())) Post(entry, msg);
            // Swallowed: Qt's own handling would report the press a second time as activated().
            return true;
        }
        Post(entry, kTrayMouseMove);
        break;
    }
    return QObject::eventFilter(watched, e);
}

void TrayIcons::Activated(const Key& key, QSystemTrayIcon::ActivationReason reason) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    switch (reason) {
        case QSystemTrayIcon::Context:
            Post(it->second, kTrayRightUp);
            break;
        case QSystemTrayIcon::Trigger:
            Post(it->second, kTrayLeftUp);
            break;
        case QSystemTrayIcon::DoubleClick:
            Post(it->second, kTrayLeftDouble);
            break;
        case QSystemTrayIcon::MiddleClick:
            Post(it->second, kTrayMiddleUp);
            break;
        default:
            break;
    }
}

void TrayIcons::Post(const Entry& entry, std::uint32_t mouse) {
    if (entry.wantsMessages && post_) post_(entry.owner, entry.callbackMessage, entry.id, mouse);
}

}  // namespace platform::qt
