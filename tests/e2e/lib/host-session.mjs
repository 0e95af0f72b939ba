// A running host as cases drive it: started with its control channel, its workspace windows
// taken to their pages, the control page's host events recorded, and quit from its menu.
import assert from "node:assert/strict";
import { HostControl } from "./control.mjs";
import { hostOutput, killHost, startHost, waitForExit } from "./host.mjs";
import { waitFor } from "./util.mjs";

// Starts nuvek and waits until the control page has its bridge glue; returns { host, control }.
export async function startControlledHost(name, options = {}) {
    const host = startHost({ name, ...options });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
            what: "the bridge glue",
        });
    } catch (error) {
        control?.close();
        await killHost(host);
        throw error;
    }
    return { host, control };
}

// Quits through the native menu and checks that the host ended with code 0.
export async function quitFromMenu({ host, control }) {
    await control.menu("quit-nuvek");
    const exit = await waitForExit(host, 60000);
    assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
}

// For a case's finally: the channel closed and a host that is still running killed.
export async function endHost({ host, control }) {
    control?.close();
    await killHost(host);
}

const appPath = (slug) => (slug === "zem" ? "/app" : `/org/${slug}/app`);

// Opens the workspace from the control page and waits until its window shows the sign-in page.
export async function openWorkspace(control, slug) {
    const opened = await control.eval(
        "controls",
        `return await window.__NUVEK__.invoke('open_workspace', { slug: ${JSON.stringify(slug)} })
             .then((v) => v, (e) => 'error: ' + e);`,
    );
    if (opened !== null) throw new Error(`open_workspace ${slug}: ${JSON.stringify(opened)}`);
    const label = `workspace-${slug}`;
    await control.waitForWindow(label, () => true, { timeoutMs: 60000 });
    await control.waitForEval(
        label,
        `return document.readyState === 'complete' && /\\/auth\\/login$/.test(location.pathname)
             ? true : null;`,
        { timeoutMs: 60000, what: `the sign-in page of ${slug}` },
    );
    return label;
}

// The highest sequence number of the service's page reports so far (for "since" filters).
export async function lastReportSeq(service) {
    return (await service.reports()).reduce((max, r) => Math.max(max, r.seq), 0);
}

// Takes the workspace window to its application page and waits until the page's own script has
// reported its load to the service (its prepare-quit listener is in place from then on).
export async function goToAppPage(control, service, slug) {
    const label = `workspace-${slug}`;
    const path = appPath(slug);
    const since = await lastReportSeq(service);
    // Navigating after the answer, so that the page that runs the script is still there to give it.
    await control.eval(label, `setTimeout(() => location.assign(${JSON.stringify(path)}), 0); return true;`);
    await control.waitForEval(
        label,
        `return location.pathname === ${JSON.stringify(path)} && document.readyState === 'complete'
             ? true : null;`,
        { timeoutMs: 60000, what: `the application page of ${slug}` },
    );
    return service.waitForReport(
        { kind: "load", slug, since },
        { pred: (r) => r.page === "app", timeoutMs: 30000 },
    );
}

// Opens the workspace and takes it to its application page.
export async function openWorkspaceAtApp(control, service, slug) {
    const label = await openWorkspace(control, slug);
    const load = await goToAppPage(control, service, slug);
    return { label, load };
}

// From now on the control page keeps every payload of the host event, in arrival order. The
// page keeps them as JSON texts: the control channel's own JSON does not keep member order.
export async function recordControlEvent(control, event) {
    const name = JSON.stringify(event);
    await control.eval(
        "controls",
        `window.__e2eEvents = window.__e2eEvents || {};
         if (!window.__e2eEvents[${name}]) {
             window.__e2eEvents[${name}] = [];
             const kept = window.__e2eEvents[${name}];
             await window.__NUVEK__.event.listen(${name}, (e) => kept.push(JSON.stringify(e.payload)));
         }
         return true;`,
    );
}

// The payloads recorded so far (null when the event is not being recorded).
export async function controlEvents(control, event) {
    const texts = await control.eval(
        "controls",
        `return (window.__e2eEvents || {})[${JSON.stringify(event)}] ?? null;`,
    );
    return texts === null ? null : texts.map((text) => JSON.parse(text));
}

// Waits until a recorded payload of the event satisfies pred; returns that payload.
export async function waitForControlEvent(control, event, pred = () => true, { timeoutMs = 20000 } = {}) {
    return waitFor(async () => ((await controlEvents(control, event)) ?? []).find(pred), {
        timeoutMs,
        what: `the control page's event ${event}`,
    });
}

// Invokes a host command from a window's page; resolves { ok, value } or { ok: false, error }.
export function invokeIn(control, label, command, args = {}) {
    return control.eval(
        label,
        `return await window.__NUVEK__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
             .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));`,
    );
}
