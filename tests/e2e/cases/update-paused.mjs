// A workspace page with unsaved work refuses the restart: the control page shows "Installation
// Paused", the installed executable keeps its bytes and the host keeps running.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { waitForControlPage } from "../lib/control-page.mjs";
import { HostControl } from "../lib/control.mjs";
import { hostBinary, hostOutput, killHost, quitFromMenu, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { appPath, openWorkspace, waitForPage } from "../lib/signin.mjs";
import {
    clickControl,
    copyHost,
    packageOf,
    publish,
    recordUpdatePanel,
    recordedUpdatePanel,
    runningImage,
    settleManualUpdates,
    sign,
    trustsTestKey,
    waitForUpdateTitle,
} from "../lib/updates.mjs";
import { artifact, skip } from "../lib/util.mjs";
import { screenshot } from "../lib/x11.mjs";

if (!hostBinary()) {
    skip("NUVEK_BIN is not set: configure with -DNUVEK_TEST_BUILD=ON so that the test build of nuvek is used");
}
if (!trustsTestKey(hostBinary())) {
    skip("this build does not trust tests/keys/test.pub (NUVEK_UPDATER_PUBKEY_FILE names another key)");
}

const service = new ServiceControl();

test("a refusing workspace page pauses the installation", { timeout: 180000 }, async () => {
    await service.reset();
    const installed = copyHost(hostBinary());
    const before = fs.readFileSync(installed);
    const pkg = packageOf(installed, "4.19.0");

    const host = startHost({ name: "nuvek-update-paused", bin: installed });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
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
        control?.close();
        await killHost(host);
        fs.rmSync(installed, { force: true });
    }
});
