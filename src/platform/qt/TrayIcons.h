#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/Platform.h"

namespace platform::qt {

// The program's notification icons on QSystemTrayIcon. Mouse input over an icon becomes the
// program's tray mouse messages, handed to post (which must queue them).
class TrayIcons final : public QObject {
public:
    using Poster =
        std::function<void(WindowId owner, std::uint32_t msg, std::uint32_t id, std::uint32_t mouse)>;
    using IconLookup = std::function<QIcon(IconId)>;

    TrayIcons(Poster post, IconLookup icons);
    ~TrayIcons() override;

    bool Notify(NotifyAction action, const NotifyIconData& data);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct Entry {
        std::unique_ptr<QSystemTrayIcon> icon;
        WindowId owner = 0;
        std::uint32_t id = 0;
        std::uint32_t callbackMessage = 0;
        bool wantsMessages = false;
        QPointer<QWidget> dockWidget;  // Qt's embedded window on an XEmbed tray
    };
    using Key = std::pair<WindowId, std::uint32_t>;

    void Apply(Entry& entry, const NotifyIconData& data);
    void Dock(Entry& entry);
    void Post(const Entry& entry, std::uint32_t mouse);
    void Activated(const Key& key, QSystemTrayIcon::ActivationReason reason);

    Poster post_;
    IconLookup icons_;
    std::map<Key, Entry> entries_;
};

}  // namespace platform::qt
