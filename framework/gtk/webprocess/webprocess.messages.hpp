// The messages between a web view and its web process extension (both directions carry one
// address as a GVariant string), and where the extension's module is found.
#pragma once

#include <glib.h>

#include <cstddef>

namespace fw::gtk::webprocess {

// Page -> UI: the extension runs in the page's web process (empty address).
inline constexpr const char* ready_message = "fw:ready";
// UI -> page: a navigation to this address was refused for the top document but may be a
// sub-frame's; cancel the top document's request for it.
inline constexpr const char* guard_message = "fw:guard";
// Page -> UI: the top document's request for a guarded address was cancelled.
inline constexpr const char* refused_message = "fw:refused";
// Page -> UI: the top document is redirected to this address (its decision follows).
inline constexpr const char* top_level_message = "fw:top-level";
// Page -> UI: a link to this address was clicked in the top frame.
inline constexpr const char* top_link_message = "fw:top-link";
// Page -> UI: a form is being submitted into the top frame with this action.
inline constexpr const char* top_form_message = "fw:top-form";

// UI -> extension, as it starts: true when the web process is to be made non-dumpable.
inline const GVariantType* const private_memory_type = G_VARIANT_TYPE_BOOLEAN;

inline constexpr std::size_t max_guards = 64;
// What a refused top-level request is turned into: a scheme that nothing serves.
inline constexpr const char* refused_uri = "fw-refused:";

// The module's folder relative to the executable: next to it in a build tree, under the library
// folder once installed (FW_GTK_WEBPROCESS_INSTALL_DIR). Its file name is FW_GTK_WEBPROCESS_MODULE;
// the application's build names both.
inline constexpr const char* build_folder = "webprocess";

} // namespace fw::gtk::webprocess
