// The control page's list of open workspaces: the built-in and another organisation's windows with
// their titles, sorted by slug, their states following their pages, and a closed window leaving it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, serviceOrigin, waitFor } from "../lib/util.mjs";
import { imageStats, screenshot } from "../lib/x11.mjs";
import { clickElement, navigateByScript, waitForPage, xWindowByTitle } from "../lib/workspace-ui.mjs";

skipWithoutHost();

const service = new ServiceControl();
// Opened in this order; listed by slug.
const WORKSPACES = [
    { slug: "zem-corp", login: "/org/zem-corp/auth/login", app: null, title: "ZEM Corporation — NUVEK" },
    { slug: "acme", login: "/org/acme/auth/login", app: "/org/acme/app", title: "acme — NUVEK" },
    { slug: "zem", login: "/auth/login", app: "/app", title: "ZEM Group — NUVEK" },
];

const listWorkspaces = (control) =>
    control.eval("controls", "return await window.__NUVEK__.invoke('get_workspaces');");

// The entries of the control page's "Open Workspaces" panel as the user reads them.
const panel = (control) =>
    control.eval(
        "controls",
        `[...document.querySelectorAll('#workspace-windows .workspace-window')].map((b) =>
             [b.querySelector('strong').textContent, b.querySelector('span').textContent])`,
    );

async function waitForPanel(control, expected) {
    return waitFor(
        async () => {
            const shown = await panel(control);
            return JSON.stringify(shown) === JSON.stringify(expected) ? shown : null;
        },
        { timeoutMs: 20000, what: `the Open Workspaces panel showing ${JSON.stringify(expected)}` },
    );
}

test("open workspaces listed with titles and states", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-list" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
            what: "the bridge glue",
        });
        assert.deepEqual(await listWorkspaces(control), []);
        assert.equal(
            await control.eval("controls", "document.getElementById('workspace-windows').textContent.trim()"),
            "No workspaces are open.",
        );

        for (const ws of WORKSPACES) {
            const opened = await control.eval(
                "controls",
                `return await window.__NUVEK__.invoke('open_workspace', { slug: ${JSON.stringify(ws.slug)} }).then((v) => v, (e) => 'error: ' + e);`,
            );
            assert.equal(opened, null, `open ${ws.slug}`);
            const label = `workspace-${ws.slug}`;
            await control.waitForWindow(label, (w) => w.url === serviceOrigin() + ws.login, { timeoutMs: 60000 });
            await waitForPage(control, label, ws.login);
            await xWindowByTitle(ws.title);
        }
        assert.deepEqual(await listWorkspaces(control), [
            { slug: "acme", title: "acme", state: "sign-in" },
            { slug: "zem", title: "ZEM Group", state: "sign-in" },
            { slug: "zem-corp", title: "ZEM Corporation", state: "sign-in" },
        ]);
        await waitForPanel(control, [
            ["acme", "Sign-in window"],
            ["ZEM Group", "Sign-in window"],
            ["ZEM Corporation", "Sign-in window"],
        ]);

        // A window on its organisation's application page is a desktop; other allowed pages are not.
        for (const ws of WORKSPACES.filter((w) => w.app)) {
            await navigateByScript(control, `workspace-${ws.slug}`, ws.app);
            await waitForPage(control, `workspace-${ws.slug}`, ws.app);
        }
        await navigateByScript(control, "workspace-zem-corp", "/org/zem-corp/");
        await waitForPage(control, "workspace-zem-corp", "/org/zem-corp/");
        assert.deepEqual(await listWorkspaces(control), [
            { slug: "acme", title: "acme", state: "desktop" },
            { slug: "zem", title: "ZEM Group", state: "desktop" },
            { slug: "zem-corp", title: "ZEM Corporation", state: "sign-in" },
        ]);
        // The control page lists afresh when it gains the focus, as the user brings it forward.
        await clickElement(control, "controls", "NUVEK", "#workspace-tab");
        await waitForPanel(control, [
            ["acme", "Desktop open"],
            ["ZEM Group", "Desktop open"],
            ["ZEM Corporation", "Sign-in window"],
        ]);
        const shot = await screenshot(artifact("workspace-list.png"));
        assert.ok((await imageStats(shot)).deviation > 0.01, "the screenshot shows the windows");

        // Only the control window may ask for the list.
        const fromPage = await control.eval(
            "workspace-acme",
            "return await window.__NUVEK__.invoke('get_workspaces').then(() => 'answered', (e) => String(e));",
        );
        assert.notEqual(fromPage, "answered");

        // A closed window leaves the list (its page is not on the application page: it closes at once).
        await control.closeWindow("workspace-zem-corp");
        await waitFor(async () => !(await control.window("workspace-zem-corp")), {
            what: "the zem-corp window gone",
        });
        assert.deepEqual(await listWorkspaces(control), [
            { slug: "acme", title: "acme", state: "desktop" },
            { slug: "zem", title: "ZEM Group", state: "desktop" },
        ]);
        await waitForPanel(control, [
            ["acme", "Desktop open"],
            ["ZEM Group", "Desktop open"],
        ]);
        assert.equal(host.proc.exitCode, null, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
