// The real host starts, shows its control window with the Workspaces section, stays a single
// instance (a second launch hands over and exits 0), and quits through its menu with code 0.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { activeWindow, imageStats, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();

test("start, second instance, quit from the menu", { timeout: scaled(180000) }, async () => {
    await service.reset();
    const first = startHost({ name: "nuvek-first" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        const controls = await control.waitForWindow("controls", (w) => w.visible);
        assert.equal(controls.url, "nuvek://app/index.html");

        const page = await control.waitForEval(
            "controls",
            `const section = document.getElementById('workspaces');
             const version = document.getElementById('sidebar-version');
             if (!section || !version || version.textContent !== 'Version 4.18.0') return null;
             return { hidden: section.hidden, heading: section.querySelector('h1, h2')?.textContent ?? null,
                      version: version.textContent };`,
            { what: "the control page with its version line" },
        );
        assert.deepEqual(page, { hidden: false, heading: "Workspaces", version: "Version 4.18.0" });

        // The control page checks the release status at start: the embedded page reached the
        // service cross-origin over TLS with the test CA, as WebKit sees it.
        const status = await service.waitForRequest(
            { method: "GET", path: "/api/desktop/status" },
            { timeoutMs: 30000 },
        );
        assert.equal(status.headers.origin, "nuvek://app");

        const shot = await screenshot(artifact("host-startup.png"));
        const stats = await imageStats(shot);
        assert.deepEqual([stats.width, stats.height], [1600, 1000]);
        assert.ok(stats.deviation > 0.01, "the screenshot shows the control window");

        // A socket of its own, so that the second instance cannot take over the first one's.
        const second = startHost({
            name: "nuvek-second",
            env: { NUVEK_TEST_CONTROL: `${process.env.NUVEK_TEST_CONTROL}.second` },
        });
        const secondExit = await waitForExit(second, 30000);
        assert.deepEqual(secondExit, { code: 0, signal: null }, `second instance: ${hostOutput(second)}`);
        assert.equal(first.proc.exitCode, null, "the first instance is still running");
        const focused = await control.waitForWindow("controls", (w) => w.visible && w.focused);
        assert.equal(focused.label, "controls");
        assert.equal((await activeWindow()).name, "NUVEK", "the control window has the X focus");

        await control.menu("quit-nuvek");
        const exit = await waitForExit(first, 20000);
        assert.deepEqual(exit, { code: 0, signal: null }, `first instance: ${hostOutput(first)}`);
    } finally {
        control?.close();
        await killHost(first);
    }
});
