// A rendering preference saved from a workspace's application page lands in the host's data
// folder as its exact written form, stays pending for the rest of the run, and is the active
// one after the host is started again: new workspace pages then render in software mode.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { skipWithoutHost } from "../lib/host.mjs";
import {
    endHost,
    goToAppPage,
    invokeIn,
    openWorkspace,
    quitFromMenu,
    startControlledHost,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import { imageStats, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const dataDir = path.join(process.env.XDG_DATA_HOME ?? "", "space.zemcorp.nuvek");
const preferenceFile = path.join(dataDir, "rendering.json");
const reply = (enabled, activeEnabled, restartRequired) =>
    JSON.stringify({ enabled, activeEnabled, restartRequired, supported: true, warning: null });

// The rendering seen by the workspace page: the document mark and the page API's member.
const renderingOf = (control, label) =>
    control.eval(
        label,
        `return { mark: document.documentElement.dataset.nuvekRendering ?? null,
                  api: window.__NUVEK_DESKTOP__.rendering };`,
    );

async function preferences(control, label) {
    const answer = await control.eval(
        label,
        `return await window.__NUVEK_DESKTOP__.getRenderingPreferences()
             .then((v) => JSON.stringify(v), (e) => 'error: ' + e);`,
    );
    return answer;
}

test("a saved rendering preference is active after the next start", { timeout: scaled(220000) }, async () => {
    assert.ok(process.env.XDG_DATA_HOME, "the session sets XDG_DATA_HOME");
    assert.equal(fs.existsSync(preferenceFile), false, "a fresh data folder");
    await service.reset();

    let run = await startControlledHost("nuvek-rendering-first");
    try {
        const label = await openWorkspace(run.control, "acme");
        // Only the workspace's application page may change the preference.
        const fromLogin = await invokeIn(run.control, label, "set_gpu_acceleration", { enabled: false });
        assert.deepEqual(fromLogin, { ok: false, error: "Open Settings in an NUVEK workspace." });
        const fromControls = await invokeIn(run.control, "controls", "set_gpu_acceleration", {
            enabled: false,
        });
        assert.equal(fromControls.ok, false);
        assert.match(fromControls.error, /not allowed/);
        assert.equal(fs.existsSync(preferenceFile), false, "a refused call writes nothing");

        const load = await goToAppPage(run.control, service, "acme");
        assert.equal(load.renderingMark, "system");
        assert.deepEqual(await renderingOf(run.control, label), { mark: "system", api: "system" });
        assert.equal(await preferences(run.control, label), reply(true, true, false));

        const saved = await run.control.eval(
            label,
            `return await window.__NUVEK_DESKTOP__.setGpuAcceleration(false)
                 .then((v) => JSON.stringify(v), (e) => 'error: ' + e);`,
        );
        assert.equal(saved, reply(false, true, true));
        assert.equal(fs.readFileSync(preferenceFile, "latin1"), '{"version":1,"gpu_acceleration":false}');
        assert.deepEqual(
            fs.readdirSync(dataDir).filter((n) => n.startsWith(".tmp")),
            [],
            "no temporary file left",
        );

        // The saved record waits for the next start: this run and its new windows keep "system".
        assert.equal(await preferences(run.control, label), reply(false, true, true));
        await run.control.closeWindow(label);
        await waitFor(async () => !(await run.control.window(label)), {
            timeoutMs: 30000,
            what: "the closed workspace window",
        });
        const again = await openWorkspace(run.control, "acme");
        assert.deepEqual(await renderingOf(run.control, again), { mark: "system", api: "system" });

        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }

    assert.equal(fs.readFileSync(preferenceFile, "latin1"), '{"version":1,"gpu_acceleration":false}');
    run = await startControlledHost("nuvek-rendering-second");
    try {
        const label = await openWorkspace(run.control, "acme");
        assert.deepEqual(await renderingOf(run.control, label), { mark: "software", api: "software" });
        const load = await goToAppPage(run.control, service, "acme");
        assert.equal(load.renderingMark, "software", "the page saw the mark when it loaded");
        assert.equal(await preferences(run.control, label), reply(false, false, false));
        // Nothing to apply: the restart command answers null and the host keeps running.
        assert.deepEqual(await invokeIn(run.control, label, "restart_for_rendering"), {
            ok: true,
            value: null,
        });
        assert.equal(run.host.proc.exitCode, null);
        // Without hardware acceleration the page still paints.
        const shot = await screenshot(artifact("rendering-software-workspace.png"));
        assert.ok((await imageStats(shot, { x: 0, y: 40, width: 1280, height: 400 })).deviation > 0.01);
        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
