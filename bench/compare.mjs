// The host against the bare reference program, in turns (A B A B ...), inside the end-to-end
// harness's namespaces (tests/e2e/run: Xvfb, session bus, test service). Started by bench/run.
//
// Environment: NUVEK_BIN (test build of the host), BENCH_REFERENCE, BENCH_SHIM (the preloaded
// first-reply timer), BENCH_PAIRS (10), BENCH_CALLS (10000), BENCH_CPU_SECONDS (20),
// BENCH_SETTLE_MS (3000), BENCH_SAVE_MIB (50: the document handed over for saving),
// BENCH_UPDATE_MIB (200: the update package downloaded once after the pairs, 0 for none),
// BENCH_REFERENCE_SESSIONS ("own": each extra window of the reference has a network session and
// data folder of its own, as each workspace of the host has; "shared": WebKit's default session).
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { HostControl } from "../tests/e2e/lib/control.mjs";
import { ServiceControl } from "../tests/e2e/lib/service.mjs";
import { clickControl, copyHost, publish, settleManualUpdates, sign, waitForUpdateTitle } from "../tests/e2e/lib/updates.mjs";
import { artifact, serviceOrigin, sleep, waitFor } from "../tests/e2e/lib/util.mjs";
import { cpuSeconds, memory, peakRss, processTree, resetPeakRss, treeCpuSeconds } from "./procs.mjs";
import { median, table } from "./stats.mjs";

const env = process.env;
const PAIRS = Number(env.BENCH_PAIRS ?? 10);
const CALLS = Number(env.BENCH_CALLS ?? 10000);
const CPU_SECONDS = Number(env.BENCH_CPU_SECONDS ?? 20);
const SETTLE_MS = Number(env.BENCH_SETTLE_MS ?? 3000);
const SAVE_MIB = Number(env.BENCH_SAVE_MIB ?? 50);
const UPDATE_MIB = Number(env.BENCH_UPDATE_MIB ?? 200);
const SLUGS = ["acme", "globex", "initech"];
const REFERENCE_SESSIONS = env.BENCH_REFERENCE_SESSIONS ?? "own";
const programs = {
    host: { bin: env.NUVEK_BIN },
    reference: { bin: env.BENCH_REFERENCE },
};
const service = new ServiceControl();
const log = (text) => process.stderr.write(`bench: ${text}\n`);
const epochNow = () => performance.timeOrigin + performance.now();
let launches = 0;

// The page's own timing of `calls` sequential get_installation calls through its bridge glue.
// WebKit rounds performance.now() down to whole milliseconds, so each call starts on a tick edge
// and, once answered, the page spins to the next edge: the call took the ticks in between less the
// spin, whose length comes from the spin loop's iterations per tick (calibrated as it runs).
const BRIDGE_SCRIPT = (calls) => `
    const invoke = window.__NUVEK__.invoke;
    const now = () => performance.now();
    const toEdge = () => {
        const from = now();
        let t = from;
        let spins = 0;
        while (t === from) {
            t = now();
            spins++;
        }
        return { t, spins, ticks: t - from };
    };
    const perTick = [];
    const calibrate = () => {
        toEdge();
        for (let i = 0; i < 9; i++) {
            const e = toEdge();
            if (e.ticks === 1) perTick.push(e.spins);
        }
        const recent = perTick.slice(-45).sort((a, b) => a - b);
        return recent[recent.length >> 1];
    };
    let spinsPerMs = calibrate();
    const times = new Float64Array(${calls});
    let edge = toEdge().t;
    for (let i = 0; i < times.length; i++) {
        if (i % 200 === 199) {
            spinsPerMs = calibrate();
            edge = toEdge().t;
        }
        await invoke("get_installation");
        const next = toEdge();
        times[i] = next.t - edge - next.spins / spinsPerMs;
        edge = next.t;
    }
    times.sort();
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    let sum = 0;
    for (const t of times) sum += t;
    return { p50: at(0.5), p99: at(0.99), mean: sum / times.length, spinsPerMs };`;

const DCL_SCRIPT = (pathname) => `
    const nav = performance.getEntriesByType("navigation")[0];
    return location.pathname === ${JSON.stringify(pathname)} && nav && nav.domContentLoadedEventStart > 0
        ? performance.timeOrigin + nav.domContentLoadedEventStart : null;`;

