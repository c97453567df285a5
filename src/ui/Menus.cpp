/*
 * Popup menus that a form description fills with items and the program opens at a point on the
 * screen. Popup takes the menu from the window system where it has one, else from TMenuWindow.
 * Both paths end in an index into FItems, which ChooseItem turns into a click. The application's
 * menu-open flag is shared by all popup menus and stays set while either kind is up.
 */
#include "ui/Menus.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/Cp1250.h"
#include "ui/MenuWindow.h"
#include "ui/WindowSystem.h"
#include "ui/Exceptions.h"
#include "ui/Properties.h"

const TClassInfo& TMenuItem::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TMenuItem>("TMenuItem", TComponent::StaticClassInfo());
        using namespace props;
        i.Properties["Caption"] = String(&TMenuItem::SetCaption);
        i.Properties["OnClick"] = Event(&TMenuItem::OnClick);
        return i;
    }();
    return info;
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

const TClassInfo& TPopupMenu::StaticClassInfo() {
    static const TClassInfo info = MakeClassInfo<TPopupMenu>("TPopupMenu", TComponent::StaticClassInfo());
    return info;
}

void TPopupMenu::Add(TMenuItem* item) { FItems.push_back(item); }

void TPopupMenu::ReadChild(TComponent* child) {
    auto* item = dynamic_cast<TMenuItem*>(child);
    if (!item) throw EReadError(child->ClassName() + " cannot be an item of a menu");
    Add(item);
}

void TPopupMenu::Notification(TComponent* component, bool removing) {
    // Compares addresses only, so a component that is no item changes nothing, and an item added
    // twice goes entirely.
    if (removing) FItems.erase(std::remove(FItems.begin(), FItems.end(), component), FItems.end());
}

std::vector<platform::MenuEntry> TPopupMenu::Entries() const {
    std::vector<platform::MenuEntry> entries;
    // Separators keep their place in the list, so an index in the shown menu is the same index in
    // FItems.
    for (const TMenuItem* item : FItems) {
        platform::MenuEntry e;
        e.separator = item->IsLine();
        if (!e.separator) e.caption = Cp1250ToUtf8(item->Caption());
        entries.push_back(e);
    }
    return entries;
}

void TPopupMenu::ChooseItem(int index) {
    // A dismissed menu arrives as -1 and stops here.
    if (index >= 0 && index < static_cast<int>(FItems.size()) && !FItems[index]->IsLine())
        FItems[index]->Click();
}

void TPopupMenu::Popup(int X, int Y) {
    if (Application->MenuOpen()) return;
    // A menu is something to reach the program by: waiting icons go now.
    Application->ReleaseIcons();
    // Set before the menu opens, because events handled while it is up may call Popup again.
    Application->SetMenuOpen(true);
    int chosen = -1;
    try {
        if (WindowSystem().GetCapabilities().nativeMenus) {
            const auto entries = Entries();
            // The system fits its menu to the screen from a point on it; a point far off it (a
            // host's request may name any) would have it do arithmetic near the int limits.
            const platform::Point at =
                TMenuWindow::PlaceOnScreen({X, Y}, {1, 1}, WindowSystem().PrimaryScreenSize());
            chosen =
                Application->WithSystemModal([&] { return WindowSystem().TrackPopupMenu(entries, at, 0); });
        } else {
            std::vector<TMenuWindow::TEntry> entries;
            for (const TMenuItem* item : FItems) entries.push_back({item->Caption(), item->IsLine()});
            TMenuWindow menu(nullptr, std::move(entries));
            chosen = menu.Track({X, Y});
        }
    } catch (...) {
        // Otherwise one failure would leave the flag set and later requests would be dropped.
        Application->SetMenuOpen(false);
        throw;
    }
    // Cleared before the click, so that the item's handler can open a menu itself.
    Application->SetMenuOpen(false);
    ChooseItem(chosen);
}
