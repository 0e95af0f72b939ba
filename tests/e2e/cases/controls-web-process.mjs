// The control window's own web process is killed: the control page is loaded again in a new
// process, answers the bridge and its sections switch as before. Left blank once its reloads are
// spent, the window loads its page again when the user asks for it: a second launch, a menu item,
// which then shows the section the item names.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
    assertControlPageServed,
    assertControlsStayBlank,
    blankLines,
    spendControlReloads,
    startWithBlankControls,
    waitForControlPage,
} from "../lib/control-page.mjs";
import { hostOutput, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, waitFor } from "../lib/util.mjs";
import { isRunning, webProcesses } from "../lib/web-process.mjs";

skipWithoutHost();

const service = new ServiceControl();

const shownSection = (control) =>
    control.eval(
        "controls",
        `return ['workspaces', 'about', 'updates'].filter((id) => !document.getElementById(id).hidden);`,
    );

test("a killed control-window web process is replaced and the page works again", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-controls-web-process");
    const { control } = run;
    try {
        await control.eval("controls", "window.__e2eFirstDocument = true; return true;");
        // Only the control window is open: every web process is its own.
        const victims = webProcesses();
        assert.ok(victims.length >= 1, "the control window has its web process");
        for (const pid of victims) process.kill(pid, "SIGKILL");
        await waitFor(() => victims.every((pid) => !isRunning(pid)), { what: "the web processes gone" });

        const installation = await control.waitForEval(
            "controls",
            `if (window.__e2eFirstDocument || typeof window.__NUVEK__ !== 'object') return null;
             return await window.__NUVEK__.invoke('get_installation');`,
            { timeoutMs: 30000, what: "the reloaded control page answering the bridge" },
        );
        assert.deepEqual(installation, { platform: "linux", automaticUpdates: true });
        assert.ok(
            webProcesses().some((pid) => !victims.includes(pid)),
            "a new web process serves the control page",
        );

        // The glue answers before the page's own script has set up its tabs: on a busy machine a
        // click that early finds no handler.
        await waitForControlPage(control);
        await control.eval("controls", "document.getElementById('about-tab').click(); return true;");
        await waitFor(async () => (await shownSection(control)).join() === "about", { what: "the About section" });
        await control.menu("workspaces");
        await waitFor(async () => (await shownSection(control)).join() === "workspaces", {
            what: "the Workspaces section from the menu",
        });

        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});

const newWebProcesses = (victims) => webProcesses().filter((pid) => !victims.has(pid));

// The blank page is loaded again in a new web process, and works.
async function assertPageBack(control, victims) {
    await waitFor(() => newWebProcesses(victims).length > 0, { what: "a new web process for the control page" });
    await assertControlPageServed(control);
}

test("a control window left blank comes back from a second launch and from the menu", { timeout: scaled(240000) }, async () => {
    await service.reset();
    const { session: run, victims } = await startWithBlankControls("nuvek-controls-come-back");
    const { host, control } = run;
    try {
        await assertControlsStayBlank(victims, scaled(3000));

        const second = startHost({
            name: "nuvek-controls-come-back-second",
            env: { NUVEK_TEST_CONTROL: `${process.env.NUVEK_TEST_CONTROL}.second` },
        });
        assert.deepEqual(await waitForExit(second, 30000), { code: 0, signal: null }, hostOutput(second));
        await assertPageBack(control, victims);
        await control.waitForWindow("controls", (w) => w.visible && w.focused);

        // The new budget is spent as the first was, and the host says so again.
        await spendControlReloads(control, host, victims);
        const lines = blankLines(host);
        assert.equal(lines.length, 2, hostOutput(host));
        assert.match(lines[1], /its web process ended 4 times within 60 s/);
        await assertControlsStayBlank(victims, scaled(3000));
        await control.menu("about");
        await assertPageBack(control, victims);
        // What the user asked to see reaches the reloaded page, not the blank one before it.
        await waitFor(async () => (await shownSection(control)).join() === "about", {
            what: "the About section on the reloaded page",
        });

        // A working control window is only brought forward: its document stays.
        await control.eval("controls", "window.__e2eKept = true; return true;");
        await control.menu("updates");
        await waitFor(async () => (await shownSection(control)).join() === "updates", { what: "the Updates section" });
        assert.equal(await control.eval("controls", "return window.__e2eKept === true;"), true);

        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
