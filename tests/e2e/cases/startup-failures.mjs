// Start-up that cannot work ends before the first web view with "NUVEK could not start: <cause>"
// and exit code 1: a data folder that is a regular file, a session bus address that leads
// nowhere, and no session bus at all (single-instance start-up needs one).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { artifact, scaled } from "../lib/util.mjs";
import { webProcesses } from "../lib/web-process.mjs";
import { findWindows } from "../lib/x11.mjs";

skipWithoutHost();

const fileHome = artifact("data-home-with-a-file");

const cases = [
    {
        name: "data-folder-is-a-file",
        env: { XDG_DATA_HOME: fileHome },
        prepare: () => {
            fs.mkdirSync(fileHome, { recursive: true });
            fs.writeFileSync(path.join(fileHome, "space.zemcorp.nuvek"), "not a folder");
        },
        message: `NUVEK could not start: the data folder ${fileHome}/space.zemcorp.nuvek cannot be used: `,
    },
    {
        name: "bus-not-there",
        env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/tmp/no-bus-here" },
        message: "NUVEK could not start: the session bus unix:path=/tmp/no-bus-here cannot be reached: ",
    },
    {
        name: "no-bus",
        env: { DBUS_SESSION_BUS_ADDRESS: undefined },
        message: "NUVEK could not start: single-instance start-up needs a session bus, and there is none: ",
    },
];

test("start-up failures are reported before any window", { timeout: scaled(120000) }, async () => {
    for (const c of cases) {
        c.prepare?.();
        const host = startHost({ name: `nuvek-${c.name}`, env: c.env });
        try {
            const exit = await waitForExit(host, 20000);
            const output = hostOutput(host);
            assert.deepEqual(exit, { code: 1, signal: null }, `${c.name}: ${output}`);
            assert.ok(output.includes(c.message), `${c.name}: ${output}`);
            assert.deepEqual(await findWindows("NUVEK"), [], `${c.name}: no window was mapped`);
            assert.deepEqual(webProcesses(), [], `${c.name}: no web process was started`);
        } finally {
            await killHost(host);
        }
    }
});
