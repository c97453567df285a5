#include "StatusNotifierTray.h"

#include <poll.h>

#include <cstdio>

#include "PollTime.h"
#include "SdBus.h"
#include "StatusNotifierItem.h"

namespace platform::linuxdesktop {

StatusNotifierTray::StatusNotifierTray(std::string appId, Listener& listener, int waitMs)
    : appId_(std::move(appId)), listener_(listener), waitMs_(waitMs), alive_(std::make_shared<bool>(true)) {}

StatusNotifierTray::~StatusNotifierTray() {
    *alive_ = false;
    icons_.clear();
}

bool StatusNotifierTray::Add(const TrayIconParams& params, std::vector<Image> pictures) {
    if (Has(params.id)) return Modify(params, std::move(pictures));
    // Where no bus can be, sd-bus is not even loaded: it could only fail to connect.
    if (!SessionBusMayExist()) return false;
    try {
        SdBus();
    } catch (const Error& e) {
        // A broken installation rather than a session without a bus: worth a line, once.
        static bool told = false;
        if (!told) std::fprintf(stderr, "%s: %s\n", appId_.c_str(), e.what());
        told = true;
        return false;
    }
    Icon icon;
    try {
        icon.item = std::make_unique<StatusNotifierItem>(appId_, ++serial_, params, std::move(pictures));
    } catch (const Error&) {
        return false;  // no session bus: no watcher can ever see the icon
    }
    icon.placeBy = MonotonicMicros() + static_cast<std::uint64_t>(waitMs_) * 1000u;
    icons_.emplace(params.id, std::move(icon));
    return true;
}

bool StatusNotifierTray::Modify(const TrayIconParams& params, std::vector<Image> pictures) {
    auto it = icons_.find(params.id);
    if (it == icons_.end()) return false;
    it->second.item->Update(params, std::move(pictures));
    return true;
}

bool StatusNotifierTray::Delete(std::uint32_t id) { return icons_.erase(id) != 0; }

bool StatusNotifierTray::Shown(std::uint32_t id) const {
    auto it = icons_.find(id);
    return it != icons_.end() && it->second.item->Shown();
}

std::string StatusNotifierTray::BusName(std::uint32_t id) const {
    auto it = icons_.find(id);
    return it == icons_.end() ? std::string() : it->second.item->Name();
}

void StatusNotifierTray::AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const {
    for (const auto& [id, icon] : icons_) {
        icon.item->AddPollFds(fds, timeoutMs);
        TakeEarlier(timeoutMs, icon.placeBy);
    }
}

void StatusNotifierTray::Process() {
    struct Pending {
        std::uint32_t id;
        StatusNotifierItem::Report report;
        bool unplaced;
    };
    // Everything is collected first and told afterwards: what the listener does (delete an
    // icon, run a nested loop) then cannot pull an item out from under its own processing.
    std::vector<Pending> pending;
    const std::uint64_t now = MonotonicMicros();
    for (auto& [id, icon] : icons_) {
        for (auto& report : icon.item->Process()) pending.push_back({id, report, false});
        if (icon.item->Shown()) icon.placeBy = UINT64_MAX;
        if (icon.placeBy <= now) {
            icon.placeBy = UINT64_MAX;
            pending.push_back({id, {}, true});
        }
    }
    const std::shared_ptr<bool> alive = alive_;
    for (const Pending& p : pending) {
        if (!*alive) return;
        if (!Has(p.id)) continue;  // deleted by what the listener did with an earlier report
        if (p.unplaced) {
            listener_.TrayIconUnplaced(p.id);
            continue;
        }
        switch (p.report.kind) {
            case StatusNotifierItem::Report::Event:
                listener_.TrayIconEvent(p.id, p.report.event);
                break;
            case StatusNotifierItem::Report::Shown:
                listener_.TrayIconShown(p.id, true);
                break;
            case StatusNotifierItem::Report::Hidden:
                listener_.TrayIconShown(p.id, false);
                break;
            case StatusNotifierItem::Report::AreaCreated:
                listener_.NotificationAreaCreated();
                break;
        }
    }
}

}  // namespace platform::linuxdesktop
