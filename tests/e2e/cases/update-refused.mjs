// A package whose signature does not verify against the test key is never installed: signed with
// another key, or changed after signing, the control page reports "Update Not Downloaded" and the
// installed executable keeps its bytes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { waitForControlPage } from "../lib/control-page.mjs";
import { HostControl } from "../lib/control.mjs";
import { hostBinary, hostOutput, killHost, quitFromMenu, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import {
    clickControl,
    copyHost,
    packageOf,
    publish,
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

test("bad signatures: nothing is installed", { timeout: 180000 }, async () => {
    await service.reset();
    const installed = copyHost(hostBinary());
    const before = fs.readFileSync(installed);
    const pkg = packageOf(installed, "4.19.0");
    const tampered = Buffer.from(pkg);
    tampered[tampered.length - 100] ^= 0x01;
    const cases = [
        { name: "signed with another key", version: "4.19.0", bytes: pkg, signature: await sign(pkg, "other") },
        { name: "changed after signing", version: "4.19.1", bytes: tampered, signature: await sign(pkg, "test") },
    ];

    const host = startHost({ name: "nuvek-update-refused", bin: installed });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(control);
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
        control?.close();
        await killHost(host);
        fs.rmSync(installed, { force: true });
    }
});
