// The build installed with `cmake --install` below a fresh folder of the run's private /tmp.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// Installs NUVEK_BUILD_DIR into a new folder named after `name`; returns the installed prefix
// and its web process module.
export async function stageInstall(name) {
    const build = process.env.NUVEK_BUILD_DIR;
    const stage = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
    await run("cmake", ["--install", build], { env: { ...process.env, DESTDIR: stage } });
    const cache = fs.readFileSync(path.join(build, "CMakeCache.txt"), "utf8");
    const installed = path.join(stage, /^CMAKE_INSTALL_PREFIX:PATH=(.*)$/m.exec(cache)[1]);
    // lib/nuvek/webprocess/, or below the library folder that the system names (lib/<triplet>)
    const module = fs
        .readdirSync(installed, { recursive: true })
        .find((file) => file.endsWith("nuvek/webprocess/libnuvek-webprocess.so"));
    assert.ok(module, "the web process module is installed");
    return { installed, module: path.join(installed, module) };
}
