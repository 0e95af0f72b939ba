// The application menu bar: items become actions "menu.menu-<id>" that report their id; the
// predefined edit items act on the active window's web view, the window items on that window. The
// actions are in the backend's menu group, which each window carries and nothing exports: a menu
// click and an accelerator reach them, another process on the session bus does not.
#include "gtk.backend.hpp"

#include <vector>

namespace fw::gtk {

namespace {

// One per custom item, owned by the signal connection and deleted by its destroy notifier once the
// handler is disconnected.
struct MenuAction {
    GtkBackend* backend;
    std::string id;
};

// Only the item's id reaches the events: the item's text and enabled state play no part here.
void on_item(GSimpleAction*, GVariant*, gpointer data) {
    auto* action = static_cast<MenuAction*>(data);
    action->backend->events().on_menu(action->id);
}

struct PredefinedAction {
    GtkBackend* backend;
    PredefinedItem kind;
};

// Acts on the backend's active window and does nothing when that is none of its windows. Window
// items act and return; edit items only choose a command here and run it after the switch.
void on_predefined(GSimpleAction*, GVariant*, gpointer data) {
    auto* action = static_cast<PredefinedAction*>(data);
    NativeWindow* native = action->backend->active_window();
    if (native == nullptr) {
        return;
    }
    const char* command = nullptr;
    switch (action->kind) {
    case PredefinedItem::undo:
        command = WEBKIT_EDITING_COMMAND_UNDO;
        break;
    case PredefinedItem::redo:
        command = WEBKIT_EDITING_COMMAND_REDO;
        break;
    case PredefinedItem::cut:
        command = WEBKIT_EDITING_COMMAND_CUT;
        break;
    case PredefinedItem::copy:
        command = WEBKIT_EDITING_COMMAND_COPY;
        break;
    case PredefinedItem::paste:
        command = WEBKIT_EDITING_COMMAND_PASTE;
        break;
    case PredefinedItem::select_all:
        command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
        break;
    case PredefinedItem::minimize:
        gtk_window_minimize(native->window);
        return;
    case PredefinedItem::maximize:
        if (gtk_window_is_maximized(native->window)) {
            gtk_window_unmaximize(native->window);
        } else {
            gtk_window_maximize(native->window);
        }
        return;
    case PredefinedItem::close_window:
        gtk_window_close(native->window);
        return;
    }
    // A window without a web view takes no editing command.
    if (native->view != nullptr && command != nullptr) {
        webkit_web_view_execute_editing_command(native->view, command);
    }
}

// The toolkit's usual shortcut of a predefined item. The web view performs cut, copy, paste and
// select-all itself when the page does not take the key, so those are only shown beside the item:
// bound as application accelerators they would be taken before the page sees them. Undo and redo
// are not among the web view's own keys, and the window keys mean nothing to a page: those are
// bound (the page then gets undo and redo as editing input, not as key presses).
struct PredefinedInfo {
    const char* action;
    const char* label;
    const char* accel;
    bool bound;
};

// Maps a predefined item to its action name, label and shortcut; bound says whether install_menu
// registers the shortcut with the application or only shows it beside the item.
PredefinedInfo predefined_info(PredefinedItem kind) {
    switch (kind) {
    case PredefinedItem::undo:
        return {"edit-undo", "Undo", "<Control>z", true};
    case PredefinedItem::redo:
        return {"edit-redo", "Redo", "<Shift><Control>z", true};
    case PredefinedItem::cut:
        return {"edit-cut", "Cut", "<Control>x", false};
    case PredefinedItem::copy:
        return {"edit-copy", "Copy", "<Control>c", false};
    case PredefinedItem::paste:
        return {"edit-paste", "Paste", "<Control>v", false};
    case PredefinedItem::select_all:
        return {"edit-select-all", "Select All", "<Control>a", false};
    case PredefinedItem::minimize:
        // Minimize and maximize have no shortcut at all.
        return {"window-minimize", "Minimize", nullptr, false};
    case PredefinedItem::maximize:
        return {"window-maximize", "Maximize", nullptr, false};
    case PredefinedItem::close_window:
        return {"window-close", "Close Window", "<Control>w", true};
    }
    // Reached only for a value outside the listed kinds.
    return {"unknown", "", nullptr, false};
}

} // namespace

// "Ctrl+Alt+0" in GTK's syntax ("<Control><Alt>0"); none when it does not parse.
std::optional<std::string> gtk_accelerator(const std::string& text) {
    // Splits the text on '+'. "Ctrl+Alt+0" gives the parts Ctrl, Alt and 0 and so
    // "<Control><Alt>0"; "Ctrl++" gives Ctrl, then the final '+' becomes the key "plus", so
    // "<Control>plus".
    std::string out;
    std::size_t at = 0;
    std::vector<std::string> parts;
    // The <= keeps one more pass after a trailing '+', so "Ctrl+" ends with an empty key part that
    // gtk_accelerator_parse then rejects.
    while (at <= text.size()) {
        std::size_t plus = text.find('+', at);
        if (plus == at && plus + 1 == text.size()) { // a "+" key at the end
            parts.push_back("plus");
            break;
        }
        parts.push_back(text.substr(at, plus == std::string::npos ? std::string::npos : plus - at));
        if (plus == std::string::npos) {
            break;
        }
        at = plus + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    // Every part but the last must be a known modifier name, matched case by case; anything else,
    // such as "ctrl" in lower case, makes the whole text invalid.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& m = parts[i];
        if (m == "Ctrl" || m == "Control" || m == "CmdOrCtrl" || m == "CommandOrControl") {
            out += "<Control>";
        } else if (m == "Alt" || m == "Option") {
            out += "<Alt>";
        } else if (m == "Shift") {
            out += "<Shift>";
        } else if (m == "Super" || m == "Meta" || m == "Cmd" || m == "Command") {
            out += "<Super>";
        } else {
            return std::nullopt;
        }
    }
    out += parts.back();
    guint key = 0;
    GdkModifierType mods{};
    // A parse that yields no key counts as a failure, so a text of modifiers alone gives nothing.
    if (!gtk_accelerator_parse(out.c_str(), &key, &mods) || key == 0) {
        return std::nullopt;
    }
    return out;
}

// Builds one bar from the whole menu and installs it on the application and on every window that
// has a bar. Separators close the current section and open a new one; an empty section is never
// appended, so leading or doubled separators add nothing.
Status install_menu(GtkBackend& backend, const Menu& menu) {
    GtkApplication* app = backend.application();
    GActionMap* actions = G_ACTION_MAP(backend.menu_actions());
    const std::string prefix = std::string(menu_action_prefix) + ".";
    g_object_ptr<GMenu> bar(g_menu_new());
    for (const Submenu& sub : menu.submenus) {
        g_object_ptr<GMenu> section(g_menu_new());
        g_object_ptr<GMenu> submenu(g_menu_new());
        for (const MenuEntry& entry : sub.entries) {
            if (entry.kind == MenuEntry::Kind::separator) {
                if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
                    g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
                }
                section.reset(g_menu_new());
                continue;
            }
            std::string action_name;
            std::string label;
            const char* shown_accel = nullptr;
            if (entry.kind == MenuEntry::Kind::predefined) {
                PredefinedInfo info = predefined_info(entry.predefined);
                action_name = info.action;
                label = info.label;
                // A shortcut that is not bound goes into the item's "accel" attribute instead, so
                // it is shown without being taken from the page.
                if (info.accel != nullptr && info.bound) {
                    const char* accels[] = {info.accel, nullptr};
                    gtk_application_set_accels_for_action(app, (prefix + action_name).c_str(), accels);
                } else {
                    shown_accel = info.accel;
                }
                // One action per predefined kind, added on first use and kept across later
                // installs; the same kind in two submenus shares it.
                if (g_action_map_lookup_action(actions, action_name.c_str()) == nullptr) {
                    g_object_ptr<GSimpleAction> action(g_simple_action_new(action_name.c_str(), nullptr));
                    g_signal_connect_data(
                        action.get(), "activate", G_CALLBACK(on_predefined),
                        new PredefinedAction{&backend, entry.predefined},
                        [](gpointer p, GClosure*) { delete static_cast<PredefinedAction*>(p); },
                        GConnectFlags(0));
                    g_action_map_add_action(actions, G_ACTION(action.get()));
                }
            } else {
                // Custom actions are built anew on each install, so a changed enabled flag or id
                // takes effect; two entries with the same id leave the later one's action in the
                // group.
                action_name = "menu-" + entry.id;
                label = entry.text;
                g_object_ptr<GSimpleAction> action(g_simple_action_new(action_name.c_str(), nullptr));
                g_simple_action_set_enabled(action.get(), entry.enabled);
                g_signal_connect_data(
                    action.get(), "activate", G_CALLBACK(on_item), new MenuAction{&backend, entry.id},
                    [](gpointer p, GClosure*) { delete static_cast<MenuAction*>(p); }, GConnectFlags(0));
                // Any earlier action of this name is removed first, which disconnects its handler
                // and frees its MenuAction.
                g_action_map_remove_action(actions, action_name.c_str());
                g_action_map_add_action(actions, G_ACTION(action.get()));
                // An accelerator that does not parse is dropped silently: the item is still added,
                // with no shortcut.
                if (entry.accelerator) {
                    if (auto accel = gtk_accelerator(*entry.accelerator)) {
                        const char* accels[] = {accel->c_str(), nullptr};
                        gtk_application_set_accels_for_action(app, (prefix + action_name).c_str(), accels);
                    }
                }
            }
            // The item names its action as "menu.<name>", which resolves against the menu group
            // each window carries.
            g_object_ptr<GMenuItem> item(g_menu_item_new(label.c_str(), (prefix + action_name).c_str()));
            if (shown_accel != nullptr) {
                g_menu_item_set_attribute(item.get(), "accel", "s", shown_accel);
            }
            g_menu_append_item(section.get(), item.get());
        }
        // The section open after the last entry is appended here, since only separators append
        // inside the loop.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
        }
        g_menu_append_submenu(bar.get(), sub.text.c_str(), G_MENU_MODEL(submenu.get()));
    }
    gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
    // Windows that exist already get the new model on their own bar; a window without a bar is
    // left alone.
    for (const std::string& label : backend.labels()) {
        if (NativeWindow* native = backend.find(label); native != nullptr && native->menubar != nullptr) {
            gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(native->menubar),
                                                G_MENU_MODEL(bar.get()));
            // The bar is shown once it has a model.
            gtk_widget_set_visible(native->menubar, TRUE);
        }
    }
    return Status::success();
}

} // namespace fw::gtk
