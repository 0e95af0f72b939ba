// The web views have the sizes the windows are specified with, the menu bar above them not
// counted: the control page 820 × 640 (at least 640 × 520), a workspace page 1440 × 900 (at
// least 720 × 500), as the pages themselves measure it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { skipWithoutHost } from "../lib/host.mjs";
import { endHost, openWorkspace, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { xWindowByTitle } from "../lib/workspace-ui.mjs";
import { xdotool } from "../lib/x11.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const inner = "return [innerWidth, innerHeight];";

async function innerSize(control, label, size, what) {
    const want = JSON.stringify(size);
    return control.waitForEval(label, `return JSON.stringify([innerWidth, innerHeight]) === '${want}' ? true : null;`, {
        timeoutMs: 20000,
        what: `${what}: ${want} (last ${JSON.stringify(await control.eval(label, inner))})`,
    });
}

test("web views have the specified inner sizes under the menu bar", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-window-sizes");
    const { control } = run;
    try {
        await innerSize(control, "controls", [820, 640], "the control page");
        const controls = await xWindowByTitle("NUVEK");
        await xdotool("windowsize", "--sync", controls, 200, 200);
        await innerSize(control, "controls", [640, 520], "the control page at its smallest");

        const label = await openWorkspace(control, "acme");
        await innerSize(control, label, [1440, 900], "the workspace page");
        const workspace = await xWindowByTitle("acme \u2014 NUVEK");
        await xdotool("windowsize", "--sync", workspace, 200, 200);
        await innerSize(control, label, [720, 500], "the workspace page at its smallest");

        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