// One download of a signed package of UPDATE_MIB by the host, run from a copy of its executable in
// the run's private /tmp (the package file is written beside it): the UI process's peak resident
// memory above its level before the download, in MiB.
async function updatePeak() {
    const bytes = crypto.randomBytes(UPDATE_MIB * 1048576);
    const signature = await sign(bytes, "test");
    const run = start("host", copyHost(programs.host.bin));
    let control;
    try {
        await startupMs(run);
        control = await HostControl.connect(run.socket, { timeoutMs: 60000 });
        await settleManualUpdates(control);
        await publish(service, { version: "99.0.0", bytes, signature, name: "bench-package" });
        await clickControl(control, "check-update");
        await waitForUpdateTitle(control, "An Update Is Available");
        await sleep(SETTLE_MS);
        const before = resetPeakRss(run.proc.pid);
        await clickControl(control, "download-update");
        await waitForUpdateTitle(control, "Ready to Install", { timeoutMs: 300000 });
        return peakRss(run.proc.pid) - before;
    } finally {
        control?.close();
        await stop(run);
        await service.reset();
        await service.setSigninPolicy({ approve: false });
    }
}

function start(kind, bin = programs[kind].bin) {
    const n = ++launches;
    const mark = path.join(env.XDG_RUNTIME_DIR, `bench-${n}.first-reply`);
    const socket = path.join(env.XDG_RUNTIME_DIR, `bench-${n}.sock`);
    const out = fs.openSync(artifact(`${kind}-${n}.log`), "w");
    const t0 = process.hrtime.bigint();
    const proc = spawn(bin, [], {
        env: {
            ...env,
            LD_PRELOAD: env.BENCH_SHIM,
            BENCH_FIRST_REPLY_FILE: mark,
            NUVEK_TEST_CONTROL: socket,
            BENCH_REFERENCE_SESSIONS: REFERENCE_SESSIONS,
        },
        stdio: ["ignore", out, out],
    });
    fs.closeSync(out);
    const exited = new Promise((resolve) => proc.on("exit", resolve));
    return { kind, proc, t0, mark, socket, exited };
}

async function startupMs(run) {
    const text = await waitFor(
        () => {
            const t = fs.existsSync(run.mark) ? fs.readFileSync(run.mark, "utf8") : "";
            return t.endsWith("\n") ? t : null;
        },
        { timeoutMs: 60000, intervalMs: 10, what: `the first bridge reply of the ${run.kind}` },
    );
    return Number(BigInt(text.trim()) - run.t0) / 1e6;
}

// Kills the program and every process it started, and waits until all of them are gone, so that
// the next program's pages are not shared with this one's.
async function stop(run) {
    const pids = processTree(run.proc.pid).map((p) => p.pid);
    for (const pid of pids) {
        try {
            process.kill(pid, "SIGKILL");
        } catch {}
    }
    await run.exited;
    await waitFor(() => pids.every((pid) => !fs.existsSync(`/proc/${pid}`)), {
        timeoutMs: 20000,
        what: "the end of the program's processes",
    });
}

async function openWindow(run, control, slug) {
    const label = `workspace-${slug}`;
    const pathname = `/org/${slug}/auth/login`;
    const t0 = epochNow();
    if (run.kind === "host") {
        const answer = await control.eval(
            "controls",
            `return await window.__NUVEK__.invoke("open_workspace", { slug: ${JSON.stringify(slug)} }).then(() => null, (e) => "error: " + e);`,
        );
        if (answer !== null) throw new Error(`open_workspace ${slug}: ${answer}`);
    } else {
        await control.expectOk({ op: "open", label, url: serviceOrigin() + pathname });
    }
    await waitFor(async () => (await control.windows()).some((w) => w.label === label), {
        timeoutMs: 30000,
        intervalMs: 20,
        what: `window ${label}`,
    });
    const dcl = await control.waitForEval(label, DCL_SCRIPT(pathname), { timeoutMs: 60000 });
    return dcl - t0;
}

async function closeWindow(control, label) {
    await control.expectOk({ op: "close", label });
    await waitFor(async () => !(await control.windows()).some((w) => w.label === label), {
        timeoutMs: 60000,
        what: `the close of ${label}`,
    });
}

