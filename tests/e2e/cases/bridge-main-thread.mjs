// Long bridge calls do not hold the UI process's main thread: while a workspace page sends a refused
// 60 MiB call and a call of two million members, the control window's calls keep being answered,
// each within a bound with ample slack for a loaded machine. The figures are printed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { skipWithoutHost } from "../lib/host.mjs";
import { endHost, openWorkspace, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const boundMs = scaled(1000);

// The control window's calls for about a second, one after another with a short pause (a flood
// would only slow the long calls down): when each was made and how long its answer took.
const timedCalls = `
    const calls = [];
    const end = performance.now() + 1000;
    while (performance.now() < end) {
        const at = Date.now();
        const t = performance.now();
        const answer = await window.__NUVEK__.invoke("get_installation");
        calls.push({ at, ms: performance.now() - t, ok: answer.platform === "linux" });
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return calls;`;

test("the control window answers while long calls are decoded", { timeout: scaled(260000) }, async () => {
    await service.reset();
    const session = await startControlledHost("nuvek-bridge-main-thread");
    const { control } = session;
    let workspaceControl;
    try {
        const workspace = await openWorkspace(control, "acme");
        // A connection of its own: the channel answers one request of a connection at a time.
        workspaceControl = await HostControl.connect(undefined, { timeoutMs: 30000 });
        const sent = workspaceControl.eval(
            workspace,
            `const big = "x".repeat(60 * 1024 * 1024);
             const many = {};
             for (let i = 0; i < 2000000; i++) many["m" + i] = i;
             const timed = async (command, args) => {
                 const from = Date.now();
                 const answer = await window.__NUVEK__.invoke(command, args).then(() => "answered", String);
                 return { from, to: Date.now(), answer };
             };
             return [await timed("get_installation", { big }), await timed("get_rendering_preferences", many)];`,
            { timeoutMs: 220000 },
        );
        let long;
        sent.then(
            (value) => (long = value),
            (error) => (long = error),
        );
        const calls = [];
        while (long === undefined) {
            calls.push(...(await control.eval("controls", timedCalls, { timeoutMs: 60000 })));
        }
        assert.ok(Array.isArray(long), `the workspace's calls: ${long}`);
        const [refused, members] = long;
        assert.match(refused.answer, /not allowed/);
        // Past the permission check, to the host's own rule for a page off its application page.
        assert.equal(members.answer, "Open Settings in an NUVEK workspace.");

        // Only the control calls made while a long call was on its way count: the host was taking
        // it in and decoding it then.
        const during = calls.filter((c) => long.some((l) => c.at >= l.from && c.at <= l.to));
        const ms = during.map((c) => c.ms).sort((a, b) => a - b);
        const at = (q) => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))];
        console.log(
            `long calls took ${refused.to - refused.from} ms (60 MiB, refused) and ${members.to - members.from} ms ` +
                `(two million members); control calls meanwhile: ${ms.length}, median ${at(0.5)?.toFixed(1)} ms, ` +
                `99th percentile ${at(0.99)?.toFixed(1)} ms, worst ${ms.at(-1)?.toFixed(1)} ms`,
        );
        assert.ok(ms.length >= 10, `only ${ms.length} control calls overlapped the long calls`);
        assert.ok(
            during.every((c) => c.ok),
            "a control call got a wrong answer",
        );
        assert.ok(ms.at(-1) < boundMs, `a control call took ${ms.at(-1)} ms while the long calls were decoded`);
    } finally {
        workspaceControl?.close();
        await endHost(session);
    }
});
