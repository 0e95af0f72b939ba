// A workspace page busy in a long script of its own (20 s) when Quit asks it still gets the
// request once that script ends, and its own answer decides: a refusal keeps the host running, an
// allowance ends it with code 0. No input reaches the page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostOutput, skipWithoutHost, waitForExit } from "../lib/host.mjs";
import {
    controlEvents,
    endHost,
    lastReportSeq,
    openWorkspaceAtApp,
    recordControlEvent,
    startControlledHost,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, sleep, waitFor } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const SLUG = "acme";
const BLOCKED = "nuvek:close-blocked";
const BUSY_MS = 20000;

// The page starts a script that keeps its web process busy, a second after the control channel's
// answer has left the page (it leaves after the page's pending tasks). A few seconds into it the
// engine may hold the process for one that does not answer, which must not count as the page's
// answer.
async function busyPage(control, label) {
    await control.eval(
        label,
        `setTimeout(() => { const end = Date.now() + ${BUSY_MS}; while (Date.now() < end); }, 1000);
         return true;`,
    );
    await sleep(5000);
}

test("a busy workspace page answers the quit for itself", { timeout: scaled(300000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-workspace-busy");
    const { host, control } = run;
    try {
        await recordControlEvent(control, BLOCKED);
        const { label } = await openWorkspaceAtApp(control, service, SLUG);
        await control.waitForWindow(label, (w) => w.visible && w.focused, { timeoutMs: 30000 });

        // Unsaved work: the refusal the page gives once it is free again keeps the host running.
        await service.setQuitPolicy({ slug: SLUG, allowed: false, reply: true, delayMs: 0 });
        let since = await lastReportSeq(service);
        await busyPage(control, label);
        await control.menu("quit-nuvek");
        await service.waitForReport(
            { kind: "prepare-quit-replied", slug: SLUG, since },
            { pred: (r) => r.allowed === false, timeoutMs: 60000 },
        );
        await waitFor(async () => ((await controlEvents(control, BLOCKED)) ?? []).length === 1, {
            timeoutMs: 30000,
            what: BLOCKED,
        });
        assert.equal(host.proc.exitCode, null, "the host is still running");
        assert.ok(await control.window(label), "the workspace window stays open");

        // Saved: the page's allowance, after its script, ends the host.
        await service.setQuitPolicy({ slug: SLUG, allowed: true, reply: true, delayMs: 0 });
        since = await lastReportSeq(service);
        await busyPage(control, label);
        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, 120000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
        const asked = await service.reports({ kind: "prepare-quit", slug: SLUG, since });
        assert.deepEqual(
            asked.map((r) => r.policy.allowed),
            [true],
            "the page was asked once",
        );
    } finally {
        await endHost(run);
    }
});
