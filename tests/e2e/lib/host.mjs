// Starting and stopping the host under test (NUVEK_BIN) with its output kept as an artifact.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { artifact, scaled, skip } from "./util.mjs";

let launches = 0;

export function hostBinary() {
    return process.env.NUVEK_BIN || null;
}

// For the top of a case that runs the host: without the test build of nuvek the case is skipped.
export function skipWithoutHost() {
    if (!hostBinary()) {
        skip("NUVEK_BIN is not set: configure with -DNUVEK_TEST_BUILD=ON so that the test build of nuvek is used");
    }
}

// Starts nuvek (NUVEK_BIN, or bin: e.g. a copy that the case may let the updater replace);
// returns { proc, log, exited } where exited resolves with { code, signal }.
export function startHost({ args = [], env = {}, name, bin = hostBinary() } = {}) {
    if (!bin) throw new Error("NUVEK_BIN is not set");
    if (!fs.existsSync(bin)) throw new Error(`NUVEK_BIN=${bin} does not exist: build the nuvek target first`);
    const log = artifact(`${name ?? `nuvek-${++launches}`}.log`);
    const out = fs.openSync(log, "a");
    // Started from the artifacts folder with core dumps allowed: a host that crashes leaves its core
    // there (where the machine's core pattern is a plain file name), and its stack is printed.
    const cwd = path.dirname(log);
    const proc = spawn("/bin/sh", ["-c", 'ulimit -c unlimited 2>/dev/null; exec "$0" "$@"', bin, ...args], {
        cwd,
        env: { ...process.env, ...env },
        stdio: ["ignore", out, out],
    });
    fs.closeSync(out);
    const exited = new Promise((resolve) => {
        proc.on("exit", (code, signal) => {
            if (crashSignals.has(signal)) reportCrash(bin, proc.pid, signal, cwd);
            resolve({ code, signal });
        });
        proc.on("error", (error) => resolve({ code: null, signal: null, error: error.message }));
    });
    return { proc, log, exited };
}

const crashSignals = new Set(["SIGSEGV", "SIGABRT", "SIGTRAP", "SIGBUS", "SIGILL", "SIGFPE"]);

// A crash of the host under test is a finding whatever the case checks: its signal and, when a core
// was written, the stacks of its threads go to the case's output (the core stays an artifact).
function reportCrash(bin, pid, signal, dir) {
    console.error(`e2e: nuvek (pid ${pid}) ended by ${signal}`);
    const core = [`core.${pid}`, "core"].map((name) => path.join(dir, name)).find((file) => fs.existsSync(file));
    if (!core) {
        console.error("e2e: no core file in the artifacts (the machine's core pattern sends it elsewhere)");
        return;
    }
    const gdb = spawnSync("gdb", ["-batch", "-nx", "-ex", "bt 40", "-ex", "thread apply all bt 12", bin, core], {
        encoding: "utf8",
        timeout: scaled(120000),
        maxBuffer: 64 * 1024 * 1024,
    });
    const stacks = gdb.error ? `gdb could not run: ${gdb.error.message}` : gdb.stdout;
    fs.writeFileSync(`${core}.stacks.txt`, stacks);
    console.error(stacks.split("\n").slice(0, 200).join("\n"));
}

// Resolves with the exit of a started host, or rejects when it is still running after timeoutMs
// (scaled).
export async function waitForExit(host, timeoutMs = 20000) {
    // The timer is cleared: a pending one would keep the case's process alive for its full length.
    let timer;
    const limit = scaled(timeoutMs);
    const timeout = new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), limit);
    });
    const result = await Promise.race([host.exited, timeout]).finally(() => clearTimeout(timer));
    if (result === null) throw new Error(`nuvek (pid ${host.proc.pid}) still running after ${limit} ms`);
    return result;
}

// Quits a started host through its menu, as a user does; resolves with its exit.
export async function quitFromMenu(control, host, timeoutMs = 60000) {
    await control.menu("quit-nuvek");
    return waitForExit(host, timeoutMs);
}

export function hostOutput(host) {
    try {
        return fs.readFileSync(host.log, "utf8");
    } catch {
        return "";
    }
}

// For the end of a case: a host that is still running is killed (the runner would do it too).
export async function killHost(host) {
    if (host.proc.exitCode !== null || host.proc.signalCode !== null) return;
    host.proc.kill("SIGKILL");
    await host.exited;
}
