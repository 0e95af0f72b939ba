// Waiting on the control window's page (events recorded with workspace-ui.mjs's
// recordControlEvents).
import assert from "node:assert/strict";
import { waitFor } from "./util.mjs";
import { controlEvents } from "./workspace-ui.mjs";
import { findWindows, windowGeometry } from "./x11.mjs";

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

// Screen position of the centre of an element of the control page: the web view fills the
// window's client area from the bottom, below whatever the toolkit draws above it.
export async function controlElementCentre(control, selector) {
    const where = await control.eval(
        "controls",
        `const el = document.querySelector(${JSON.stringify(selector)});
         el.scrollIntoView({ block: 'center' });
         const r = el.getBoundingClientRect();
         const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
         const hit = document.elementFromPoint(x, y);
         return { x, y, hit: hit === el || el.contains(hit), width: innerWidth, height: innerHeight };`,
    );
    assert.equal(where.hit, true, `${selector} is not covered`);
    const [id] = await findWindows("^NUVEK$");
    assert.ok(id, "the control window is mapped");
    const win = await windowGeometry(id);
    return { x: win.x + (win.width - where.width) + where.x, y: win.y + (win.height - where.height) + where.y };
}

// The page answers the bridge with its own texts in place: its document, style sheet, module
// script and logo were all served with their types.
export async function assertControlPageServed(control) {
    await waitForControlPage(control);
    const page = await control.eval(
        "controls",
        `const logo = document.querySelector('aside img');
         return { type: document.contentType, grid: getComputedStyle(document.querySelector('.system-window')).display,
                  logo: logo.complete && logo.naturalWidth > 0 };`,
    );
    assert.deepEqual(page, { type: "text/html", grid: "grid", logo: true });
    assert.deepEqual(await control.eval("controls", "return await window.__NUVEK__.invoke('get_installation');"), { platform: "linux", automaticUpdates: true });
}
