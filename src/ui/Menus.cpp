/*
 * Menu items and the popup menu that holds them, both loadable from a form description. Objects
 * nested in a menu arrive through ReadChild, which takes menu items only. Popup turns the list
 * into entries for the window system, and the index that comes back picks the item whose Click
 * runs OnClick.
 */
#include "ui/Menus.h"

#include <algorithm>

#include "ui/WindowSystem.h"
#include "ui/Cp1250.h"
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

// Without this the list would keep a pointer to a removed item.
void TPopupMenu::Notification(TComponent* component, bool removing) {
    if (removing) FItems.erase(std::remove(FItems.begin(), FItems.end(), component), FItems.end());
}

void TPopupMenu::Popup(int X, int Y) {
    std::vector<platform::MenuEntry> entries;
    for (const TMenuItem* item : FItems) entries.push_back({Cp1250ToUtf8(item->Caption()), item->IsLine()});
    const int chosen = WindowSystem().TrackPopupMenu(entries, {X, Y}, 0);
    // Entries and items share positions, so the result indexes FItems directly; a separator or an
    // index out of range runs nothing.
    if (chosen >= 0 && chosen < static_cast<int>(FItems.size()) && !FItems[chosen]->IsLine())
        FItems[chosen]->Click();
}
