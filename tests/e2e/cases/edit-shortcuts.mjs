// The Edit menu's and "Close Window"'s usual shortcuts with real key presses in a workspace window:
// Ctrl+A, Ctrl+X, Ctrl+V, Ctrl+Z, Shift+Ctrl+Z and Ctrl+C act on the page's text field, and the
// page still sees the clipboard keys; the sign-in overlay takes the focus on Cancel and keeps it under Tab,
// so that Return cancels; Ctrl+W closes the window. The injected script carries the build's version.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, quitFromMenu, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { clickElement, openWorkspace, workspaceWindow } from "../lib/signin.mjs";
import { scaled, sleep } from "../lib/util.mjs";
import { activate, key, typeText } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const slug = "acme";
const label = `workspace-${slug}`;

const fields = (control) =>
    control.eval(
        label,
        `return { first: document.getElementById('e2e-first').value, second: document.getElementById('e2e-second').value,
                  focused: document.activeElement.id || document.activeElement.textContent };`,
    );

// The fields once they read as expected (the clipboard answers asynchronously), or as they are.
async function fieldsBecome(control, expected) {
    let last;
    for (let i = 0; i < scaled(25); i += 1) {
        last = await fields(control);
        if (Object.entries(expected).every(([k, v]) => last[k] === v)) break;
        await sleep(200);
    }
    return last;
}

async function keys(...names) {
    for (const name of names) {
        await key(name);
        await sleep(scaled(250));
    }
}

test("edit and window shortcuts, and the overlay's focus, by keyboard", { timeout: scaled(240000) }, async () => {
    await service.reset();
    await service.setSigninPolicy({ approve: false });
    const host = startHost({ name: "nuvek-shortcuts" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await openWorkspace(control, slug);
        assert.equal(await control.eval(label, "return window.__NUVEK_DESKTOP__.version;"), "4.18.0");
        await control.eval(
            label,
            `for (const id of ['e2e-first', 'e2e-second']) {
                 const input = document.createElement('input');
                 input.id = id;
                 document.querySelector('main').prepend(input);
             }
             window.__e2eKeys = [];
             document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.code.startsWith('Key')) window.__e2eKeys.push(e.code); });
             return true;`,
        );
        const win = await workspaceWindow(slug);
        await activate(win.id);
        await clickElement(control, slug, "#e2e-first");
        await control.waitForEval(label, "return document.activeElement.id === 'e2e-first' ? true : null;");
        await sleep(scaled(300));
        await typeText("hello desk");
        assert.equal((await fieldsBecome(control, { first: "hello desk" })).first, "hello desk", "typed");
        await keys("ctrl+a", "ctrl+x");
        const cut = { first: "", second: "", focused: "e2e-first" };
        assert.deepEqual(await fieldsBecome(control, cut), cut, "Ctrl+A and Ctrl+X cut the text");
        await keys("ctrl+v");
        assert.equal((await fieldsBecome(control, { first: "hello desk" })).first, "hello desk", "Ctrl+V pastes");
        await keys("ctrl+z");
        assert.equal((await fieldsBecome(control, { first: "" })).first, "", "Ctrl+Z undoes the paste");
        await keys("ctrl+shift+z");
        assert.equal((await fieldsBecome(control, { first: "hello desk" })).first, "hello desk", "Shift+Ctrl+Z redoes it");
        await keys("ctrl+a", "ctrl+c");
        await clickElement(control, slug, "#e2e-second");
        await keys("ctrl+v");
        const copied = { first: "hello desk", second: "hello desk", focused: "e2e-second" };
        assert.deepEqual(await fieldsBecome(control, copied), copied, "Ctrl+C copied");
        // The page still saw the clipboard and selection keys: those shortcuts do not take them from it.
        assert.deepEqual(await control.eval(label, "return window.__e2eKeys;"), [
            "KeyA", "KeyX", "KeyV", "KeyA", "KeyC", "KeyV",
        ]);

        // The sign-in overlay: the focus moves to Cancel and stays there under Tab and Shift+Tab.
        await clickElement(control, slug, "#sign-in");
        await control.waitForEval(
            label,
            "return document.getElementById('nuvek-native-sign-in') ? true : null;",
            { timeoutMs: 30000, what: "the sign-in overlay" },
        );
        const dialog = await control.eval(
            label,
            `const d = document.getElementById('nuvek-native-sign-in');
             return [d.getAttribute('role'), d.getAttribute('aria-modal'), document.activeElement.textContent];`,
        );
        assert.deepEqual(dialog, ["dialog", "true", "Cancel"]);
        await activate(win.id);
        for (const name of ["Tab", "Tab", "shift+Tab", "Tab"]) {
            await keys(name);
            assert.equal((await fields(control)).focused, "Cancel", `after ${name}`);
        }
        await keys("Return");
        await control.waitForEval(
            label,
            "return document.getElementById('nuvek-native-sign-in') === null ? true : null;",
            { what: "the overlay cancelled by Return" },
        );

        // Ctrl+W is "Close Window": a workspace on its sign-in page closes at once.
        await activate(win.id);
        await keys("ctrl+w");
        await control.waitForEval("controls", "return true;"); // the host still answers
        const gone = await control.waitForWindow("controls", () => true).then(async () => {
            for (let i = 0; i < scaled(50); i += 1) {
                if (!(await control.window(label))) return true;
                await sleep(200);
            }
            return false;
        });
        assert.equal(gone, true, "Ctrl+W closed the workspace window");
        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
