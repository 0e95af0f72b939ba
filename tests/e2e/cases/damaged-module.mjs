// A damaged web process module: the host starts and says what is wrong. One cut short is left out
// with one warning (the loader would fault in each web process that loaded it), and so, after two
// of them, is one that crashes the processes that load it. The control window's own reloads stop
// after a few when its web processes keep ending, with one line that says so.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import {
    assertControlPageServed,
    assertControlsStayBlank,
    blankLines,
    startWithBlankControls,
} from "../lib/control-page.mjs";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { hostBinary, hostOutput } from "../lib/host.mjs";
import { stageInstall } from "../lib/install.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, skip, sleep } from "../lib/util.mjs";
import { isRunning, webProcesses } from "../lib/web-process.mjs";

const run = promisify(execFile);

if (!hostBinary() || !process.env.NUVEK_BUILD_DIR) {
    skip("NUVEK_BIN or NUVEK_BUILD_DIR is not set: configure with -DNUVEK_TEST_BUILD=ON");
}

const service = new ServiceControl();

// Every web process seen while it runs (each lives a moment when they die at start).
function watchWebProcesses() {
    const seen = new Set(webProcesses());
    const timer = setInterval(() => webProcesses().forEach((pid) => seen.add(pid)), 50);
    return { seen, stop: () => clearInterval(timer) };
}

const linesWith = (output, text) => output.split("\n").filter((line) => line.includes(text));

// The loaded segments of a shared object: { offset, vaddr, size } in its file.
async function segmentsOf(file) {
    const { stdout } = await run("readelf", ["-lW", file]);
    return [...stdout.matchAll(/^\s*LOAD\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)/gm)].map(
        (m) => {
            const [offset, vaddr, size] = m.slice(1).map((x) => parseInt(x, 16));
            return { offset, vaddr, size };
        },
    );
}

// Where a defined function of a shared object starts in its file.
async function fileOffsetOf(file, symbol) {
    const { stdout: symbols } = await run("nm", ["-D", "--defined-only", file]);
    const value = parseInt(new RegExp(`^([0-9a-f]+) T ${symbol}$`, "m").exec(symbols)[1], 16);
    const segment = (await segmentsOf(file)).find((s) => value >= s.vaddr && value < s.vaddr + s.size);
    if (!segment) throw new Error(`${symbol} is in no segment of ${file}`);
    return segment.offset + value - segment.vaddr;
}

// Starts the installed host whose module was damaged; checks that the control page works, that
// the web processes were not replaced without end and that one warning names the module.
async function assertModuleLeftOut(installed, name, warning) {
    const processes = watchWebProcesses();
    const session = await startControlledHost(name, { bin: path.join(installed, "bin/nuvek") });
    try {
        await assertControlPageServed(session.control);
        await sleep(scaled(3000)); // time enough for dying web processes to be replaced a few times more
        processes.stop();
        const alive = [...processes.seen].filter(isRunning);
        assert.ok(processes.seen.size <= 4 && alive.length >= 1, `web processes: ${[...processes.seen]}, alive ${alive}`);
        const output = hostOutput(session.host);
        const warnings = linesWith(output, "libnuvek-webprocess.so");
        assert.equal(warnings.length, 1, `one warning names the module:\n${output}`);
        assert.match(warnings[0], warning);
        assert.deepEqual(linesWith(output, "stays blank"), [], output);
        await quitFromMenu(session);
        return { seen: processes.seen.size, alive: alive.length };
    } finally {
        processes.stop();
        await endHost(session);
    }
}

test("a web process module cut short is left out with one warning", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const { installed, module } = await stageInstall("nuvek-cut-module");
    // Cut inside its segments, as an interrupted copy leaves it: the loader would fault on it (a
    // cut in the debug sections after them would not matter).
    const end = Math.max(...(await segmentsOf(module)).map((s) => s.offset + s.size));
    fs.truncateSync(module, Math.floor(end / 2));
    const { seen, alive } = await assertModuleLeftOut(
        installed,
        "nuvek-cut-module",
        /is cut short: \d+ bytes where a segment needs \d+ from \d+: it is not loaded/,
    );
    assert.equal(alive, seen, "no web process died: the module was never handed to the engine");
});

test("a web process module that crashes its processes is left out after two", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const { installed, module } = await stageInstall("nuvek-crashing-module");
    // Whole and well-formed, but its entry point traps (ud2) in every web process that loads it.
    const fd = fs.openSync(module, "r+");
    fs.writeSync(fd, Buffer.from([0x0f, 0x0b]), 0, 2, await fileOffsetOf(module, "webkit_web_process_extension_initialize_with_user_data"));
    fs.closeSync(fd);
    await assertModuleLeftOut(
        installed,
        "nuvek-crashing-module",
        /web processes crash as they start with the web process extension .*libnuvek-webprocess\.so \(2 in a row\): it is no longer loaded/,
    );
});

test("the control window's reloads stop when its web processes keep ending", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const { session, victims } = await startWithBlankControls("nuvek-reloads-bounded");
    const { host } = session;
    try {
        // No further reload: no web process comes back, and the line is not repeated.
        await assertControlsStayBlank(victims, scaled(10000));
        const lines = blankLines(host);
        assert.equal(lines.length, 1, hostOutput(host));
        assert.match(lines[0], /its web process ended 4 times within 60 s/);
        // The application itself still answers its menu.
        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }
});

