// The native menu's accelerators, pressed as keys on the X display: Ctrl+Alt+1 and Ctrl+Alt+2 open
// the built-in workspaces (a second press brings the open one forward), and Ctrl+Alt+0, pressed in
// a workspace window, brings the control window forward on its Workspaces section.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { waitForControlPage } from "../lib/control-page.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { waitForPage } from "../lib/workspace-ui.mjs";
import { activeWindow, imageStats, key, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();

const activeTitle = (title) =>
    waitFor(async () => (await activeWindow()).name === title, { timeoutMs: 20000, what: `X focus on ${title}` });

test("menu accelerators open workspaces and bring the control window forward", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-menu" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        // The version line is written after every event subscription of the page is in place.
        await waitForControlPage(control);
        await control.eval(
            "controls",
            `window.__e2eSections = [];
             await window.__NUVEK__.event.listen('nuvek:native-section', (e) => window.__e2eSections.push(e));
             return true;`,
        );
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        await activeTitle("NUVEK");

        // Ctrl+Alt+1: "ZEM Corporation" opens the workspace zem-corp on its sign-in page.
        await key("ctrl+alt+1");
        const corp = await control.waitForWindow(
            "workspace-zem-corp",
            (w) => w.url === "https://nuvek.zem.space/org/zem-corp/auth/login",
            { timeoutMs: 60000 },
        );
        assert.equal(corp.visible, true);
        await waitForPage(control, "workspace-zem-corp", "/org/zem-corp/auth/login");
        await activeTitle("ZEM Corporation \u2014 NUVEK");
        await service.waitForRequest({ method: "GET", path: "/org/zem-corp/auth/login" });
        await control.eval("workspace-zem-corp", "window.__e2eFirstDocument = true; return true;");

        // Leave the control page on another section, behind the focused workspace window.
        await control.eval("controls", "document.getElementById('about-tab').click(); return true;");
        await control.waitForEval("controls", "return document.getElementById('workspaces').hidden ? true : null;");
        assert.equal((await control.window("controls")).focused, false);

        // Ctrl+Alt+0 pressed in the workspace window: "Workspaces".
        await key("ctrl+alt+0");
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        await activeTitle("NUVEK");
        const sections = await control.waitForEval(
            "controls",
            "return window.__e2eSections.length > 0 ? window.__e2eSections : null;",
            { what: "nuvek:native-section in the control page" },
        );
        assert.deepEqual(sections, [{ event: "nuvek:native-section", payload: "workspaces" }]);
        const page = await control.waitForEval(
            "controls",
            `const list = document.getElementById('workspace-windows').innerText;
             if (!list.includes('ZEM Corporation')) return null;
             return { workspaces: !document.getElementById('workspaces').hidden,
                      about: !document.getElementById('about').hidden,
                      tab: document.getElementById('workspace-tab').getAttribute('aria-current'),
                      openList: !document.getElementById('open-workspaces').hidden,
                      list: list.replace(/\\s+/g, ' ').trim() };`,
            { what: "the Workspaces section with the open workspace listed" },
        );
        assert.deepEqual(page, {
            workspaces: true,
            about: false,
            tab: "page",
            openList: true,
            list: "ZEM Corporation Sign-in window",
        });
        const shot = await screenshot(artifact("native-menu-workspaces.png"));
        assert.ok((await imageStats(shot)).deviation > 0.01, "the screenshot shows the windows");

        // A second Ctrl+Alt+1 brings the open window forward: same window, same document.
        await key("ctrl+alt+1");
        await control.waitForWindow("workspace-zem-corp", (w) => w.focused);
        await activeTitle("ZEM Corporation \u2014 NUVEK");
        assert.equal(await control.eval("workspace-zem-corp", "return window.__e2eFirstDocument === true;"), true);
        const logins = await service.requests({ method: "GET", path: "/org/zem-corp/auth/login" });
        assert.equal(logins.length, 1, "the workspace page was not loaded again");

        // Ctrl+Alt+2: "ZEM Group" opens the workspace zem on its own sign-in page.
        await key("ctrl+alt+2");
        await control.waitForWindow("workspace-zem", (w) => w.url === "https://nuvek.zem.space/auth/login", {
            timeoutMs: 60000,
        });
        await waitForPage(control, "workspace-zem", "/auth/login");
        await activeTitle("ZEM Group \u2014 NUVEK");
        const labels = (await control.windows()).map((w) => w.label).sort();
        assert.deepEqual(labels, ["controls", "workspace-zem", "workspace-zem-corp"]);
        // Only "Workspaces" sends a section to the control page.
        assert.equal(await control.eval("controls", "return window.__e2eSections.length;"), 1);

        // Both pages are sign-in pages, which are not asked: the quit goes ahead.
        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, 30000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
