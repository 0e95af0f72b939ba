// The software update end to end: the service publishes a newer version signed with the test key;
// on the control page's Software Update tab the user checks, downloads (the bar moves), and
// "Install and Restart…" asks the open workspace page, which allows; the installed executable (a
// copy of the build's, in a folder of its own) then holds the package's bytes and the host runs
// again from it, with a new control channel.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { waitForControlPage } from "../lib/control-page.mjs";
import { HostControl } from "../lib/control.mjs";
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
    sha256,
    sign,
    skipUnlessUpdatable,
    startInstalledHost,
    waitForUpdateTitle,
} from "../lib/updates.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { screenshot } from "../lib/x11.mjs";

skipUnlessUpdatable();

const service = new ServiceControl();
const NEW_VERSION = "4.19.0";

test("check, download, install and restart", { timeout: scaled(180000) }, async () => {
    const { installed, before, host, control, end } = await startInstalledHost(service, "nuvek-update");
    let restarted;
    try {
        const pkg = packageOf(installed, NEW_VERSION);
        const signature = await sign(pkg, "test");
        // Nothing published yet: the start-up check finds the running version current.
        await settleManualUpdates(control);

        // An open workspace at its application page, whose page has nothing unsaved.
        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        await openWorkspace(control, "acme");
        await control.eval("workspace-acme", `setTimeout(() => location.assign("${appPath("acme")}"), 0); return true;`);
        await waitForPage(control, "workspace-acme", appPath("acme"));
        await service.waitForReport({ kind: "load", slug: "acme" }, { pred: (r) => r.page === "app" });

        await publish(service, { version: NEW_VERSION, bytes: pkg, signature, notes: "Faster start-up." });
        await clickControl(control, "check-update");
        const found = await waitForUpdateTitle(control, "An Update Is Available");
        assert.equal(found.detail, `NUVEK ${NEW_VERSION} is ready to download.`);
        assert.deepEqual([found.icon, found.iconState], ["✓", "normal"]);
        assert.equal(found.notes, "Faster start-up.");
        assert.deepEqual(found.notice, { shown: true, title: "An update is available." });
        assert.equal(found.tab, "Software Update · 1");
        assert.equal(found.documentTitle, "Update Available — NUVEK");
        assert.deepEqual(found.download, { shown: true, enabled: true, text: "Download Update" });
        assert.equal(found.install.shown, false);
        const feed = await service.waitForRequest({ method: "GET", pathPrefix: "/api/desktop/updates/" });
        assert.match(feed.path, /^\/api\/desktop\/updates\/linux\/[a-z0-9_]+\/4\.18\.0$/);
        await screenshot(artifact("update-available.png"));

        await recordUpdatePanel(control);
        await clickControl(control, "download-update");
        const ready = await waitForUpdateTitle(control, "Ready to Install", { timeoutMs: 120000 });
        assert.equal(ready.detail, `NUVEK ${NEW_VERSION} has been downloaded and its signature verified.`);
        assert.deepEqual(ready.install, { shown: true, enabled: true, text: "Install and Restart…" });
        assert.equal(ready.download.shown, false);
        assert.equal(ready.progress.shown, false);
        assert.deepEqual(ready.notice, { shown: true, title: "An update is ready to install." });
        const seen = await recordedUpdatePanel(control);
        const distinct = [...new Set(seen.progress)];
        console.log(`download bar: ${seen.progress.length} updates, values ${JSON.stringify(distinct)}`);
        assert.deepEqual(seen.titles, ["Downloading Update…", "Ready to Install"]);
        const values = seen.progress;
        assert.equal(values.at(-1), 100, "the bar ends full");
        assert.ok(values.some((v) => v > 0 && v < 100), "the bar shows the download part-way");
        for (let i = 1; i < values.length; i++) assert.ok(values[i] >= values[i - 1], "the bar never goes back");
        const download = await service.waitForRequest({ method: "GET", pathPrefix: "/_downloads/" });
        assert.equal(download.status, 200);
        assert.ok(before.equals(fs.readFileSync(installed)), "downloading alone changes nothing on disk");
        await screenshot(artifact("ready-to-install.png"));

        // The restarted host should find nothing newer.
        await service.withdrawUpdate();
        const pid = host.proc.pid;
        const image = runningImage(pid);
        assert.equal(image.link, installed);
        await clickControl(control, "install-update");
        const asked = await service.waitForReport({ kind: "prepare-quit", slug: "acme" });
        assert.equal(asked.path, "/org/acme/app");
        await service.waitForReport(
            { kind: "prepare-quit-replied", slug: "acme" },
            { pred: (r) => r.id === asked.id && r.allowed === true },
        );

        // The old process image goes away with its control channel; the new one opens its own.
        await waitFor(() => control.broken, { timeoutMs: 60000, what: "the old control channel to close" });
        restarted = await HostControl.connect(undefined, { timeoutMs: 60000 });
        await waitForControlPage(restarted);
        assert.equal(sha256(fs.readFileSync(installed)), sha256(pkg), "the installed file is the package");
        assert.equal(fs.statSync(installed).mode & 0o777, 0o755);
        const now = runningImage(pid);
        assert.equal(now.link, installed, "the process runs the installed file, not a deleted one");
        assert.notEqual(now.ino, image.ino, "the process runs the new file");
        assert.equal(now.ino, fs.statSync(installed).ino);
        assert.equal(host.proc.exitCode, null, "the host restarted in place and still runs");
        const labels = (await restarted.windows()).map((w) => w.label);
        assert.deepEqual(labels, ["controls"]);
        await screenshot(artifact("restarted.png"));

        const exit = await quitFromMenu(restarted, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        restarted?.close();
        await end();
    }
});
