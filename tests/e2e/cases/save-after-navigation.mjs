// A save belongs to the document that asked for it: when the page navigates (a reload, or another
// application page of the workspace) while its long document is still being taken in, or while
// its saves wait behind an open dialog, none of those saves brings up a dialog later and none
// writes a file. The window's next document saves as before.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { killHost, skipWithoutHost } from "../lib/host.mjs";
import { lastReportSeq } from "../lib/host-session.mjs";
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
import { artifact, scaled, sleep, waitFor } from "../lib/util.mjs";
import { key, screenshot } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
// Longer than one bridge message: it goes in pieces and is decoded off the main thread.
const LONG = { script: `"AAAA".repeat(1_500_000)` };

let control;
let hostWindows = [];

// Each case has a host of its own: a dialog that one leaves open must not count in the next.
async function withSavingPage(name, body) {
    await service.reset();
    let host;
    try {
        ({ host, control, hostWindows } = await startAtSavingPage(name));
        await body();
    } finally {
        control?.close();
        if (host) await killHost(host);
    }
}

// Watches, in the bridge's own world, for the last piece of a long call to be handed to the engine:
// then the service is told, and `then` (a script, e.g. a navigation) runs at once, so that the host
// has the whole call while the document that sent it goes.
function onLastPiece(then = "") {
    return control.evalInBridgeWorld(
        WORKSPACE,
        `const handler = window.webkit.messageHandlers.nuvek;
         const post = handler.postMessage;
         handler.postMessage = function (text) {
             const sent = post.call(handler, text);
             const piece = /^[^\\n]*\\n\\*(\\d+)\\/(\\d+)\\n/.exec(text.slice(0, 256));
             if (piece && Number(piece[1]) + 1 === Number(piece[2])) {
                 fetch("/_test/report", {
                     method: "POST",
                     headers: { "content-type": "application/json" },
                     body: JSON.stringify({ kind: "last-piece-posted", slug: "acme", pieces: Number(piece[2]) }),
                     keepalive: true,
                 }).catch(() => {});
                 ${then}
             }
             return sent;
         };
         return true;`,
    );
}

// Waits until the workspace window shows a new document of its application page (reported by its
// own script once loaded), and until that document has the page API.
async function newDocumentLoaded(since) {
    await service.waitForReport({ kind: "load", slug: "acme", since }, { pred: (r) => r.page === "app", timeoutMs: 30000 });
    await control.waitForEval(
        WORKSPACE,
        `return document.readyState === 'complete' && typeof window.__NUVEK_DESKTOP__?.saveFile === 'function'
             ? true : null;`,
        { timeoutMs: 30000, what: "the new document with the page API" },
    );
}

let unexpected = 0;

// Fails as soon as a window of the host beyond the known ones comes up within ms (scaled).
async function noDialogFor(ms, what) {
    const end = Date.now() + scaled(ms);
    while (Date.now() < end) {
        const extra = await newWindows(hostWindows);
        if (extra.length > 0) await screenshot(artifact(`unexpected-dialog-${++unexpected}.png`));
        assert.deepEqual(extra, [], `a save dialog came up ${what}`);
        await sleep(200);
    }
}

// Files of these names anywhere under HOME or the temporary folder.
function filesNamed(names) {
    const found = [];
    for (const root of [os.homedir(), os.tmpdir()]) {
        for (const entry of fs.readdirSync(root, { recursive: true })) {
            if (names.includes(path.basename(entry))) found.push(path.join(root, entry));
        }
    }
    return found;
}

// The window's current document still saves: the one dialog that comes up is its call's (the
// file has its name) and writes its document.
async function freshSaveWorks(name) {
    const folder = freshFolder("fresh");
    const answer = await startSave(control, [name, "fresh document"]);
    const dialog = await waitForNewWindow(hostWindows, "the dialog of the new document's save");
    await waitFor(() => dialogShown(dialog, `${name}-dialog.png`), { timeoutMs: 20000, what: "the dialog drawn" });
    await focus(dialog);
    await saveIntoFolder(folder);
    assert.deepEqual(await answer(), { value: true });
    await waitForWindowGone(dialog, "the dialog to close");
    assert.deepEqual(entries(folder), [name], "the new document's own call had the dialog");
    assert.equal(fs.readFileSync(path.join(folder, name), "utf8"), "fresh document");
}

const navigations = [
    { how: "reload", script: "location.reload();" },
    { how: "another application page", script: `location.assign("/org/acme/app?after-save");` },
];

test("a long save followed at once by a navigation opens no dialog", { timeout: scaled(180000) }, () =>
    withSavingPage("nuvek-save-then-navigate", async () => {
        for (const [i, { how, script }] of navigations.entries()) {
            const name = `gone-${i}.txt`;
            const since = await lastReportSeq(service);
            await onLastPiece(script);
            await startSave(control, [name, LONG, "base64"]);
            const sent = await service.waitForReport({ kind: "last-piece-posted", slug: "acme", since }, { timeoutMs: 30000 });
            assert.ok(sent.pieces > 1, how);
            await newDocumentLoaded(since);
            await noDialogFor(10000, `after the ${how} of the page that saved`);
            assert.deepEqual(filesNamed([name]), [], how);
            await freshSaveWorks(`fresh-${i}.txt`);
        }
    }));

test("saves queued behind an open dialog get none once the page navigated", { timeout: scaled(180000) }, () =>
    withSavingPage("nuvek-queued-then-navigate", async () => {
        const queued = ["queued-short.txt", "queued-long.txt"];
        await startSave(control, ["open.txt", "the open dialog's document"]);
        const dialog = await waitForNewWindow(hostWindows, "the open save dialog");
        await waitFor(() => dialogShown(dialog, "open-dialog.png"), { timeoutMs: 20000, what: "the dialog drawn" });

        let since = await lastReportSeq(service);
        await onLastPiece();
        await startSave(control, [queued[0], "short"]);
        await startSave(control, [queued[1], LONG, "base64"]);
        await service.waitForReport({ kind: "last-piece-posted", slug: "acme", since }, { timeoutMs: 30000 });
        await sleep(scaled(3000)); // the long one decoded too, and waiting in the window's queue
        assert.deepEqual(await newWindows(hostWindows), [dialog], "the queued saves wait for the open dialog");

        since = await lastReportSeq(service);
        await control.eval(WORKSPACE, `setTimeout(() => location.assign("/org/acme/app?queued"), 0); return true;`);
        await newDocumentLoaded(since);
        // The dialog of the document that went may stay open; cancelled, it lets the window's next turn come.
        if ((await visibleHostWindows()).includes(dialog)) {
            await focus(dialog);
            await waitFor(
                async () => {
                    if (!(await visibleHostWindows()).includes(dialog)) return true;
                    await key("Escape"); // again, when the first one came before the dialog took keys
                    await sleep(1000);
                    return null;
                },
                { timeoutMs: 20000, what: "the open dialog to close" },
            );
        }
        await noDialogFor(10000, "for a save of the document that went");
        assert.deepEqual(filesNamed(["open.txt", ...queued]), []);
        await freshSaveWorks("fresh-after-queue.txt");
    }));
