#include "windows_health/controls_recovery.hpp"

#include "controls.hpp"
#include "page_events.hpp"

namespace nuvek {

void bring_controls_back(const fw::App& app, std::optional<std::string> section) {
    (void)app.post_to_main([app, section = std::move(section)] {
        ReloadBudget& reloads = controls_reloads(app);
        const bool reloading = app.has_window(controls_label) && reloads.exhausted();
        if (reloading) {
            // The user's request is the one reload outside the budget; a page that still cannot
            // run spends the new budget and is said to stay blank again. What the user asked to see
            // waits for the reloaded page: sent now, it would reach the blank one only.
            reloads.renew();
            if (section) {
                (void)app.emit_to_next_document(controls_label, events::native_section, *section);
            }
            (void)app.reload(controls_label);
        }
        focus_controls_window(app);
        if (section && !reloading) {
            (void)emit_text_to_controls(app, events::native_section, *section);
        }
    });
}

} // namespace nuvek
