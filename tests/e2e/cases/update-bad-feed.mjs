// Bad answers of the update feed and of the package download are refused with the control page's
// failure texts, and nothing is installed: a feed answer that is not JSON, one without a
// signature, a package longer than its announced length, and a redirect for the package.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { hostOutput, quitFromMenu } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import {
    clickControl,
    packageOf,
    publish,
    settleManualUpdates,
    sign,
    skipUnlessUpdatable,
    startInstalledHost,
    waitForUpdateTitle,
} from "../lib/updates.mjs";
import { scaled, serviceOrigin } from "../lib/util.mjs";

skipUnlessUpdatable();

const service = new ServiceControl();
const FEED = "/api/desktop/updates/";
const CHECK_FAILED = [
    "Unable to Check for Updates",
    "Check your connection and try again. Your current installation remains available.",
];
const NOT_DOWNLOADED = [
    "Update Not Downloaded",
    "The download or signature check failed. Nothing was installed. Try again.",
];

let run = null;

test("bad feed answers and downloads are refused", { timeout: scaled(150000) }, async () => {
    run = await startInstalledHost(service, "nuvek-update-bad-feed");
    const { installed, before, control } = run;
    try {
        const pkg = packageOf(installed, "4.19.0");
        const signature = await sign(pkg, "test");
        const packageUrl = `${serviceOrigin()}/_downloads/good`;

        const rows = [
            {
                name: "feed answer is not JSON",
                rule: { method: "GET", pathPrefix: FEED, response: { status: 200, headers: { "content-type": "application/json" }, body: '{"version": "4.19.0", "url": ' } },
                expect: CHECK_FAILED,
            },
            {
                name: "feed answer without a signature",
                rule: { method: "GET", pathPrefix: FEED, response: { status: 200, body: { version: "4.19.0", notes: "", pub_date: "2026-12-15T00:00:00Z", url: packageUrl } } },
                expect: CHECK_FAILED,
            },
            {
                name: "redirect for the package",
                rule: { method: "GET", path: "/_downloads/good", response: { status: 302, headers: { location: `${serviceOrigin()}/_downloads/elsewhere` }, body: "" } },
                download: true,
                expect: NOT_DOWNLOADED,
                after: async () => {
                    const followed = await service.requests({ path: "/_downloads/elsewhere" });
                    assert.deepEqual(followed, [], "the redirect is not followed");
                },
            },
            {
                // Only the announced bytes belong to the answer: the package arrives cut short.
                name: "package longer than announced",
                rule: { method: "GET", path: "/_downloads/good", response: { passthrough: true, contentLength: pkg.length >> 1 } },
                download: true,
                expect: NOT_DOWNLOADED,
            },
        ];

        await settleManualUpdates(control);
        await publish(service, { version: "4.19.0", bytes: pkg, signature, name: "good" });
        for (const row of rows) {
            await service.clearRules();
            await service.addRule(row.rule);
            await clickControl(control, "check-update");
            if (row.download) {
                await waitForUpdateTitle(control, "An Update Is Available");
                await clickControl(control, "download-update");
            }
            const panel = await waitForUpdateTitle(control, row.expect[0], { timeoutMs: 120000 });
            assert.equal(panel.detail, row.expect[1], row.name);
            assert.deepEqual([panel.icon, panel.iconState], ["!", "error"], row.name);
            assert.equal(panel.install.shown, false, `${row.name}: nothing to install`);
            assert.equal(panel.notice.shown, false, row.name);
            assert.equal(panel.download.shown, row.download === true, `${row.name}: download offered again`);
            await row.after?.();
            assert.ok(before.equals(fs.readFileSync(installed)), `${row.name}: the installed file is unchanged`);
            assert.deepEqual(fs.readdirSync(path.dirname(installed)), ["nuvek"], `${row.name}: no package file left`);
        }
        assert.equal(run.host.proc.exitCode, null);
    } catch (error) {
        await endRun();
        throw error;
    }
});

// The package answer's bytes past its Content-Length must not reach the next request (the next
// check) as its answer ("Unsupported protocol" when a connection was kept alive after it).
test(
    "after the refusals the same feed and package download fine",
    { timeout: scaled(150000) },
    async () => {
        try {
            await service.clearRules();
            const { installed, before, control } = run;
            await clickControl(control, "check-update");
            await waitForUpdateTitle(control, "An Update Is Available");
            await clickControl(control, "download-update");
            await waitForUpdateTitle(control, "Ready to Install", { timeoutMs: 120000 });
            assert.ok(before.equals(fs.readFileSync(installed)));
        } finally {
            await endRun();
        }
    },
);

async function endRun() {
    if (!run) return;
    try {
        await service.setQuitPolicy({ allowed: true, reply: true, delayMs: 0 });
        const exit = await quitFromMenu(run.control, run.host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(run.host)}`);
    } finally {
        await run.end();
        run = null;
    }
}
