#pragma once
// A notification icon's menu exported over com.canonical.dbusmenu (version 3), for the hosts that
// draw an item's menu themselves rather than asking the item to open one: they read its tree with
// GetLayout, show it, and send an Event "clicked" for the entry the user chose.
//
// The tree is flat: the root (id 0) holds one item per entry of the program's menu, entry i as
// id i + 1, so that a host's id maps back to the entry's index with no table.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace platform::linuxdesktop {

class DBusMenu {
public:
    // Exports the menu on bus at path. onClicked gets the index of an entry a host clicked (an
    // enabled, visible entry that is no separator); it runs from inside the bus's processing.
    DBusMenu(sd_bus* bus, std::string path, std::function<void(int index)> onClicked);
    ~DBusMenu();
    DBusMenu(const DBusMenu&) = delete;
    DBusMenu& operator=(const DBusMenu&) = delete;

    // A menu that differs from the one shown gets a new layout revision, announced with
    // LayoutUpdated; the same menu again changes nothing.
    void SetEntries(const std::vector<MenuEntry>& entries);
    const std::string& Path() const { return path_; }
    std::uint32_t Revision() const { return revision_; }

    // A caption in the hosts' mnemonic notation: the program's '&' before a letter becomes '_',
    // "&&" a literal '&', and a literal '_' is doubled so that it stays one.
    static std::string MnemonicLabel(const std::string& caption);

private:
    friend struct MenuCalls;  // sd-bus's handlers

    bool Known(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) <= entries_.size(); }
    // The names of id's properties and their values, as a{sv}, limited to `wanted` unless empty.
    int AppendProperties(sd_bus_message* reply, std::int32_t id,
                         const std::vector<std::string>& wanted) const;
    // (ia{sv}av) for id with its children down to depth levels (-1: all).
    int AppendLayout(sd_bus_message* reply, std::int32_t id, int depth,
                     const std::vector<std::string>& wanted) const;
    // Handles one event; false for an id there is no item for.
    bool Handle(std::int32_t id, const char* eventId);

    sd_bus* bus_;
    std::string path_;
    std::function<void(int)> onClicked_;
    sd_bus_slot* slot_ = nullptr;
    std::vector<MenuEntry> entries_;
    std::uint32_t revision_ = 1;
};

}  // namespace platform::linuxdesktop