// A workspace page (the control page of the reference, whose bridge answers anything) hands a
// document of SAVE_MIB over for saving, as Base64 text longer than any document the host accepts:
// the host parses the whole message and answers "Invalid document" without a dialog. The figure is
// the UI process's peak resident memory above its level before the call, per byte of the document.
async function savePeak(run, control) {
    const label = run.kind === "host" ? "workspace-acme" : "controls";
    const chars = Math.floor((SAVE_MIB * 1048576) / 4) * 4;
    await control.eval(label, `window.__benchDocument = "A".repeat(${chars}); return true;`);
    await sleep(1000);
    const before = resetPeakRss(run.proc.pid);
    const answer = await control.eval(
        label,
        `return await window.__NUVEK__.invoke("save_workspace_file", { name: "report.pdf", content: window.__benchDocument, encoding: "base64" }).then((v) => "saved " + v, (e) => String(e));`,
        { timeoutMs: 120000 },
    );
    const peak = peakRss(run.proc.pid);
    await control.eval(label, "delete window.__benchDocument; return true;");
    if (run.kind === "host" && answer !== "Invalid document") throw new Error(`the save answered ${answer}`);
    return (peak - before) / SAVE_MIB;
}

async function cpuPercent(pid, seconds, sampleTree) {
    const before = sampleTree ? treeCpuSeconds(pid) : cpuSeconds(pid);
    const t0 = performance.now();
    await sleep(seconds * 1000);
    const used = (sampleTree ? treeCpuSeconds(pid) : cpuSeconds(pid)) - before;
    return (100 * used) / ((performance.now() - t0) / 1000);
}

