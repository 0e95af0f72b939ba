// A bare or broken environment: the control page and a workspace load without a MIME database or
// GSettings schemas in the data folders named (the system's schemas are added, with one warning),
// and an unusable libcurl is named once in the output while the page shows its own failure texts.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { assertControlPageServed, waitForControlPage } from "../lib/control-page.mjs";
import { endHost, openWorkspace, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { hostBinary, hostOutput } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { waitForUpdateTitle } from "../lib/updates.mjs";
import { scaled, skip, sleep, waitFor } from "../lib/util.mjs";

const run = promisify(execFile);

if (!hostBinary() || !process.env.NUVEK_BUILD_DIR) {
    skip("NUVEK_BIN or NUVEK_BUILD_DIR is not set: configure with -DNUVEK_TEST_BUILD=ON");
}

const service = new ServiceControl();

const linesWith = (output, text) => output.split("\n").filter((line) => line.includes(text));

test("without a MIME database or GSettings schemas the control page and a workspace load", { timeout: scaled(200000) }, async () => {
    await service.reset();
    // /usr/local/share alone, as some systems set it; an empty folder where that one has a database
    // or schemas.
    let dataDirs = "/usr/local/share";
    if (["mime", "glib-2.0/schemas"].some((dir) => fs.existsSync(path.join(dataDirs, dir)))) {
        dataDirs = fs.mkdtempSync(path.join(os.tmpdir(), "no-mime-"));
    }
    const dataHome = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, ".local/share");
    assert.ok(!fs.existsSync(path.join(dataHome, "mime")), "the case's data home has no MIME database");
    const session = await startControlledHost("nuvek-no-mime-database", { env: { XDG_DATA_DIRS: dataDirs } });
    try {
        const { host, control } = session;
        await assertControlPageServed(control);
        // WebKit's network process, which aborts without schemas, serves both.
        await openWorkspace(control, "acme");
        await waitForUpdateTitle(control, "NUVEK is up to date", { timeoutMs: 60000 });
        const lines = linesWith(hostOutput(host), "GSettings schemas");
        assert.equal(lines.length, 1, `one warning:\n${hostOutput(host)}`);
        const now = dataDirs === "/usr/local/share" ? "/usr/local/share:/usr/share" : `${dataDirs}:/usr/local/share:/usr/share`;
        assert.ok(lines[0].includes(`XDG_DATA_DIRS (${dataDirs})`) && lines[0].endsWith(`: it is now ${now}`), lines[0]);
        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }
});

// Last: libcurl stays unusable in the case's mount namespace until the bind mount is undone.
test("an unusable libcurl is named once", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const { stdout } = await run("sh", ["-c", "ldconfig -p | sed -n 's/^\\s*libcurl.so.4 (.*x86-64.*) => //p' | head -1"]);
    const library = fs.realpathSync(stdout.trim());
    const empty = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "no-curl-")), "libcurl.so.4");
    fs.writeFileSync(empty, "");
    await run("mount", ["--bind", empty, library]);
    let session = null;
    try {
        session = await startControlledHost("nuvek-no-libcurl");
        const { host, control } = session;
        await waitForControlPage(control);
        // The check at start fails with the page's own texts.
        await waitForUpdateTitle(control, "Unable to Check for Updates", { timeoutMs: 60000 });
        await sleep(scaled(2000));
        const lines = linesWith(hostOutput(host), "libcurl");
        assert.equal(lines.length, 1, `libcurl named once:\n${hostOutput(host)}`);
        assert.match(lines[0], /^nuvek: libcurl could not be loaded: .*libcurl\.so\.4.*; HTTPS requests fail$/);
        await quitFromMenu(session);
    } finally {
        if (session) await endHost(session);
        await run("umount", [library]);
    }
});
