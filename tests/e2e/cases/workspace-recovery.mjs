// A workspace window whose WebKit web process is killed is reported to the control window, which
// comes back from hidden with its recovery panel; a real click on "Reopen Workspace" replaces the
// failed window with a new one on the workspace's sign-in page. The control window's own web
// process is left alone throughout.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { controlElementCentre, waitForControlPage } from "../lib/control-page.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { waitForPage } from "../lib/workspace-ui.mjs";
import { isRunning, webProcesses, webProcessesForDataFolder, workspaceDataFolder } from "../lib/web-process.mjs";
import { click, imageStats, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const SLUG = "zem-corp";
const LABEL = `workspace-${SLUG}`;
const LOGIN = `/org/${SLUG}/auth/login`;

// The one web process that serves the workspace's pages. With WebKit's sandbox, its mount table
// names the workspace's own data folder; without it, it is the one process that the opening of
// the workspace added to those that were there before.
function workspaceWebProcess(before) {
    const bySandbox = webProcessesForDataFolder(workspaceDataFolder(SLUG));
    const found = bySandbox ?? webProcesses().filter((pid) => !before.includes(pid));
    return found.length === 1 ? found[0] : null;
}

test("a killed workspace web process is reported and the workspace reopened", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-recovery" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
        await control.eval(
            "controls",
            `window.__e2eFailures = [];
             window.__e2eControlDocument = true;
             await window.__NUVEK__.event.listen('nuvek:workspace-failed', (e) => window.__e2eFailures.push(e));
             return true;`,
        );
        const before = webProcesses();
        assert.ok(before.length >= 1, "the control window has its web process");

        const opened = await control.eval(
            "controls",
            `return await window.__NUVEK__.invoke('open_workspace', { slug: '${SLUG}' }).then(() => 'opened', (e) => 'error: ' + e);`,
        );
        assert.equal(opened, "opened");
        await waitForPage(control, LABEL, LOGIN);
        await control.eval(LABEL, "window.__e2eFailedDocument = true; return true;");
        const victim = workspaceWebProcess(before);
        assert.ok(victim, `one web process serves ${LABEL} (web processes: ${webProcesses().join(", ")})`);
        assert.ok(!before.includes(victim), "the workspace's web process is not the control window's");

        // The control window steps aside (a workspace is open, so its close only hides it).
        await control.closeWindow("controls");
        await control.waitForWindow("controls", (w) => !w.visible);

        process.kill(victim, "SIGKILL");
        await waitFor(() => !isRunning(victim), { what: `web process ${victim} gone` });

        // The report brings the control window back with the recovery panel.
        await control.waitForWindow("controls", (w) => w.visible, { timeoutMs: 30000 });
        const failures = await control.waitForEval(
            "controls",
            "return window.__e2eFailures.length > 0 ? window.__e2eFailures : null;",
            { what: "nuvek:workspace-failed in the control page" },
        );
        assert.deepEqual(failures, [{ event: "nuvek:workspace-failed", payload: { label: LABEL, kind: 0 } }]);
        const panel = await control.waitForEval(
            "controls",
            `const list = document.getElementById('workspace-windows').innerText;
             if (document.getElementById('workspace-recovery').hidden || !list.includes('Needs attention')) return null;
             const panel = document.getElementById('workspace-recovery');
             return { heading: panel.querySelector('h2').textContent,
                      detail: document.getElementById('recovery-detail').textContent,
                      button: document.getElementById('recover-workspace').textContent,
                      list: list.replace(/\\s+/g, ' ').trim(),
                      controlDocument: window.__e2eControlDocument === true,
                      workspaces: await window.__NUVEK__.invoke('get_workspaces') };`,
            { what: "the recovery panel" },
        );
        assert.deepEqual(panel, {
            heading: "Workspace Needs Attention",
            detail: "ZEM Corporation reported a rendering failure. Your other workspaces remain open.",
            button: "Reopen Workspace",
            list: "ZEM Corporation Needs attention",
            controlDocument: true,
            workspaces: [{ slug: SLUG, title: "ZEM Corporation", state: "needs-attention" }],
        });
        // The failed window is left as it is until the user asks.
        assert.ok(await control.window(LABEL), "the failed window is still there");
        const shot = await screenshot(artifact("workspace-recovery-panel.png"));
        const button = await controlElementCentre(control, "#recover-workspace");
        const around = { x: button.x - 150, y: button.y - 150, width: 300, height: 170 };
        assert.ok((await imageStats(shot, around)).deviation > 0.01, "the panel is drawn on the screen");

        await click(button.x, button.y);
        await control.waitForEval(
            "controls",
            "return document.getElementById('workspace-recovery').hidden ? true : null;",
            { timeoutMs: 30000, what: "the recovery panel closed" },
        );
        await waitForPage(control, LABEL, LOGIN);
        assert.equal(
            await control.eval(LABEL, "return window.__e2eFailedDocument === undefined;"),
            true,
            "a new window with a new page",
        );
        const after = await control.waitForEval(
            "controls",
            `const workspaces = await window.__NUVEK__.invoke('get_workspaces');
             if (workspaces[0]?.state !== 'sign-in') return null;
             return { message: document.getElementById('message').textContent,
                      error: document.body.classList.contains('error'), workspaces };`,
            { what: "the reopened workspace listed" },
        );
        assert.deepEqual(after, {
            message: "Workspace reopened. Sign in to continue.",
            error: false,
            workspaces: [{ slug: SLUG, title: "ZEM Corporation", state: "sign-in" }],
        });
        await screenshot(artifact("workspace-recovery-reopened.png"));
        const logins = await service.requests({ method: "GET", path: LOGIN });
        assert.equal(logins.length, 2, "the sign-in page was loaded again");
        const replacement = workspaceWebProcess(before);
        assert.ok(replacement && replacement !== victim && isRunning(replacement), "a new web process serves it");

        // The failed window's records went without GLib's complaints (no use of freed objects).
        assert.doesNotMatch(hostOutput(host), /CRITICAL|invalid \(NULL\)|invalid unclassed/);

        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, 30000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