async function measure(kind) {
    const run = start(kind);
    let control;
    try {
        const startup = await startupMs(run);
        control = await HostControl.connect(run.socket, { timeoutMs: 60000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;");
        await sleep(SETTLE_MS);
        const idle = memory(run.proc.pid);
        const bridge = await control.eval("controls", BRIDGE_SCRIPT(CALLS), { timeoutMs: 300000 });
        const opens = [];
        for (const slug of SLUGS) opens.push(await openWindow(run, control, slug));
        await sleep(SETTLE_MS);
        const three = memory(run.proc.pid);
        // The CPU figure: the control page idle and one workspace window (the host polls its sign-in).
        for (const slug of SLUGS.slice(1)) await closeWindow(control, `workspace-${slug}`);
        await sleep(SETTLE_MS);
        let cpu;
        let cpuTree;
        if (kind === "host") {
            // A sign-in the service keeps pending: the host polls its exchange every 2 s.
            const since = (await service.requests()).at(-1)?.seq ?? 0;
            await control.eval("workspace-acme", "document.getElementById('sign-in').click()");
            await service.waitForRequest(
                { method: "POST", path: "/api/auth/qav/exchange" },
                { pred: (r) => r.seq > since, timeoutMs: 30000 },
            );
        }
        const treeBefore = treeCpuSeconds(run.proc.pid);
        const t0 = performance.now();
        cpu = await cpuPercent(run.proc.pid, CPU_SECONDS, false);
        cpuTree = (100 * (treeCpuSeconds(run.proc.pid) - treeBefore)) / ((performance.now() - t0) / 1000);
        const save = SAVE_MIB > 0 ? await savePeak(run, control) : NaN;
        return { startup, idle, three, bridge, opens, cpu, cpuTree, save };
    } finally {
        control?.close();
        await stop(run);
    }
}

const fmtMem = (m) =>
    `${m.total.toFixed(0)} MiB (ui ${m.parts.ui.mib.toFixed(0)}, web ${m.parts.web.count}× ${m.parts.web.mib.toFixed(0)}, ` +
    `network ${m.parts.network.count}× ${m.parts.network.mib.toFixed(0)}${m.parts.gpu.count ? `, gpu ${m.parts.gpu.mib.toFixed(0)}` : ""})`;

async function main() {
    for (const [kind, p] of Object.entries(programs)) {
        if (!p.bin || !fs.existsSync(p.bin)) throw new Error(`no ${kind} program at ${p.bin}`);
    }
    await service.reset();
    await service.setSigninPolicy({ approve: false });
    const results = { host: [], reference: [] };
    for (let pair = 0; pair <= PAIRS; pair++) {
        for (const kind of ["host", "reference"]) {
            const r = await measure(kind);
            const tag = pair === 0 ? "warm-up" : `pair ${pair}/${PAIRS}`;
            log(
                `${tag} ${kind}: start-up ${r.startup.toFixed(0)} ms, bridge p50 ${r.bridge.p50.toFixed(3)} p99 ${r.bridge.p99.toFixed(3)} ms, ` +
                    `open ${r.opens.map((o) => o.toFixed(0)).join("/")} ms, idle ${fmtMem(r.idle)}, three ${fmtMem(r.three)}, ` +
                    `cpu ${r.cpu.toFixed(2)}% (tree ${r.cpuTree.toFixed(2)}%), save peak ${r.save.toFixed(2)}× the document`,
            );
            if (pair > 0) results[kind].push(r);
        }
    }
    const update = UPDATE_MIB > 0 ? await updatePeak() : NaN;
    log(`update download of ${UPDATE_MIB} MiB: UI process peak +${update.toFixed(0)} MiB`);
    results.update = { mib: UPDATE_MIB, peak: update };
    fs.writeFileSync(artifact("results.json"), JSON.stringify(results, null, 1));
    const col = (kind, f) => results[kind].map(f);
    const row = (name, unit, digits, f, extra = {}) => ({
        name,
        unit,
        digits,
        host: col("host", f),
        reference: col("reference", f),
        ...extra,
    });
    console.log(
        table([
            row("start-up to the first bridge answer", "ms", 0, (r) => r.startup, { goal: 1.0 }),
            row(`bridge round trip p50 (${CALLS} calls)`, "ms", 3, (r) => r.bridge.p50, { goal: 1.0 }),
            row(`bridge round trip p99 (${CALLS} calls)`, "ms", 3, (r) => r.bridge.p99, { goal: 1.0 }),
            row("bridge round trip mean", "ms", 3, (r) => r.bridge.mean),
            row("memory, control window idle", "MiB PSS", 0, (r) => r.idle.total, { goal: 1.0 }),
            row("memory, control window idle", "MiB USS", 0, (r) => r.idle.uss),
            row(`memory, three more windows (reference: ${REFERENCE_SESSIONS} sessions)`, "MiB PSS", 0, (r) => r.three.total, { goal: 1.02 }),
            row("  of it the network processes", "MiB PSS", 0, (r) => r.three.parts.network.mib),
            row("  of it the UI process", "MiB PSS", 0, (r) => r.three.parts.ui.mib),
            row("memory, three more windows", "MiB USS", 0, (r) => r.three.uss),
            row("open window to DOMContentLoaded, 1st", "ms", 0, (r) => r.opens[0]),
            row("open window to DOMContentLoaded, 2nd+3rd", "ms", 0, (r) => (r.opens[1] + r.opens[2]) / 2),
            row(`CPU of the UI process over ${CPU_SECONDS} s, 1 window + controls`, "% of a core", 2, (r) => r.cpu, {
                goalText: `host < 0.5 % (host polls a sign-in) ${median(results.host.map((r) => r.cpu)) < 0.5 ? "met" : "OFF"}`,
            }),
            row(`CPU of all its processes over ${CPU_SECONDS} s`, "% of a core", 2, (r) => r.cpuTree),
            row(`UI process peak on a save of a ${SAVE_MIB} MiB document`, "× the document", 2, (r) => r.save, {
                goalText: `host ≤ 4.00 × ${median(results.host.map((r) => r.save)) <= 4 ? "met" : "OFF"}`,
            }),
        ]),
    );
    if (UPDATE_MIB > 0) {
        console.log(
            `update download of ${UPDATE_MIB} MiB: UI process peak +${update.toFixed(0)} MiB; ` +
                `goal < 64 MiB ${update < 64 ? "met" : "OFF"}`,
        );
    }
    const last = (kind) => results[kind].at(-1);
    if (PAIRS === 0) return;
    console.log(`\nlast pair, idle:  host ${fmtMem(last("host").idle)}; reference ${fmtMem(last("reference").idle)}`);
    console.log(`last pair, three: host ${fmtMem(last("host").three)}; reference ${fmtMem(last("reference").three)}`);
}

main().then(
    () => process.exit(0),
    (error) => {
        console.error(`bench: ${error.stack ?? error}`);
        process.exit(1);
    },
);
