// Closing the control window through the window manager (openbox's Alt+F4) while a workspace
// window is open only hides it: the same page lives on, the workspace stays, the host runs, and
// Ctrl+Alt+0 shows it again. When the last workspace goes while it is hidden it stays hidden until
// a second launch; closed with no workspace open, the close goes ahead and the host ends with 0.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { waitForControlPage } from "../lib/control-page.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { documentMark, markDocument, waitForPage, xWindowByTitle } from "../lib/workspace-ui.mjs";
import { activate, activeWindow, findWindows, key, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const WORKSPACE_TITLE = "acme \u2014 NUVEK";

// The window manager's close of the X window with that title.
async function closeByWindowManager(title) {
    await activate(await xWindowByTitle(title));
    await waitFor(async () => (await activeWindow()).name === title, { what: `X focus on ${title}` });
    await key("alt+F4");
}

const controlsMapped = async () => (await findWindows("^NUVEK$")).length > 0;

test("the control window hides while a workspace is open and closes without one", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-close" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
        const mark = await markDocument(control, "controls");
        const opened = await control.eval(
            "controls",
            "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' }).then(() => 'opened', (e) => 'error: ' + e);",
        );
        assert.equal(opened, "opened");
        await waitForPage(control, "workspace-acme", "/org/acme/auth/login");

        await closeByWindowManager("NUVEK");
        await control.waitForWindow("controls", (w) => !w.visible);
        await waitFor(async () => !(await controlsMapped()), { what: "the control window unmapped" });
        const workspace = await control.window("workspace-acme");
        assert.equal(workspace?.visible, true, "the workspace window stays");
        assert.equal(workspace.url, "https://nuvek.zem.space/org/acme/auth/login");
        assert.equal(await documentMark(control, "controls"), mark, "hidden, not destroyed: the same page");
        assert.equal(host.proc.exitCode, null, "the host keeps running");
        await screenshot(artifact("controls-close-hidden.png"));

        // "Workspaces" (Ctrl+Alt+0, pressed in the workspace window) shows it again.
        await waitFor(async () => (await activeWindow()).name === WORKSPACE_TITLE, { what: "the workspace focused" });
        await key("ctrl+alt+0");
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        await waitFor(controlsMapped, { what: "the control window mapped" });
        assert.equal(await documentMark(control, "controls"), mark);

        // Hidden again, then the workspace goes (its sign-in page is not asked): nothing shows
        // the control window on that account, and the host stays.
        await closeByWindowManager("NUVEK");
        await control.waitForWindow("controls", (w) => !w.visible);
        await closeByWindowManager(WORKSPACE_TITLE);
        await waitFor(async () => !(await control.window("workspace-acme")), { what: "the workspace closed" });
        const alone = await control.windows();
        assert.deepEqual(
            alone.map((w) => [w.label, w.visible]),
            [["controls", false]],
        );
        assert.equal(await controlsMapped(), false);
        assert.equal(host.proc.exitCode, null, "the host keeps running with no window on screen");

        // A second launch is what brings it back.
        const second = startHost({
            name: "nuvek-close-second",
            env: { NUVEK_TEST_CONTROL: `${process.env.NUVEK_TEST_CONTROL}.second` },
        });
        assert.deepEqual(await waitForExit(second, 30000), { code: 0, signal: null }, hostOutput(second));
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        assert.equal(await documentMark(control, "controls"), mark);

        // With no workspace window the close goes ahead, and with the last window the host ends.
        await closeByWindowManager("NUVEK");
        const exit = await waitForExit(host, 30000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
