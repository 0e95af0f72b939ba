#include "windows_health/controls_recovery.hpp"

#include "controls.hpp"

namespace nuvek {

void bring_controls_back(const fw::App& app) {
    (void)app.post_to_main([app] {
        ReloadBudget& reloads = controls_reloads(app);
        if (app.has_window(controls_label) && reloads.exhausted()) {
            // The user's request is the one reload outside the budget; a page that still cannot
            // run spends the new budget and is said to stay blank again.
            reloads.renew();
            (void)app.reload(controls_label);
        }
        focus_controls_window(app);
    });
}

} // namespace nuvek
