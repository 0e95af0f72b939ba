// The menu bar: "NUVEK", "Edit" and "Window".
#include "native_menu/native_menu.hpp"

#include <optional>

namespace nuvek::native_menu {

namespace {

// Builds an enabled, clickable entry whose id is the string on_menu_event compares against;
// without an accelerator the entry's accelerator stays empty.
fw::MenuEntry item(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt) {
    fw::MenuEntry entry;
    entry.kind = fw::MenuEntry::Kind::item;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.enabled = true;
    entry.accelerator = std::move(accelerator);
    return entry;
}

// Only kind and predefined are set; id, text and accelerator keep the values of a freshly made
// MenuEntry.
fw::MenuEntry predefined(fw::PredefinedItem kind) {
    fw::MenuEntry entry;
    entry.kind = fw::MenuEntry::Kind::predefined;
    entry.predefined = kind;
    return entry;
}

fw::MenuEntry separator() {
    fw::MenuEntry entry;
    entry.kind = fw::MenuEntry::Kind::separator;
    return entry;
}

} // namespace

// The three workspace entries are built once and placed apart: "workspaces" opens the first
// submenu, while "corp" and "group" end the "Window" submenu after a separator.
fw::Result<fw::Menu> build_menu(const fw::App&) {
    using P = fw::PredefinedItem;
    fw::MenuEntry corp = item("corp", "ZEM Corporation", "Ctrl+Alt+1");
    fw::MenuEntry group = item("group", "ZEM Group", "Ctrl+Alt+2");
    fw::MenuEntry workspaces = item("workspaces", "Workspaces", "Ctrl+Alt+0");

    fw::Menu menu;
    menu.submenus.push_back({"NUVEK",
                             {workspaces, item("updates", "Software Update\u2026"),
                              item("about", "About NUVEK"), separator(), item("quit-nuvek", "Quit NUVEK")}});
    // Edit holds only predefined items with no ids, so none of its entries matches a branch of
    // on_menu_event.
    menu.submenus.push_back({"Edit",
                             {predefined(P::undo), predefined(P::redo), separator(), predefined(P::cut),
                              predefined(P::copy), predefined(P::paste), predefined(P::select_all)}});
    menu.submenus.push_back({"Window",
                             {predefined(P::minimize), predefined(P::maximize), predefined(P::close_window),
                              separator(), corp, group}});
    return menu;
}

} // namespace nuvek::native_menu
