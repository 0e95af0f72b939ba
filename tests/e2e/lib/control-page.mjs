// Waiting on the control window's page (events recorded with workspace-ui.mjs's
// recordControlEvents).
import assert from "node:assert/strict";
import { hostOutput } from "./host.mjs";
import { endHost, startControlledHost } from "./host-session.mjs";
import { sleep, waitFor } from "./util.mjs";
import { webProcesses } from "./web-process.mjs";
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

// The host's lines saying that the control window stays blank, so far.
export const blankLines = (host) =>
    hostOutput(host)
        .split("\n")
        .filter((line) => line.includes("the control window stays blank"));

// Spends the control window's reloads: its web process ends each time the page has loaded in a new
// one, four times in a row, as one would that cannot keep running (one killed before it has told the
// engine its pid makes the engine itself abort the application). Resolves once the host has said
// once more that the window stays blank. Only the control window may be open; victims collects the
// pids killed.
export async function spendControlReloads(control, host, victims) {
    const said = blankLines(host).length;
    for (let round = 0; round < 4; round += 1) {
        const fresh = await waitFor(
            async () => {
                const pids = webProcesses().filter((pid) => !victims.has(pid));
                if (pids.length === 0) return null;
                const loaded = await control.eval("controls", "return document.readyState === 'complete';");
                return loaded && pids;
            },
            { timeoutMs: 60000, what: `the control page loaded in a new web process (round ${round + 1})` },
        );
        for (const pid of fresh) {
            victims.add(pid);
            process.kill(pid, "SIGKILL");
        }
    }
    await waitFor(() => blankLines(host).length > said, {
        timeoutMs: 30000,
        what: "the host giving up on reloading its control window",
    });
}

// Starts a host and leaves its control window blank, its reloads spent; returns the session and
// the set of web processes killed. A host that fails to get there is ended.
export async function startWithBlankControls(name) {
    const session = await startControlledHost(name);
    const victims = new Set();
    try {
        await waitForControlPage(session.control);
        await spendControlReloads(session.control, session.host, victims);
    } catch (error) {
        await endHost(session);
        throw error;
    }
    return { session, victims };
}

// Nothing loads the blank control window again on its own: no web process starts for it within ms.
export async function assertControlsStayBlank(victims, ms) {
    await sleep(ms);
    assert.deepEqual(
        webProcesses().filter((pid) => !victims.has(pid)),
        [],
        "no web process for the blank control window",
    );
}
