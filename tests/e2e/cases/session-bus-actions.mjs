// What another process on the session bus can do to the running host: it can activate it (the
// control window comes forward) and nothing else. The menu's actions (quit, open a workspace, the
// edit and window items) are neither listed nor activatable through the application's or a
// window's exported action group, while the menu's own accelerators still work.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";
import { HostControl } from "../lib/control.mjs";
import { waitForControlPage } from "../lib/control-page.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, sleep, waitFor } from "../lib/util.mjs";
import { waitForPage, xWindowByTitle } from "../lib/workspace-ui.mjs";
import { activate, activeWindow, key } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const NAME = "space.zemcorp.nuvek";
const PATH = "/space/zemcorp/nuvek";
// Every action the menu makes, by the names the host gives them.
const MENU_ACTIONS = [
    "menu-workspaces",
    "menu-updates",
    "menu-about",
    "menu-quit-nuvek",
    "menu-corp",
    "menu-group",
    "edit-undo",
    "edit-redo",
    "edit-cut",
    "edit-copy",
    "edit-paste",
    "edit-select-all",
    "window-minimize",
    "window-maximize",
    "window-close",
];

// One gdbus call as another process of the session would make it: { ok, out, err }.
async function gdbus(objectPath, method, ...args) {
    try {
        const { stdout, stderr } = await promisify(execFile)(
            "gdbus",
            ["call", "--session", "--dest", NAME, "--object-path", objectPath, "--method", method, ...args],
            { timeout: scaled(20000) },
        );
        return { ok: true, out: stdout.trim(), err: stderr.trim() };
    } catch (error) {
        if (error.code === "ENOENT") throw new Error("gdbus (GLib's D-Bus tool) is not installed");
        const err = String(error.stderr || error.message).trim();
        return { ok: false, out: String(error.stdout ?? "").trim(), err };
    }
}

// The object paths of the windows GtkApplication exports, from the bus's own introspection.
async function windowPaths() {
    const { ok, out, err } = await gdbus(`${PATH}/window`, "org.freedesktop.DBus.Introspectable.Introspect");
    assert.ok(ok, `introspection of ${PATH}/window: ${err}`);
    return [...out.matchAll(/<node name=\\?"(\d+)\\?"/g)].map((m) => `${PATH}/window/${m[1]}`);
}

// The action names of org.gtk.Actions.List's answer, e.g. "(['show-menubar'],)" or "(@as [],)".
function listed(out) {
    return [...out.matchAll(/'([^']*)'/g)].map((m) => m[1]);
}

const CORP_TITLE = "ZEM Corporation \u2014 NUVEK";
const activeTitle = (title) =>
    waitFor(async () => (await activeWindow()).name === title, { timeoutMs: 20000, what: `X focus on ${title}` });

// The workspace window takes the focus back, as a click on it would.
async function focusWorkspace(control) {
    await activate(await xWindowByTitle(CORP_TITLE));
    await control.waitForWindow("workspace-zem-corp", (w) => w.focused);
    await activeTitle(CORP_TITLE);
}

test("the session bus activates the host and reaches none of the menu's actions", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-bus" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
        await control.eval(
            "controls",
            `window.__e2eSections = [];
             await window.__NUVEK__.event.listen('nuvek:native-section', (e) => window.__e2eSections.push(e));
             return true;`,
        );
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        await activeTitle("NUVEK");

        // The menu's accelerator still opens a workspace, which takes the focus.
        await key("ctrl+alt+1");
        await control.waitForWindow("workspace-zem-corp", (w) => w.visible && w.focused, { timeoutMs: 60000 });
        await waitForPage(control, "workspace-zem-corp", "/org/zem-corp/auth/login");
        await control.eval(
            "workspace-zem-corp",
            `document.body.insertAdjacentHTML('beforeend', '<textarea id="e2e-bus">keep me</textarea>');
             const t = document.getElementById('e2e-bus'); t.focus(); t.select();
             return true;`,
        );

        // Neither the application's group nor any window's lists a menu action.
        const windows = await windowPaths();
        assert.ok(windows.length >= 2, `a window object per window: ${windows.join(", ")}`);
        for (const objectPath of [PATH, ...windows]) {
            const answer = await gdbus(objectPath, "org.gtk.Actions.List");
            assert.ok(answer.ok, `org.gtk.Actions.List at ${objectPath}: ${answer.err}`);
            const names = listed(answer.out);
            const exposed = names.filter((name) => MENU_ACTIONS.includes(name) || /^(menu|edit|window)-/.test(name));
            assert.deepEqual(exposed, [], `${objectPath} lists ${answer.out}`);
        }

        // Activating them by name, on every path and through ActivateAction: GLib answers an
        // unknown action with an error or with an empty reply and does nothing.
        const attempts = [];
        for (const name of ["menu-quit-nuvek", "menu-about", "menu-group", "edit-cut", "window-close"]) {
            for (const objectPath of [PATH, ...windows]) {
                attempts.push([objectPath, "org.gtk.Actions.Activate", name, "[]", "{}"]);
            }
            attempts.push([PATH, "org.freedesktop.Application.ActivateAction", name, "[]", "{}"]);
        }
        for (const [objectPath, method, ...args] of attempts) {
            const answer = await gdbus(objectPath, method, ...args);
            assert.ok(!answer.ok || answer.out === "()", `${method} ${args[0]} at ${objectPath}: ${answer.out}`);
        }
        // And they had no effect: the host runs, both windows stay, no section was shown, no
        // workspace opened, the page's text was not cut.
        await sleep(scaled(2000));
        assert.equal(host.proc.exitCode, null, `the host still runs: ${hostOutput(host)}`);
        const labels = (await control.windows()).map((w) => w.label).sort();
        assert.deepEqual(labels, ["controls", "workspace-zem-corp"]);
        assert.equal(await control.eval("controls", "return window.__e2eSections.length;"), 0);
        assert.equal(
            await control.eval("workspace-zem-corp", "return document.getElementById('e2e-bus').value;"),
            "keep me",
        );
        assert.equal((await control.window("controls")).focused, false);

        // Activation is what the bus may do: it brings the control window forward, through either
        // interface.
        for (const [method, args] of [
            ["org.freedesktop.Application.Activate", ["{}"]],
            ["org.gtk.Application.Activate", ["{}"]],
        ]) {
            await focusWorkspace(control);
            const answer = await gdbus(PATH, method, ...args);
            assert.ok(answer.ok, `${method}: ${answer.err}`);
            await control.waitForWindow("controls", (w) => w.visible && w.focused);
            await activeTitle("NUVEK");
        }

        // The menu's accelerators are untouched: Ctrl+Alt+0 shows the Workspaces section.
        await focusWorkspace(control);
        await key("ctrl+alt+0");
        const sections = await control.waitForEval(
            "controls",
            "return window.__e2eSections.length > 0 ? window.__e2eSections : null;",
            { what: "nuvek:native-section in the control page" },
        );
        assert.deepEqual(sections, [{ event: "nuvek:native-section", payload: "workspaces" }]);

        await control.menu("quit-nuvek");
        assert.deepEqual(await waitForExit(host, 30000), { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
