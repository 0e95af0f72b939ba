// A page calls saveFile thirty times at once: its window shows one dialog at a time, and each call
// gets the answer of its own dialog. The waiting calls hold nothing: a resume, which reads the
// credential store on the blocking pool, and the control window answer meanwhile. A document
// longer than the host takes is answered "Invalid document" without a dialog, also one longer than
// a bridge message may be.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { hostOutput, killHost, skipWithoutHost, waitForExit } from "../lib/host.mjs";
import {
    WORKSPACE,
    dialogShown,
    entries,
    focus,
    freshFolder,
    newWindows,
    saveIntoFolder,
    startAtSavingPage,
    startSave,
    visibleHostWindows,
    waitForNewWindow,
    waitForWindowGone,
} from "../lib/save-dialogs.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, waitFor } from "../lib/util.mjs";
import { key } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();

let host;
let control;
let hostWindows = [];

before(async () => {
    await service.reset();
    ({ host, control, hostWindows } = await startAtSavingPage("nuvek-save-dialog-turns"));
});

after(async () => {
    control?.close();
    if (host) await killHost(host);
});

// The name of a temporary file that a host killed while it saved `file` would have left.
const leftBehind = (file) =>
    `.tmp-nuvek-${crypto.createHash("sha256").update(file).digest("hex").slice(0, 16)}-Stale0`;

const thirtyDialogs = "thirty saves of one window: one dialog at a time, each answered; a save clears what a killed save left";
test(thirtyDialogs, { timeout: scaled(220000) }, async () => {
    const count = 30;
    const saveAt = new Set([0, 14, count - 1]); // the dialogs saved into a folder; the others are cancelled
    await control.eval(
        WORKSPACE,
        `const answers = (window.__e2eBurst = []);
         for (let i = 0; i < ${count}; i++) {
             answers.push(null);
             window.__NUVEK_DESKTOP__.saveFile("report-" + i + ".txt", "document " + i).then(
                 (value) => { answers[i] = { value }; },
                 (error) => { answers[i] = { error: String(error) }; });
         }
         return true;`,
    );
    const answers = () => control.eval(WORKSPACE, "return window.__e2eBurst;");
    const answeredCount = async () => (await answers()).filter((a) => a !== null).length;
    const timed = async (label, script) => {
        const started = Date.now();
        const value = await control.eval(label, script, { timeoutMs: 30000 });
        return { value, ms: Date.now() - started };
    };
    const savedCalls = new Map(); // call number -> folder
    let leftoverFolder = null;
    for (let step = 0; step < count; ++step) {
        const dialog = await waitForNewWindow(hostWindows, `dialog ${step}`);
        if (step === 0 || saveAt.has(step)) {
            // Typing wants the dialog drawn; a cancel is only a key, repeated below if it came too early.
            await waitFor(() => dialogShown(dialog, `turn-dialog-${step}.png`), {
                timeoutMs: 20000,
                what: `dialog ${step} drawn`,
            });
        }
        const open = await newWindows(hostWindows);
        assert.deepEqual(open, [dialog], `one dialog on screen at step ${step}`);
        assert.equal(await answeredCount(), step, `the calls after step ${step} wait`);

        if (step === 0) {
            const resumed = await timed(
                WORKSPACE,
                `return await window.__NUVEK_DESKTOP__.resumeSession().then((v) => v, (e) => 'error: ' + e);`,
            );
            assert.equal(resumed.value, false, JSON.stringify(resumed)); // nothing saved for this workspace
            assert.ok(resumed.ms < scaled(5000), `the resume answered after ${resumed.ms} ms`);
        }
        const controls = await timed(
            "controls",
            `return await window.__NUVEK__.invoke('get_installation').then(() => 'answered', (e) => 'error: ' + e);`,
        );
        assert.equal(controls.value, "answered");
        assert.ok(controls.ms < scaled(5000), `the control window answered after ${controls.ms} ms`);

        await focus(dialog);
        let folder = null;
        if (saveAt.has(step)) {
            folder = freshFolder(`turn-${step}`);
            if (step === 0) {
                // Into a folder where killed saves of every call's name left temporary files.
                for (let i = 0; i < count; i++) {
                    fs.writeFileSync(path.join(folder, leftBehind(`report-${i}.txt`)), "half a document");
                }
                fs.writeFileSync(path.join(folder, ".tmpAbc123"), "another program's file");
                leftoverFolder = folder;
            }
            await saveIntoFolder(folder);
        } else {
            await key("Escape");
        }
        let pressed = Date.now();
        await waitFor(
            async () => {
                if ((await answeredCount()) === step + 1) return true;
                if (!folder && Date.now() - pressed > 3000 && (await visibleHostWindows()).includes(dialog)) {
                    await focus(dialog);
                    await key("Escape");
                    pressed = Date.now();
                }
                return null;
            },
            { timeoutMs: 30000, intervalMs: 200, what: `the answer of step ${step}` },
        );
        await waitForWindowGone(dialog, `dialog ${step} to close`);
        if (folder) {
            // The file tells whose dialog it was: the suggested name is the call's.
            const files = entries(folder).filter((name) => name.startsWith("report-"));
            assert.equal(files.length, 1, `${folder}: ${entries(folder)}`);
            savedCalls.set(Number(/^report-(\d+)\.txt$/.exec(files[0])[1]), folder);
        }
    }

    const got = await answers();
    assert.deepEqual(
        got,
        got.map((_, i) => ({ value: savedCalls.has(i) })),
        "each call has the answer of its own dialog",
    );
    assert.equal(savedCalls.size, saveAt.size);
    for (const [call, folder] of savedCalls) {
        assert.equal(fs.readFileSync(path.join(folder, `report-${call}.txt`), "utf8"), `document ${call}`);
    }
    // The save clears only what a killed save of its own name left; another program's file stays.
    const [first] = [...savedCalls].find(([, folder]) => folder === leftoverFolder);
    const others = [...Array(count).keys()].filter((i) => i !== first).map((i) => leftBehind(`report-${i}.txt`));
    assert.deepEqual(entries(leftoverFolder), [...others, ".tmpAbc123", `report-${first}.txt`].sort());
});

// The page script sends a document longer than the host takes as a call the host refuses the same
// way, so that one longer than a bridge message may be gets that answer too.
test("a document longer than the host takes is answered Invalid document", { timeout: scaled(90000) }, async () => {
    for (const length of [16_000_001, 201 * 1024 * 1024]) {
        const answer = await startSave(control, ["long.txt", { script: `"x".repeat(${length})` }]);
        assert.deepEqual(await answer(), { error: "Invalid document" }, `${length} characters`);
        assert.deepEqual((await visibleHostWindows()).sort(), [...hostWindows].sort(), "no dialog came up");
    }
});

test("the host quits from its menu after the saves", { timeout: scaled(90000) }, async () => {
    await control.menu("quit-nuvek");
    const exit = await waitForExit(host, 60000);
    assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
});
