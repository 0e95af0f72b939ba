// Applying a rendering preference by restarting: the workspace page that is asked refuses first
// (every workspace page hears "nuvek:rendering-restart-cancelled" and the host keeps running),
// then allows, and the host restarts in place with the saved preference active.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { skipWithoutHost } from "../lib/host.mjs";
import {
    endHost,
    invokeIn,
    lastReportSeq,
    openWorkspace,
    openWorkspaceAtApp,
    quitFromMenu,
    startControlledHost,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, waitFor } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();

const preferences = async (control, label) => {
    const answer = await control.eval(
        label,
        `return await window.__NUVEK_DESKTOP__.getRenderingPreferences()
             .then((v) => JSON.stringify(v), (e) => 'error: ' + e);`,
    );
    return JSON.parse(answer);
};

test("restart for rendering: refused, then carried out", { timeout: scaled(220000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-rendering-restart");
    try {
        const { label } = await openWorkspaceAtApp(run.control, service, "acme");
        // A second workspace on its sign-in page: not asked, but told of a cancelled restart.
        const other = await openWorkspace(run.control, "globex");

        // Nothing saved differs from what is active: no request, no restart.
        assert.deepEqual(await invokeIn(run.control, label, "restart_for_rendering"), {
            ok: true,
            value: null,
        });
        assert.equal((await service.reports({ kind: "prepare-quit" })).length, 0);

        const saved = await invokeIn(run.control, label, "set_gpu_acceleration", { enabled: false });
        assert.equal(saved.ok, true, JSON.stringify(saved));
        assert.equal(saved.value.restartRequired, true);

        await service.setQuitPolicy({ slug: "acme", allowed: false, reply: true, delayMs: 0 });
        let since = await lastReportSeq(service);
        assert.deepEqual(await invokeIn(run.control, label, "restart_for_rendering"), {
            ok: true,
            value: null,
        });
        const cancelled = await waitFor(
            async () => {
                const reports = await service.reports({ kind: "rendering-restart-cancelled", since });
                return reports.length === 2 ? reports : null;
            },
            { what: "the cancellation in both workspace pages" },
        );
        assert.deepEqual(cancelled.map((r) => r.slug).sort(), ["acme", "globex"]);
        const asked = await service.reports({ kind: "prepare-quit", since });
        assert.deepEqual(
            asked.map((r) => r.slug),
            ["acme"],
            "only the application page was asked",
        );
        assert.equal(run.host.proc.exitCode, null, "the host is still running");
        assert.equal((await preferences(run.control, label)).activeEnabled, true);

        // Allowed: the host restarts in place (same process) and its control channel comes back.
        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        since = await lastReportSeq(service);
        const closed = new Promise((resolve) => run.control.socket.once("close", resolve));
        await invokeIn(run.control, label, "restart_for_rendering").catch(() => null);
        await closed;
        run.control = await HostControl.connect(undefined, { timeoutMs: 60000 });
        await run.control.waitForEval(
            "controls",
            "return typeof window.__NUVEK__ === 'object' ? true : null;",
            {
                what: "the bridge glue after the restart",
                timeoutMs: 60000,
            },
        );
        assert.equal(run.host.proc.exitCode, null, "the restarted host runs in the same process");
        const windows = (await run.control.windows()).map((w) => w.label);
        assert.deepEqual(windows, ["controls"], "the restarted host starts with its control window alone");
        const replied = await service.reports({ kind: "prepare-quit", since });
        assert.deepEqual(
            replied.map((r) => r.slug),
            ["acme"],
        );

        const { label: again, load } = await openWorkspaceAtApp(run.control, service, "acme");
        assert.equal(load.renderingMark, "software");
        assert.deepEqual(await preferences(run.control, again), {
            enabled: false,
            activeEnabled: false,
            restartRequired: false,
            supported: true,
            warning: null,
        });
        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
