// What bench/compare.mjs reads from /proc: a program's process tree, the PSS of its UI, web and
// network processes, and CPU time.
import fs from "node:fs";

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

function readStat(pid) {
    try {
        const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        // The name is in parentheses and may hold spaces: split after the last ")".
        const close = text.lastIndexOf(")");
        const name = text.slice(text.indexOf("(") + 1, close);
        const fields = text.slice(close + 2).split(" ");
        return { pid, name, ppid: Number(fields[1]), utime: Number(fields[11]), stime: Number(fields[12]) };
    } catch {
        return null;
    }
}

// The process and all its descendants (WebKit starts its helpers through bubblewrap).
export function processTree(rootPid) {
    const all = fs
        .readdirSync("/proc")
        .filter((e) => /^\d+$/.test(e))
        .map((e) => readStat(Number(e)))
        .filter(Boolean);
    const children = new Map();
    for (const p of all) {
        if (!children.has(p.ppid)) children.set(p.ppid, []);
        children.get(p.ppid).push(p);
    }
    const root = all.find((p) => p.pid === rootPid);
    if (!root) return [];
    const out = [root];
    for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i].pid) ?? []));
    return out;
}

// PSS and the private part (USS) of one process, in KiB.
function rollup(pid) {
    try {
        const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
        const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
        return { pss: kib("Pss"), uss: kib("Private_Clean") + kib("Private_Dirty") };
    } catch {
        return { pss: 0, uss: 0 };
    }
}

const kindOf = (name) =>
    name.startsWith("WebKitWebProces") ? "web"
    : name.startsWith("WebKitNetworkPr") ? "network"
    : name.startsWith("WebKitGPUProces") ? "gpu"
    : null;

// PSS in MiB summed over the UI process and its WebKit web, network (and GPU) processes, with the
// count and share of each kind, and the private memory (USS) of the same processes.
export function memory(rootPid) {
    const parts = { ui: { count: 0, mib: 0 }, web: { count: 0, mib: 0 }, network: { count: 0, mib: 0 }, gpu: { count: 0, mib: 0 } };
    let uss = 0;
    for (const p of processTree(rootPid)) {
        const kind = p.pid === rootPid ? "ui" : kindOf(p.name);
        if (!kind) continue;
        const r = rollup(p.pid);
        parts[kind].count += 1;
        parts[kind].mib += r.pss / 1024;
        uss += r.uss / 1024;
    }
    const total = Object.values(parts).reduce((sum, part) => sum + part.mib, 0);
    return { total, uss, parts };
}

// CPU seconds used so far by one process (user + system).
export function cpuSeconds(pid) {
    const stat = readStat(pid);
    return stat ? (stat.utime + stat.stime) / TICKS_PER_SECOND : NaN;
}

export function treeCpuSeconds(rootPid) {
    return processTree(rootPid).reduce((sum, p) => sum + (p.utime + p.stime) / TICKS_PER_SECOND, 0);
}

// Resets the process's peak resident memory to its current one (root), and returns that in MiB.
export function resetPeakRss(pid) {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
    return statusMib(pid, "VmRSS");
}

// The peak resident memory since the last reset, in MiB.
export const peakRss = (pid) => statusMib(pid, "VmHWM");

function statusMib(pid, field) {
    const text = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(text)[1]) / 1024;
}
