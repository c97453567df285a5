// The about card's first showing; see CardShowing.h.

#include "CardShowing.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace bench {

using namespace std::chrono_literals;

namespace {

// Every viewable window at or below `top` for which `match` holds.
void Collect(e2e::XDriver& x, Window top, const std::function<bool(Window)>& match,
             std::vector<Window>& out) {
    // XQueryTree lists children from the bottom of the stack up, so the walk yields a parent
    // before its children and a lower sibling before a higher one; callers that take front() get
    // the first match in that order.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // A window can go away between its parent's query and its own; a failed query then ends this
    // branch and the rest of the walk goes on.
    if (!XQueryTree(x.Raw(), top, &root, &parent, &children, &n)) return;
    const auto g = x.Geometry(top);
    // A window that fails the test is still searched below, since the match may sit deeper.
    if (g && g->viewable && match(top)) out.push_back(top);
    for (unsigned i = 0; i < n; ++i) Collect(x, children[i], match, out);
    if (children) XFree(children);
}

std::vector<Window> Find(e2e::XDriver& x, const std::function<bool(Window)>& match) {
    x.Sync();
    std::vector<Window> out;
    Collect(x, x.Root(), match, out);
    return out;
}

// The program's icon docked in trayer's panel.
std::optional<std::pair<int, int>> DockedIconCentre(e2e::XDriver& x) {
    // Two searches, so that a window of the same name outside the panel is not taken for the icon.
    // An icon at left 10 with width 24 gives the x coordinate 22.
    for (Window panel : Find(x, [&](Window w) { return x.Name(w) == "panel"; })) {
        std::vector<Window> icons;
        Collect(
            x, panel, [&](Window w) { return w != panel && x.Name(w) == "Kulifa2"; }, icons);
        // A panel still without the icon counts as nothing found, so the caller can go on polling
        // until the icon docks.
        if (icons.empty()) continue;
        if (const auto g = x.Geometry(icons.front()))
            return std::pair{g->left + g->width / 2, g->top + g->height / 2};
    }
    return std::nullopt;
}

// The program's popup menu: an override-redirect window of its own that is no tooltip.
Window Menu(e2e::XDriver& x) {
    // The program's other windows share its name, so the menu is told apart by override-redirect,
    // a width of at least 60 pixels and a type list without the tooltip type. A window that
    // vanishes meanwhile fails XGetWindowAttributes and does not match.
    const auto found = Find(x, [&](Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x.Raw(), w, &a) || !a.override_redirect || a.width < 60) return false;
        if (x.Name(w) != "Kulifa2") return false;
        const auto types = x.NetWmWindowType(w);
        return std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_TOOLTIP") == types.end();
    });
    return found.empty() ? 0 : found.front();
}

void TapKey(e2e::XDriver& x, unsigned long keysym) {
    x.Key(keysym, true);
    x.Key(keysym, false);
}

}  // namespace

double MeasureCardShowing(e2e::XSession& s, const Program& prog, bool statusNotifier) {
    e2e::XDriver& x = s.Driver();
    // Parked before the launch, so that the pointer does not lie where the new window may appear.
    x.MovePointer(kRestX, kRestY);
    e2e::ChildProcess& p = s.Launch(prog.path, prog.args, prog.env);
    const Window fly = x.WaitForWindow(prog.windowName, 10s, true);
    // Tested before the missing window is, so that a program that died is reported with its result
    // and stderr.
    CheckRunning(p, prog.label);
    if (!fly) throw std::runtime_error(prog.label + ": its window did not show");

    // The menu, opened the way the icon's host opens it.
    if (statusNotifier) {
        // The process id ties the item to this launch: for pid 4242 the watcher's list must
        // contain "org.kde.StatusNotifierItem-4242-", and the call below goes to that name with
        // "1" added.
        const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(p.Pid()) + "-";
        auto registered = [&] {
            const auto items =
                s.Bus({"call", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                       "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
            return items && items->find(item) != std::string::npos;
        };
        if (!x.WaitFor(registered, 10s))
            throw std::runtime_error(prog.label + ": no StatusNotifierItem registered with the watcher\n" +
                                     Tail(p.Stderr()));
        // The pointer stands at the same coordinates the ContextMenu call passes, as it would
        // after a real click.
        x.MovePointer(300, 500);
        if (!s.Bus({"call", "--dest", item + "1", "--object-path", "/StatusNotifierItem", "--method",
                    "org.kde.StatusNotifierItem.ContextMenu", "300", "500"}))
            throw std::runtime_error(prog.label + ": its item refused the ContextMenu call");
    } else {
        std::optional<std::pair<int, int>> icon;
        if (!x.WaitFor([&] { return (icon = DockedIconCentre(x)).has_value(); }, 10s))
            throw std::runtime_error(prog.label + ": no icon docked in the tray\n" + Tail(p.Stderr()));
        x.MovePointer(icon->first, icon->second);
        x.PointerButton(3, true);
        x.PointerButton(3, false);
    }
    Window menu = 0;
    if (!x.WaitFor([&] { return (menu = Menu(x)) != 0; }, 5s))
        throw std::runtime_error(prog.label + ": no menu opened\n" + Tail(p.Stderr()));
    // This pause and the next give the menu time to take keys and to move its highlight; both end
    // before the clock starts.
    std::this_thread::sleep_for(100ms);
    TapKey(x, XK_Down);  // "O programu", the first entry
    std::this_thread::sleep_for(50ms);

    // The watch must be listening before Return is sent, since it puts a damage object on a window
    // when it hears of its creation. XSync makes sure the server has the selection before the key
    // arrives on the driver's connection.
    Watch watch(s.DisplayName());
    const Window root = DefaultRootWindow(watch.d);
    XSelectInput(watch.d, root, SubstructureNotifyMask);
    XSync(watch.d, False);
    Window card = 0;
    std::optional<double> shown;
    const auto t0 = Clock::now();
    TapKey(x, XK_Return);
    while (!shown) {
        watch.Pump(
            [&](Window w, Clock::time_point) {
                if (!card && x.Name(w) == "AboutForm") card = w;
            },
            [&](Drawable drawable, Clock::time_point now) {
                // Damage reported before the card is known by name is passed over. Pump empties
                // the damage object after each report, so later painting is reported again.
                if (card && drawable == card && !shown) shown = Ms(now - t0);
            });
        if (shown) break;
        CheckRunning(p, prog.label);
        if (Clock::now() - t0 > 10s)
            throw std::runtime_error(prog.label +
                                     (card ? ": no damage to its card" : ": no card named AboutForm") +
                                     " within 10 s of the request");
        watch.WaitReadable(1);
    }
    p.Stop();
    // The next launch looks for windows by the same names, so this one's should be gone first;
    // after 2 s the function returns all the same.
    x.WaitFor([&] { return !x.Geometry(fly) && (!card || !x.Geometry(card)); }, 2s);
    x.TakeErrors();
    return *shown;
}

void MeasureCardRounds(e2e::XSession& s, std::vector<CardCase>& cases, int rounds, std::mt19937& rng) {
    std::cerr << "card: 1 unmeasured and " << rounds << " measured rounds of " << cases.size()
              << " cases, each round shuffled\n";
    // Round -1 is the unmeasured one: with rounds at 5, six rounds run and each case gains five
    // values.
    for (int round = -1; round < rounds; ++round) {
        std::shuffle(cases.begin(), cases.end(), rng);
        for (const CardCase& c : cases) {
            const double ms = MeasureCardShowing(s, *c.prog, c.statusNotifier);
            if (round >= 0) c.into->values.push_back(ms);
        }
    }
}

}  // namespace bench
