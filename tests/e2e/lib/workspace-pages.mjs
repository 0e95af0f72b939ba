// Workspace windows at their pages and the control page's host events, as cases drive them.
import { waitFor } from "./util.mjs";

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
        "return document.readyState === 'complete' && /\\/auth\\/login$/.test(location.pathname) ? true : null;",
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
    await control.eval(label, `setTimeout(() => location.assign(${JSON.stringify(path)}), 0); true`);
    await control.waitForEval(
        label,
        `return location.pathname === ${JSON.stringify(path)} && document.readyState === 'complete' ? true : null;`,
        { timeoutMs: 60000, what: `the application page of ${slug}` },
    );
    return service.waitForReport({ kind: "load", slug, since }, { pred: (r) => r.page === "app", timeoutMs: 30000 });
}

// Opens the workspace and takes it to its application page.
export async function openWorkspaceAtApp(control, service, slug) {
    const label = await openWorkspace(control, slug);
    const load = await goToAppPage(control, service, slug);
    return { label, load };
}

// From now on the control page keeps every payload of the host event, in arrival order.
export async function recordControlEvent(control, event) {
    const name = JSON.stringify(event);
    await control.eval(
        "controls",
        `window.__e2eEvents = window.__e2eEvents || {};
         if (!window.__e2eEvents[${name}]) {
             window.__e2eEvents[${name}] = [];
             await window.__NUVEK__.event.listen(${name}, (e) => window.__e2eEvents[${name}].push(e.payload));
         }
         return true;`,
    );
}

// The payloads recorded so far (null when the event is not being recorded).
export function controlEvents(control, event) {
    return control.eval("controls", `return (window.__e2eEvents || {})[${JSON.stringify(event)}] ?? null;`);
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
