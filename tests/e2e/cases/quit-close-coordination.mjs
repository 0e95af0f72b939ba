// Closing a workspace window and quitting ask the workspace page first: a refusal keeps the
// window (and the host) and brings the control window forward with "nuvek:close-blocked"; an
// allowance closes the window, or ends the host with code 0.
import assert from "node:assert/strict";
import { test } from "node:test";
import { skipWithoutHost } from "../lib/host.mjs";
import {
    controlEvents,
    endHost,
    lastReportSeq,
    openWorkspaceAtApp,
    quitFromMenu,
    recordControlEvent,
    startControlledHost,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { activeWindow, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const BLOCKED = "nuvek:close-blocked";

const blockedCount = async (control) => ((await controlEvents(control, BLOCKED)) ?? []).length;

// Waits until the page has answered a prepare-quit (of a request it had not seen before).
async function pageAnswered(slug, since, allowed) {
    return service.waitForReport(
        { kind: "prepare-quit-replied", slug, since },
        { pred: (r) => r.allowed === allowed, timeoutMs: 30000 },
    );
}

const lastReport = () => lastReportSeq(service);

test("close and quit wait for the workspace page", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-quit-close");
    const { host, control } = run;
    try {
        await recordControlEvent(control, BLOCKED);
        const { label } = await openWorkspaceAtApp(control, service, "acme");
        await control.waitForWindow(label, (w) => w.visible && w.focused, { timeoutMs: 30000 });

        // The page has unsaved work: the close is refused and the control window comes forward.
        await service.setQuitPolicy({ slug: "acme", allowed: false, reply: true, delayMs: 0 });
        let since = await lastReport();
        await control.closeWindow(label);
        await pageAnswered("acme", since, false);
        await waitFor(async () => (await blockedCount(control)) === 1, { what: "nuvek:close-blocked" });
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        assert.equal((await activeWindow()).name, "NUVEK", "the control window has the X focus");
        assert.ok(await control.window(label), "the workspace window stays open");
        assert.equal(
            await control.eval("controls", "return document.getElementById('message').textContent;"),
            "The workspace is still open. Save or discard its changes before closing.",
        );
        await screenshot(artifact("close-refused.png"));

        // Quitting is refused the same way, and the host keeps running.
        since = await lastReport();
        await control.menu("quit-nuvek");
        await pageAnswered("acme", since, false);
        await waitFor(async () => (await blockedCount(control)) === 2, {
            what: "a second nuvek:close-blocked",
        });
        assert.equal(host.proc.exitCode, null, "the host is still running");
        assert.ok(await control.window(label));

        // Saved: the close goes through and the window is gone; no new block was reported.
        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        since = await lastReport();
        await control.closeWindow(label);
        await pageAnswered("acme", since, true);
        await waitFor(async () => !(await control.window(label)), {
            timeoutMs: 30000,
            what: "the closed workspace",
        });
        assert.equal(await blockedCount(control), 2);

        // Open again, and this time the page lets the host quit.
        await openWorkspaceAtApp(control, service, "acme");
        since = await lastReport();
        await quitFromMenu(run);
        // The page reports being asked before it answers (its answer's own report may not make it
        // out of a host that has already quit).
        const asked = await service.reports({ kind: "prepare-quit", slug: "acme", since });
        assert.deepEqual(
            asked.map((r) => r.policy.allowed),
            [true],
            "the page was asked once",
        );
    } finally {
        await endHost(run);
    }
});
