// "Quit NUVEK": with no workspace window the host ends with 0 at once; a workspace page on its
// application page is asked first, and while it refuses the host keeps running and the control
// window comes forward with "nuvek:close-blocked"; once it allows, the host ends with 0.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { waitForControlEvents, waitForControlPage } from "../lib/control-page.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import {
    controlEvents,
    navigateByScript,
    recordControlEvents,
    waitForPage,
    xWindowByTitle,
} from "../lib/workspace-ui.mjs";
import { activate, activeWindow, clickInWindow, key, screenshot, windowGeometry } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const BLOCKED = "nuvek:close-blocked";

test("Quit NUVEK with no workspace window ends the host", { timeout: scaled(60000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-quit-alone" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
        // Through the window's menu bar, as a user would: a click on "NUVEK" opens its menu, whose
        // last item is "Quit NUVEK".
        const id = await xWindowByTitle("NUVEK");
        await activate(id);
        const geometry = await windowGeometry(id);
        const barHeight = geometry.height - (await control.eval("controls", "return innerHeight;"));
        assert.ok(barHeight > 10, `a menu bar above the page (${barHeight} px)`);
        await clickInWindow(id, 20, Math.round(barHeight / 2));
        await screenshot(artifact("quit-menu-open.png"));
        await key("Up");
        await key("Return");
        assert.deepEqual(await waitForExit(host, 20000), { code: 0, signal: null }, hostOutput(host));
        assert.equal((await service.reports({ kind: "prepare-quit" })).length, 0);
    } finally {
        control?.close();
        await killHost(host);
    }
});

test("a refusing workspace page keeps the host, an allowing one lets it quit", { timeout: scaled(180000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-quit-asked" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
        await recordControlEvents(control, [BLOCKED]);
        const opened = await control.eval(
            "controls",
            "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' }).then(() => 'opened', (e) => 'error: ' + e);",
        );
        assert.equal(opened, "opened");
        await waitForPage(control, "workspace-acme", "/org/acme/auth/login");
        // Only the application page is asked.
        await navigateByScript(control, "workspace-acme", "/org/acme/app");
        await waitForPage(control, "workspace-acme", "/org/acme/app");
        await service.waitForReport({ kind: "load", slug: "acme", page: "app" });
        await service.setQuitPolicy({ slug: "acme", allowed: false });

        // The workspace is in front when the user quits.
        await activate(await xWindowByTitle("acme \u2014 NUVEK"));
        await control.waitForWindow("workspace-acme", (w) => w.focused);
        await control.menu("quit-nuvek");
        const refused = await service.waitForReport({ kind: "prepare-quit-replied", slug: "acme" });
        assert.equal(refused.allowed, false);
        await waitForControlEvents(control, BLOCKED, 1);
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        await waitFor(async () => (await activeWindow()).name === "NUVEK", { what: "X focus on NUVEK" });
        const line = await control.waitForEval(
            "controls",
            "const m = document.getElementById('message').textContent; return m ? { text: m, error: document.body.classList.contains('error') } : null;",
        );
        assert.deepEqual(line, {
            text: "The workspace is still open. Save or discard its changes before closing.",
            error: false,
        });
        await screenshot(artifact("quit-menu-blocked.png"));
        assert.equal(host.proc.exitCode, null, "the host keeps running");
        const still = await control.window("workspace-acme");
        assert.equal(still?.url, "https://nuvek.zem.space/org/acme/app", "the workspace stays open");
        assert.deepEqual(await controlEvents(control), [{ event: BLOCKED, payload: null }]);

        // The page allows now: a new request, asked again, and the host ends.
        await service.setQuitPolicy({ slug: "acme", allowed: true });
        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, 30000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
        const asked = await service.reports({ kind: "prepare-quit", slug: "acme" });
        assert.equal(asked.length, 2);
        assert.notEqual(asked[0].id, asked[1].id, "each quit is a request of its own");
        const allowed = await service.reports({ kind: "prepare-quit-replied", slug: "acme" });
        assert.deepEqual(
            allowed.map((r) => [r.id, r.allowed]),
            [
                [asked[0].id, false],
                [asked[1].id, true],
            ],
        );
    } finally {
        control?.close();
        await killHost(host);
    }
});
