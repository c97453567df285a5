#pragma once
// Popup menus.

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/Classes.h"

class TMenuItem : public TComponent {
public:
    using TComponent::TComponent;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    const std::string& Caption() const { return FCaption; }  // code page 1250; "-" is a separator
    void SetCaption(const std::string& v) { FCaption = v; }
    bool IsLine() const { return FCaption == "-"; }
    virtual void Click();

    TNotifyEvent OnClick;

private:
    std::string FCaption;
};

class TPopupMenu : public TComponent {
public:
    using TComponent::TComponent;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    const std::vector<TMenuItem*>& Items() const { return FItems; }
    void Add(TMenuItem* item);
    void ReadChild(TComponent* child) override;
    void Notification(TComponent* component, bool removing) override;

    // Shows the menu with its top-left corner at the screen point, tracking the right button,
    // and runs the chosen item's OnClick: the system's menu where it has one, else the ui's.
    // One menu at a time: while one is open (this or another), a request is dropped.
    void Popup(int X, int Y);
    // The entries as the window system is told them (UTF-8 captions, '&' kept).
    std::vector<platform::MenuEntry> Entries() const;
    // Runs the item's OnClick as a choice of it in the menu does; other indexes do nothing.
    void ChooseItem(int index);

private:
    std::vector<TMenuItem*> FItems;
};
