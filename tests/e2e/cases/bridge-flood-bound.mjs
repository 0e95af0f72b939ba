// A workspace page that sends 300 calls of a million characters each at once does not blow up the
// UI process: what waits to be decoded is bounded, the calls beyond the bound are refused (the page
// sees errors), every call is answered, the UI process's resident size stays well below what
// holding them all would take, and the control window keeps answering meanwhile. The figures are
// printed.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { skipWithoutHost } from "../lib/host.mjs";
import { endHost, openWorkspaceAtApp, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, sleep, waitFor } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const CALLS = 300;
const LENGTH = 1_000_000; // under one bridge message: each call is one message, decoded off the main thread
// The host lets at most 192 MiB wait to be decoded (64 MiB a window); with the engine's own copies
// of the messages in flight the UI process grew by about 70 MiB here, where holding every call grew
// it by 280 MiB and more (840 MiB with three-byte characters).
const GROWTH_BOUND_MIB = 400;
// The command's own answer to a document in a format it does not know: the call got through.
const COMMAND_ANSWER = "Unsupported file format";
const roundTripBoundMs = scaled(2000);

// Resident and proportional set sizes of a process, in MiB.
function memoryMiB(pid) {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)[1]) / 1024;
    return { rss: field("Rss"), pss: field("Pss") };
}

const flood = `
    const content = "x".repeat(${LENGTH});
    const answers = (window.__e2eFlood = []);
    for (let i = 0; i < ${CALLS}; i++) {
        window.__NUVEK_DESKTOP__.saveFile("flood-" + i + ".txt", content, "bogus").then(
            (value) => answers.push({ value }),
            (error) => answers.push({ error: String(error) }));
    }
    return true;`;

test("300 calls of a million characters: bounded, all answered, the control window answering", {
    timeout: scaled(300000),
}, async () => {
    await service.reset();
    const session = await startControlledHost("nuvek-bridge-flood-bound");
    const { host, control } = session;
    let workspaceControl;
    let sampler;
    try {
        const { label } = await openWorkspaceAtApp(control, service, "acme");
        // A connection of its own: the channel answers one request of a connection at a time.
        workspaceControl = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await sleep(scaled(1000));
        const pid = host.proc.pid;
        const base = memoryMiB(pid);
        const peak = { ...base };
        sampler = setInterval(() => {
            try {
                const now = memoryMiB(pid);
                peak.rss = Math.max(peak.rss, now.rss);
                peak.pss = Math.max(peak.pss, now.pss);
            } catch {
                // the host is gone: the checks below tell
            }
        }, 20);

        const started = Date.now();
        await workspaceControl.eval(label, flood, { timeoutMs: 60000 });
        let answered = 0;
        const done = waitFor(
            async () => {
                answered = await workspaceControl.eval(label, "return window.__e2eFlood.length;");
                return answered === CALLS;
            },
            { timeoutMs: 180000, intervalMs: 250, what: `answers to all ${CALLS} calls` },
        );
        let finished = false;
        done.then(
            () => (finished = true),
            () => (finished = true),
        );
        const roundTrips = [];
        while (!finished) {
            const at = Date.now();
            const platform = await control.eval(
                "controls",
                "return await window.__NUVEK__.invoke('get_installation').then((v) => v.platform, String);",
                { timeoutMs: 60000 },
            );
            roundTrips.push({ ms: Date.now() - at, platform });
        }
        await done;
        const took = Date.now() - started;
        await sleep(scaled(500)); // a last reading after the answers
        clearInterval(sampler);
        sampler = undefined;

        const answers = await workspaceControl.eval(label, "return window.__e2eFlood;", { timeoutMs: 60000 });
        const refused = answers.filter((a) => a.error !== undefined && a.error !== COMMAND_ANSWER);
        const kinds = [...new Set(refused.map((a) => a.error))];
        const ms = roundTrips.map((r) => r.ms).sort((a, b) => a - b);
        console.log(
            `UI process MiB before: Rss ${base.rss.toFixed(1)}, Pss ${base.pss.toFixed(1)}; peak: Rss ${peak.rss.toFixed(1)}, ` +
                `Pss ${peak.pss.toFixed(1)}; growth: Rss ${(peak.rss - base.rss).toFixed(1)}, Pss ${(peak.pss - base.pss).toFixed(1)}. ` +
                `${CALLS} calls answered in ${took} ms: ${answers.length - refused.length} by the command, ` +
                `${refused.length} refused (${kinds.join(" | ")}). Control round trips meanwhile: ${ms.length}, ` +
                `median ${ms[Math.floor(ms.length / 2)]} ms, worst ${ms.at(-1)} ms`,
        );

        assert.equal(host.proc.exitCode, null, "the host is still running");
        assert.equal(answers.length, CALLS, "every call was answered");
        assert.ok(answers.every((a) => a.error !== undefined), "no call saved anything");
        assert.ok(refused.length > 0, "some calls were refused by the bound");
        assert.ok(
            peak.rss - base.rss < GROWTH_BOUND_MIB,
            `the UI process grew by ${(peak.rss - base.rss).toFixed(0)} MiB`,
        );
        assert.ok(ms.length > 0, "the control window was asked during the flood");
        assert.ok(roundTrips.every((r) => r.platform === "linux"), JSON.stringify(roundTrips));
        assert.ok(ms.at(-1) < roundTripBoundMs, `a control round trip took ${ms.at(-1)} ms during the flood`);
    } finally {
        if (sampler) clearInterval(sampler);
        workspaceControl?.close();
        await endHost(session);
    }
});
