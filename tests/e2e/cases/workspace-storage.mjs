// Two organisations on the same service origin keep separate browser storage, on disk in their own
// workspace folders, and find it again after the host quits through its menu and starts again. The
// data folder and the workspace folders are the user's alone (0700), also when found open.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin } from "../lib/util.mjs";
import { waitForPage } from "../lib/workspace-ui.mjs";

skipWithoutHost();

const service = new ServiceControl();
const SLUGS = ["acme", "beta-labs"];
const KEY = "e2e-organisation-note";
const noteOf = (slug) => `note written by ${slug}`;
const loginOf = (slug) => `/org/${slug}/auth/login`;
const dataDir = () =>
    path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, ".local/share"), "space.zemcorp.nuvek");
const workspacesDir = () => path.join(dataDir(), "workspaces");
const modeOf = (file) => fs.statSync(file).mode & 0o7777;


async function startControlled(name) {
    const host = startHost({ name });
    const control = await HostControl.connect(undefined, { timeoutMs: 30000 });
    await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
        what: "the bridge glue",
    });
    return { host, control };
}

async function openAll(control) {
    for (const slug of SLUGS) {
        const opened = await control.eval(
            "controls",
            `return await window.__NUVEK__.invoke('open_workspace', { slug: ${JSON.stringify(slug)} }).then((v) => v, (e) => 'error: ' + e);`,
        );
        assert.equal(opened, null, `open ${slug}`);
        await control.waitForWindow(`workspace-${slug}`, (w) => w.url === serviceOrigin() + loginOf(slug), {
            timeoutMs: 60000,
        });
        await waitForPage(control, `workspace-${slug}`, loginOf(slug));
    }
}

// What each workspace page sees under the key: { slug: value | null }.
async function notes(control) {
    const seen = {};
    for (const slug of SLUGS) {
        seen[slug] = await control.eval(
            `workspace-${slug}`,
            `({ origin: location.origin, value: localStorage.getItem(${JSON.stringify(KEY)}) })`,
        );
    }
    return seen;
}

const expected = () =>
    Object.fromEntries(SLUGS.map((slug) => [slug, { origin: serviceOrigin(), value: noteOf(slug) }]));

async function quit({ host, control }) {
    await control.menu("quit-nuvek");
    const exit = await waitForExit(host, 60000);
    assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    control.close();
}

test("separate local storage per organisation, kept across a restart", { timeout: scaled(200000) }, async () => {
    await service.reset();
    let run = await startControlled("nuvek-storage-1");
    try {
        await openAll(run.control);
        // Same origin, two organisations: nothing is there yet, and each write stays in its own.
        const empty = await notes(run.control);
        for (const slug of SLUGS) assert.equal(empty[slug].value, null, `${slug} starts empty`);
        await run.control.eval(
            "workspace-acme",
            `localStorage.setItem(${JSON.stringify(KEY)}, ${JSON.stringify(noteOf("acme"))}) ?? true`,
        );
        const afterOne = await notes(run.control);
        assert.equal(afterOne["beta-labs"].value, null, "beta-labs does not see acme's entry");
        await run.control.eval(
            "workspace-beta-labs",
            `localStorage.setItem(${JSON.stringify(KEY)}, ${JSON.stringify(noteOf("beta-labs"))}) ?? true`,
        );
        assert.deepEqual(await notes(run.control), expected());
        await quit(run);

        // Each organisation's storage is in its own folder under the local data folder, which only
        // the user may enter, as the data folder itself.
        assert.equal(modeOf(dataDir()), 0o700, dataDir());
        for (const slug of SLUGS) {
            const folder = path.join(workspacesDir(), slug);
            assert.ok(fs.statSync(folder).isDirectory(), `${folder} exists`);
            assert.ok(fs.readdirSync(folder).length > 0, `${folder} holds the organisation's browser data`);
            assert.equal(modeOf(folder), 0o700, folder);
        }

        // Folders left open (by an earlier version, or by hand) are closed again at start and open.
        for (const folder of [dataDir(), ...SLUGS.map((slug) => path.join(workspacesDir(), slug))]) {
            fs.chmodSync(folder, 0o755);
        }
        run = await startControlled("nuvek-storage-2");
        assert.equal(modeOf(dataDir()), 0o700, `${dataDir()} at start`);
        await openAll(run.control);
        for (const slug of SLUGS) assert.equal(modeOf(path.join(workspacesDir(), slug)), 0o700, `${slug} when open`);
        assert.deepEqual(await notes(run.control), expected(), "each organisation sees only its own entry");
        await quit(run);
    } finally {
        run.control?.close();
        await killHost(run.host);
    }
});
