// A package whose signature does not verify against the test key is never installed: signed with
// another key, or changed after signing, the control page reports "Update Not Downloaded" and the
// installed executable keeps its bytes.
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
import { artifact, scaled } from "../lib/util.mjs";
import { screenshot } from "../lib/x11.mjs";

skipUnlessUpdatable();

const service = new ServiceControl();

test("bad signatures: nothing is installed", { timeout: scaled(180000) }, async () => {
    const { installed, before, host, control, end } = await startInstalledHost(service, "nuvek-update-refused");
    try {
        const pkg = packageOf(installed, "4.19.0");
        const tampered = Buffer.from(pkg);
        tampered[tampered.length - 100] ^= 0x01;
        const cases = [
            { name: "signed with another key", version: "4.19.0", bytes: pkg, signature: await sign(pkg, "other") },
            { name: "changed after signing", version: "4.19.1", bytes: tampered, signature: await sign(pkg, "test") },
        ];
        await settleManualUpdates(control);
        for (const [i, c] of cases.entries()) {
            await publish(service, { version: c.version, bytes: c.bytes, signature: c.signature, name: `pkg-${i}` });
            await clickControl(control, "check-update");
            await waitForUpdateTitle(control, "An Update Is Available");
            await clickControl(control, "download-update");
            const failed = await waitForUpdateTitle(control, "Update Not Downloaded", { timeoutMs: 120000 });
            assert.equal(
                failed.detail,
                "The download or signature check failed. Nothing was installed. Try again.",
                c.name,
            );
            assert.deepEqual([failed.icon, failed.iconState], ["!", "error"], c.name);
            assert.equal(failed.notice.shown, false, `${c.name}: no banner on an error`);
            assert.equal(failed.tab, "Software Update", c.name);
            assert.equal(failed.install.shown, false, `${c.name}: nothing to install`);
            assert.deepEqual(failed.download, { shown: true, enabled: true, text: "Download Update" }, c.name);
            assert.equal(failed.progress.shown, false, c.name);
            // The whole package came, and was refused after it arrived.
            const got = await service.waitForRequest({ method: "GET", path: `/_downloads/pkg-${i}` });
            assert.equal(got.status, 200, c.name);
            assert.ok(before.equals(fs.readFileSync(installed)), `${c.name}: the installed file is unchanged`);
            // The package was written beside the executable, and deleted once refused.
            assert.deepEqual(fs.readdirSync(path.dirname(installed)), ["nuvek"], `${c.name}: no package file left`);
            await screenshot(artifact(`refused-${i}.png`));
        }
        assert.equal(host.proc.exitCode, null);
        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        await end();
    }
});
