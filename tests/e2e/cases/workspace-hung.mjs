// A workspace page whose web process is stopped (SIGSTOP) cannot answer the quit request: once
// WebKit reports the process unresponsive, the window counts as failed and allows, so Quit ends
// the host with code 0 at once instead of being refused 45 s later.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostOutput, skipWithoutHost, waitForExit } from "../lib/host.mjs";
import {
    controlEvents,
    endHost,
    openWorkspaceAtApp,
    recordControlEvent,
    startControlledHost,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { webProcesses, webProcessesForDataFolder, workspaceDataFolder } from "../lib/web-process.mjs";
import { key } from "../lib/x11.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const SLUG = "acme";
// How long the host's waiter for an open close request sleeps: a quit that waited for it is wrong
// on any machine, so the bound for the quit grows with the machine's load only up to below it.
const WAITER_MS = 45000;
const QUIT_BOUND_MS = Math.min(scaled(20000), WAITER_MS - 5000);

test("a stopped workspace web process does not keep the host from quitting", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-workspace-hung");
    const { host, control } = run;
    let stopped = null;
    try {
        await recordControlEvent(control, "nuvek:close-blocked");
        const before = webProcesses();
        const { label } = await openWorkspaceAtApp(control, service, SLUG);
        await control.waitForWindow(label, (w) => w.visible && w.focused, { timeoutMs: 30000 });
        const found =
            webProcessesForDataFolder(workspaceDataFolder(SLUG)) ?? webProcesses().filter((p) => !before.includes(p));
        assert.equal(found.length, 1, `one web process serves ${label}`);
        stopped = found[0];

        process.kill(stopped, "SIGSTOP");
        // Input for the page makes WebKit wait for its process, which then is found not answering.
        await key("Down");
        await control.waitForWindow(label, (w) => w.responsive === false, { timeoutMs: 30000 });

        const started = Date.now();
        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, WAITER_MS + 20000);
        const took = Date.now() - started;
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
        assert.ok(took < QUIT_BOUND_MS, `the quit took ${took} ms: it waited for the request's waiter`);
    } catch (error) {
        const blocked = await controlEvents(control, "nuvek:close-blocked").catch(() => null);
        throw new Error(`${error.message} (nuvek:close-blocked: ${JSON.stringify(blocked)})`);
    } finally {
        if (stopped !== null) {
            try {
                process.kill(stopped, "SIGCONT");
            } catch {
                // gone with the host
            }
        }
        await endHost(run);
    }
});
