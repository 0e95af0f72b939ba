// Waiting on the control window's page (events recorded with workspace-ui.mjs's
// recordControlEvents).
import { waitFor } from "./util.mjs";
import { controlEvents } from "./workspace-ui.mjs";

// The page writes its version line after every event subscription of its own is in place.
export function waitForControlPage(control, { timeoutMs = 30000 } = {}) {
    return control.waitForEval(
        "controls",
        "return document.getElementById('sidebar-version')?.textContent === 'Version 4.18.0' ? true : null;",
        { timeoutMs, what: "the control page started" },
    );
}

// Waits until count recorded events of that name have arrived; returns them.
export function waitForControlEvents(control, name, count = 1, { timeoutMs = 20000 } = {}) {
    return waitFor(
        async () => {
            const events = (await controlEvents(control)).filter((e) => e.event === name);
            return events.length >= count ? events : null;
        },
        { timeoutMs, what: `${count} ${name} event(s) in the control page` },
    );
}
