// The application-wide native menu, as plain data the backend turns into its toolkit's menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fw {

enum class PredefinedItem { undo, redo, cut, copy, paste, select_all, minimize, maximize, close_window };

struct MenuEntry {
    enum class Kind { item, predefined, separator } kind = Kind::item;
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator; // "Ctrl+Alt+0" style
    PredefinedItem predefined = PredefinedItem::undo;
};

struct Submenu {
    std::string text;
    std::vector<MenuEntry> entries;
};

struct Menu {
    std::vector<Submenu> submenus;
};

} // namespace fw
