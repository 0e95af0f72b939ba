// The host as an installed desktop application: installed into a test prefix, its windows show the
// real icon from the icon theme (not without the install), a system-wide install that the user
// cannot replace does not update itself, and a D-Bus activation of the running instance (what
// launchers and `gapplication launch` do) brings the hidden control window back.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { waitForControlPage } from "../lib/control-page.mjs";
import { endHost, invokeIn, openWorkspace, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { hostBinary } from "../lib/host.mjs";
import { scaled, skip, waitFor } from "../lib/util.mjs";
import { findWindows, windowIcons } from "../lib/x11.mjs";

const run = promisify(execFile);
const APP_ID = "space.zemcorp.nuvek";

if (!hostBinary() || !process.env.NUVEK_BUILD_DIR) {
    skip("NUVEK_BIN or NUVEK_BUILD_DIR is not set: configure with -DNUVEK_TEST_BUILD=ON");
}

// The largest icon of the control window's _NET_WM_ICON, and how far it is from the logo rendered
// at that size (mean difference of the four channels, 0 to 1; 1 when the window has no icon).
async function iconDistanceFromLogo() {
    const [id] = await waitFor(() => findWindows("^NUVEK$").then((ids) => ids.length && ids), {
        what: "the control window",
    });
    const icons = await windowIcons(id);
    if (icons.length === 0) return { distance: 1, sizes: [] };
    const icon = icons.reduce((a, b) => (b.width > a.width ? b : a));
    const { stdout } = await run(
        "sh",
        ["-c", 'rsvg-convert -w "$1" -h "$1" "$2" | convert png:- -depth 8 rgba:-', "sh", String(icon.width), LOGO],
        { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 },
    );
    let sum = 0;
    icon.argb.forEach((p, i) => {
        const got = [(p >>> 16) & 255, (p >>> 8) & 255, p & 255, p >>> 24];
        for (let c = 0; c < 4; c += 1) sum += Math.abs(got[c] - stdout[i * 4 + c]);
    });
    return { distance: sum / (icon.argb.length * 4 * 255), sizes: icons.map((i) => `${i.width}x${i.height}`) };
}

const LOGO = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../pages/nuvek.svg");

test("installed, the windows show the real icon and an activation shows the control window", { timeout: scaled(200000) }, async () => {
    const build = process.env.NUVEK_BUILD_DIR;
    // In the run's private /tmp (gone with the run), never in the source tree.
    const stage = fs.mkdtempSync(path.join(os.tmpdir(), "nuvek-install-"));
    await run("cmake", ["--install", build], { env: { ...process.env, DESTDIR: stage } });
    const cache = fs.readFileSync(path.join(build, "CMakeCache.txt"), "utf8");
    const prefix = /^CMAKE_INSTALL_PREFIX:PATH=(.*)$/m.exec(cache)[1];
    const installed = path.join(stage, prefix);
    const bin = path.join(installed, "bin/nuvek");
    assert.ok(fs.existsSync(path.join(installed, `share/icons/hicolor/48x48/apps/${APP_ID}.png`)));

    // Not installed: the theme has no such icon, and the window shows none of the logo.
    let session = await startControlledHost("nuvek-uninstalled");
    try {
        const bare = await iconDistanceFromLogo();
        assert.ok(bare.distance > 0.2, `without the install the icon is not the logo (${JSON.stringify(bare)})`);
        // The build's own executable may be replaced: it updates itself.
        assert.deepEqual(await invokeIn(session.control, "controls", "get_installation"), {
            ok: true,
            value: { platform: "linux", automaticUpdates: true },
        });
        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }

    // Installed below a prefix that XDG_DATA_DIRS names, and read-only like a system-wide install
    // is to its users (the case's own mount namespace; root may write anywhere else).
    await run("mount", ["--bind", installed, installed]);
    await run("mount", ["-o", "remount,bind,ro", installed]);
    const env = { XDG_DATA_DIRS: `${path.join(installed, "share")}:/usr/share` };
    session = await startControlledHost("nuvek-installed", { bin, env });
    try {
        const real = await iconDistanceFromLogo();
        assert.ok(real.distance < 0.05, `the window icon is the logo (${JSON.stringify(real)})`);
        assert.deepEqual(await invokeIn(session.control, "controls", "get_installation"), {
            ok: true,
            value: { platform: "linux", automaticUpdates: false },
        });
        await waitForControlPage(session.control);
        const automatic = await session.control.eval(
            "controls",
            "const box = document.getElementById('automatic'); return [box.checked, box.disabled];",
        );
        assert.deepEqual(automatic, [false, true], "the control page leaves automatic updates off");

        // A workspace keeps the application alive while the control window is closed (hidden).
        const { control } = session;
        await openWorkspace(control, "zem-corp");
        await control.closeWindow("controls");
        await control.waitForWindow("controls", (w) => !w.visible);
        await run("gapplication", ["launch", APP_ID], { env: { ...process.env, ...env } });
        await control.waitForWindow("controls", (w) => w.visible && w.focused, { timeoutMs: 20000 });
        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }
});
