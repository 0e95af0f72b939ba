// Hostile traffic does not make the UI process grow: after three refused 60 MiB messages and three
// refused 10^6-deep ones from a workspace page, the resident size over a further 200,000 calls
// (refused and granted, from the workspace and the control window) stays within the swings of the
// garbage-collected heaps of its size after the first 100,000. The figures are printed.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { killHost, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const residentMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

// n calls in rounds of 1,000 at once, half refused by the permission check.
const burst = (n, granted, refused) => `
    for (let i = 0; i < ${n}; i += 1000) {
        const calls = [];
        for (let j = 0; j < 1000; j++) {
            calls.push(window.__NUVEK__.invoke(j % 2 ? "${granted}" : "${refused}").catch(() => {}));
        }
        await Promise.all(calls);
    }
    return true;`;

test("no growth under hostile traffic", { timeout: scaled(260000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-bridge-memory" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;");
        await control.eval("controls", "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' });");
        const login = `${serviceOrigin()}/org/acme/auth/login`;
        await control.waitForEval(
            "workspace-acme",
            `return location.href === ${JSON.stringify(login)} && document.readyState === "complete" ? true : null;`,
            { timeoutMs: 60000 },
        );
        const refusals = await control.eval(
            "workspace-acme",
            `const out = [];
             const big = "x".repeat(60 * 1024 * 1024);
             for (let i = 0; i < 3; i++) {
                 out.push(await window.__NUVEK__.invoke("get_installation", { big }).then(() => "answered", String));
             }
             let deep = 0;
             for (let i = 0; i < 1000000; i++) deep = [deep];
             for (let i = 0; i < 3; i++) {
                 out.push(await window.__NUVEK__.invoke("get_installation", { deep }).then(() => "answered", String));
             }
             return out;`,
            { timeoutMs: 120000 },
        );
        assert.equal(refusals.length, 6);
        assert.ok(!refusals.includes("answered"), refusals.join(" | "));

        const workspace = burst(1000, "get_rendering_preferences", "get_installation");
        const controls = burst(1000, "get_installation", "acknowledge_restart");
        const run = async (calls) => {
            for (let done = 0; done < calls; done += 2000) {
                await control.eval("workspace-acme", workspace, { timeoutMs: 60000 });
                await control.eval("controls", controls, { timeoutMs: 60000 });
            }
        };
        await run(100000);
        const base = residentMiB(host.proc.pid);
        const figures = [base];
        for (let round = 0; round < 4; round++) {
            await run(50000);
            figures.push(residentMiB(host.proc.pid));
        }
        console.log(`UI process resident MiB after 100,000 calls and every 50,000 more: ${figures.map((f) => f.toFixed(1)).join(", ")}`);
        // The garbage-collected heaps swing by several MiB from one reading to the next, up to about
        // 18 MiB for a single reading on a busy machine; the growth this guards against was about
        // 0.6 kB a call, over 100 MiB in these 200,000 calls, and it stays. So the lower of the last
        // two readings is held to the bound: a passing peak is not growth, a leak raises both.
        const settled = Math.min(...figures.slice(-2));
        assert.ok(settled - base < 16, `grew: ${figures.join(", ")}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
