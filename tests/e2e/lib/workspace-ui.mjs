// Driving the host's windows as a user would: real X clicks and typing on page elements, the
// workspace windows' pages, the control page's host events and what the test browser was given.
import { waitFor } from "./util.mjs";
import { activate, clickInWindow, findWindows, windowGeometry, xdotool } from "./x11.mjs";

const escapeRegex = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The X window whose title is exactly title (waits for it to be mapped).
export async function xWindowByTitle(title, { timeoutMs = 20000 } = {}) {
    return waitFor(
        async () => {
            for (const id of await findWindows(`^${escapeRegex(title)}$`)) {
                if ((await xdotool("getwindowname", id)) === title) return id;
            }
            return null;
        },
        { timeoutMs, what: `an X window titled ${JSON.stringify(title)}` },
    );
}

// Brings the window forward and clicks the centre of the first element matching selector in the
// page of the host window label (the X window titled title). The page's viewport fills the
// window's client area below the menu bar, so its top is the client height less the viewport's.
export async function clickElement(control, label, title, selector) {
    const rect = await control.eval(
        label,
        `return (() => {
             const el = document.querySelector(${JSON.stringify(selector)});
             if (!el) return null;
             el.scrollIntoView({ block: "center", inline: "center" });
             const r = el.getBoundingClientRect();
             return { x: r.x + r.width / 2, y: r.y + r.height / 2, ratio: window.devicePixelRatio,
                      innerHeight: window.innerHeight };
         })()`,
    );
    if (!rect) throw new Error(`${label}: no element ${selector}`);
    const id = await xWindowByTitle(title);
    await activate(id);
    const top = (await windowGeometry(id)).height - Math.round(rect.innerHeight * rect.ratio);
    if (top < 0) throw new Error(`${label}: the page is taller than its window`);
    await clickInWindow(id, Math.round(rect.x * rect.ratio), top + Math.round(rect.y * rect.ratio));
}

// Waits until the window's page is at path and fully loaded.
export function waitForPage(control, label, path, { timeoutMs = 60000 } = {}) {
    return control.waitForEval(
        label,
        `return location.pathname === ${JSON.stringify(path)} && document.readyState === 'complete' ? true : null;`,
        { timeoutMs, what: `${label} on ${path}` },
    );
}

// Navigates the window's page by script, after the eval has answered (the page that runs the
// script is gone once the navigation commits).
export function navigateByScript(control, label, url) {
    return control.eval(label, `setTimeout(() => location.assign(${JSON.stringify(url)}), 0); return true;`);
}

// Marks the current document of a window; documentMark tells whether that same document (not a
// reload, not another page) is still shown.
export async function markDocument(control, label) {
    const mark = `mark-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    await control.eval(label, `window.__e2eDocumentMark = ${JSON.stringify(mark)}; return true;`);
    return mark;
}

export function documentMark(control, label) {
    return control.eval(label, "window.__e2eDocumentMark ?? null");
}

// Records every host event of the given names that the control page receives, from now on.
export function recordControlEvents(control, names) {
    return control.eval(
        "controls",
        `window.__e2eEvents = window.__e2eEvents ?? [];
         for (const name of ${JSON.stringify(names)}) {
             await window.__NUVEK__.event.listen(name, (e) => window.__e2eEvents.push({ event: e.event, payload: e.payload }));
         }
         return true;`,
    );
}

export function controlEvents(control) {
    return control.eval("controls", "window.__e2eEvents ?? []");
}

// The highest sequence number of the test browser's launches so far (for "since" filters).
export async function lastBrowserSeq(service) {
    return (await service.browserLaunches()).reduce((max, b) => Math.max(max, b.seq), 0);
}

// The URLs the test browser was launched with after seq, in launch order.
export async function browserUrlsSince(service, seq) {
    return (await service.browserLaunches({ since: seq })).map((b) => b.url);
}
