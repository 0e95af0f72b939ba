// The control window by keyboard, with real key presses: Tab and Shift+Tab cycle through the page's
// controls; a right click shows no browser context menu there while a workspace page keeps its
// menu; the recovery panel of a failed workspace comes into view with "Reopen Workspace" focused,
// so that Return reopens the workspace.
import assert from "node:assert/strict";
import { test } from "node:test";
import { controlElementCentre, waitForControlPage } from "../lib/control-page.mjs";
import { endHost, openWorkspace, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { skipWithoutHost } from "../lib/host.mjs";
import { workspaceWindow } from "../lib/signin.mjs";
import { artifact, scaled, sleep, waitFor } from "../lib/util.mjs";
import { isRunning, webProcesses, webProcessesForDataFolder, workspaceDataFolder } from "../lib/web-process.mjs";
import { activate, changedPixels, click, findWindows, key, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const SLUG = "acme";
const LABEL = `workspace-${SLUG}`;

const focused = (control) =>
    control.eval(
        "controls",
        `const el = document.activeElement;
         return el.id || el.dataset.org || (el.type === 'submit' ? 'open' : el.tagName);`,
    );

// Each press moves the focus (no two neighbours of the cycle are the same), so the focus is read
// once it has moved: a loaded machine delivers the key some time after xdotool sent it.
async function press(control, keys, times = 1) {
    const seen = [];
    let last = await focused(control);
    for (let i = 0; i < times; i += 1) {
        await key(keys);
        for (let wait = 0; wait < scaled(20); wait += 1) {
            const now = await focused(control);
            if (now !== last) {
                last = now;
                break;
            }
            await sleep(100);
        }
        seen.push(last);
    }
    return seen;
}

// Pixels that changed below and right of a point (where a context menu opens) after a right click.
async function rightClickChanges(x, y, name) {
    const region = { x, y, width: Math.min(240, 1280 - x), height: Math.min(260, 1000 - y) };
    const before = await screenshot(artifact(`${name}-before.png`));
    await click(x, y, 3);
    await sleep(scaled(1000));
    const after = await screenshot(artifact(`${name}-after.png`));
    await key("Escape");
    await sleep(scaled(300));
    return changedPixels(before, after, region);
}

test("the control page by keyboard, its context menu and the recovery panel", { timeout: scaled(240000) }, async () => {
    const session = await startControlledHost("nuvek-keyboard");
    const { control } = session;
    try {
        await waitForControlPage(control);
        const [id] = await findWindows("^NUVEK$");
        await activate(id);
        await control.eval(
            "controls",
            `window.__e2eMenus = [];
             window.addEventListener('contextmenu', (e) => window.__e2eMenus.push(e.defaultPrevented));
             return true;`,
        );
        // A click on the logo puts the keyboard focus into the page without focusing a control.
        const logo = await controlElementCentre(control, ".brand-logo");
        await click(logo.x, logo.y);

        const cycle = ["workspace-tab", "update-tab", "about-tab", "zem-corp", "zem", "slug", "open"];
        assert.deepEqual(await press(control, "Tab", 15), [...cycle, ...cycle, cycle[0]]);
        assert.deepEqual(await press(control, "shift+Tab", 8), [...cycle].reverse().concat("open"));
        // Return on a focused tab acts on it.
        await press(control, "shift+Tab", 5);
        assert.equal(await focused(control), "update-tab");
        await key("Return");
        await control.waitForEval(
            "controls",
            "return document.getElementById('updates').hidden ? null : true;",
            { what: "Software Update selected by Return" },
        );
        assert.deepEqual(await press(control, "Tab"), ["about-tab"]);
        assert.deepEqual(await press(control, "shift+Tab"), ["update-tab"]);

        // No browser context menu on the control page: the right click reaches the page, nothing opens.
        // (Only the focus ring of the tab, which the click takes the focus from, may change.)
        const controlMenu = await rightClickChanges(logo.x, logo.y, "controls-right-click");
        assert.deepEqual(await control.eval("controls", "return window.__e2eMenus;"), [true]);
        assert.ok(controlMenu < 2000, `no menu opened on the control page (${controlMenu} pixels changed)`);

        // A workspace page keeps its context menu.
        await openWorkspace(control, SLUG);
        const win = await workspaceWindow(SLUG);
        await activate(win.id);
        await sleep(scaled(1000)); // raised and painted before the first screenshot
        const where = { x: win.x + Math.round(win.width / 2) - 120, y: win.y + Math.round(win.height / 2) };
        const workspaceMenu = await rightClickChanges(where.x, where.y, "workspace-right-click");
        assert.ok(workspaceMenu > 5000, `the workspace page's menu opened (${workspaceMenu} pixels changed)`);

        // A failed workspace: the recovery panel is brought into view and its action focused.
        const folder = webProcessesForDataFolder(workspaceDataFolder(SLUG));
        assert.ok(folder && folder.length === 1, `one web process serves ${LABEL}: ${webProcesses().join(", ")}`);
        process.kill(folder[0], "SIGKILL");
        await waitFor(() => !isRunning(folder[0]), { what: "the workspace's web process gone" });
        const panel = await control.waitForEval(
            "controls",
            `const panel = document.getElementById('workspace-recovery');
             if (panel.hidden) return null;
             const r = panel.getBoundingClientRect();
             return { focused: document.activeElement.id, inView: r.top >= 0 && r.bottom <= innerHeight,
                      scrolled: scrollY > 0 };`,
            { timeoutMs: 30000, what: "the recovery panel" },
        );
        assert.deepEqual(panel, { focused: "recover-workspace", inView: true, scrolled: true });
        await screenshot(artifact("recovery-in-view.png"));
        await activate(id);
        await key("Return");
        await control.waitForEval(
            "controls",
            "return document.getElementById('workspace-recovery').hidden ? true : null;",
            { timeoutMs: 30000, what: "the workspace reopened by Return" },
        );
        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }
});
