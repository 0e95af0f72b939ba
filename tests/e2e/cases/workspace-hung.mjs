// A workspace page whose web process is stopped (SIGSTOP) never gets the quit request: when the
// request's waiter wakes (45 s), the window counts as failed and allows, so Quit ends the host with
// code 0 instead of being refused. No input reaches the page: the engine is never told that its
// process does not answer.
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
import { scaled } from "../lib/util.mjs";
import { webProcesses, webProcessesForDataFolder, workspaceDataFolder } from "../lib/web-process.mjs";

skipWithoutHost();

const service = new ServiceControl();
const SLUG = "acme";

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

        const started = Date.now();
        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, 120000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
        // Decided by the waiter, not before: the host cannot tell a stopped page from a slow one.
        assert.ok(Date.now() - started >= 40000, `the host quit ${Date.now() - started} ms after the menu`);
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
