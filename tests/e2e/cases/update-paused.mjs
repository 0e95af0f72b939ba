// A workspace page with unsaved work refuses the restart: the control page shows "Installation
// Paused", the installed executable keeps its bytes and the host keeps running.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { hostOutput, quitFromMenu } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { appPath, openWorkspace, waitForPage } from "../lib/signin.mjs";
import {
    clickControl,
    packageOf,
    publish,
    recordUpdatePanel,
    recordedUpdatePanel,
    runningImage,
    settleManualUpdates,
    sign,
    skipUnlessUpdatable,
    startInstalledHost,
    waitForUpdateTitle,
} from "../lib/updates.mjs";
import { artifact, scaled } from "../lib/util.mjs";
import { screenshot } from "../lib/x11.mjs";

skipUnlessUpdatable();

const service = new ServiceControl();

test("a refusing workspace page pauses the installation", { timeout: scaled(180000) }, async () => {
    const { installed, before, host, control, end } = await startInstalledHost(service, "nuvek-update-paused");
    try {
        const pkg = packageOf(installed, "4.19.0");
        await settleManualUpdates(control);
        await service.setQuitPolicy({ slug: "acme", allowed: false, reply: true, delayMs: 0 });
        await openWorkspace(control, "acme");
        await control.eval("workspace-acme", `setTimeout(() => location.assign("${appPath("acme")}"), 0); return true;`);
        await waitForPage(control, "workspace-acme", appPath("acme"));
        await service.waitForReport({ kind: "load", slug: "acme" }, { pred: (r) => r.page === "app" });

        await publish(service, { version: "4.19.0", bytes: pkg, signature: await sign(pkg, "test") });
        await clickControl(control, "check-update");
        await waitForUpdateTitle(control, "An Update Is Available");
        await clickControl(control, "download-update");
        await waitForUpdateTitle(control, "Ready to Install", { timeoutMs: 120000 });
        const image = runningImage(host.proc.pid);

        await recordUpdatePanel(control);
        await clickControl(control, "install-update");
        const paused = await waitForUpdateTitle(control, "Installation Paused", { timeoutMs: 60000 });
        assert.equal(paused.detail, "Save or close your open work, then choose Install and Restart again.");
        assert.deepEqual([paused.icon, paused.iconState], ["✓", "normal"]);
        assert.deepEqual(paused.install, { shown: true, enabled: true, text: "Install and Restart…" });
        assert.deepEqual(paused.notice, { shown: true, title: "An update is ready to install." });
        const { titles } = await recordedUpdatePanel(control);
        assert.deepEqual(titles, ["Preparing to Restart…", "Installation Paused"]);
        const asked = await service.waitForReport({ kind: "prepare-quit", slug: "acme" });
        assert.equal(asked.path, "/org/acme/app");
        await service.waitForReport(
            { kind: "prepare-quit-replied", slug: "acme" },
            { pred: (r) => r.id === asked.id && r.allowed === false },
        );
        await screenshot(artifact("installation-paused.png"));

        assert.ok(before.equals(fs.readFileSync(installed)), "the installed file is unchanged");
        assert.deepEqual(runningImage(host.proc.pid), image, "the same process image runs on");
        assert.equal(host.proc.exitCode, null);
        const labels = (await control.windows()).map((w) => w.label).sort();
        assert.deepEqual(labels, ["controls", "workspace-acme"]);

        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        await end();
    }
});
