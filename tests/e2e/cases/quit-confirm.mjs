// A workspace page that asks its user with confirm() before it lets the host quit keeps its say:
// the engine's own dialog shows in the page, and while it is up the Quit waits. Left unanswered,
// the Quit is refused when the request's waiter wakes (45 seconds after the page was asked) and the
// host keeps running; answered in time, the user's answer decides: Cancel refuses at once, OK
// lets the host end with 0.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostOutput, skipWithoutHost, waitForExit } from "../lib/host.mjs";
import {
    controlEvents,
    endHost,
    lastReportSeq,
    openWorkspaceAtApp,
    recordControlEvent,
    startControlledHost,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, sleep, waitFor } from "../lib/util.mjs";
import { xWindowByTitle } from "../lib/workspace-ui.mjs";
import { activate, activeWindow, changedPixels, imageStats, key, screenshot, windowGeometry } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const BLOCKED = "nuvek:close-blocked";
const WAIT_MS = 45000; // the host's own waiter: not a wait of this case
// Tells "refused at once" from "refused by the waiter", whatever the machine's load.
const AT_ONCE_MS = Math.min(scaled(10000), WAIT_MS - 15000);

// The page's own listener (service/static/workspace.js) only reports being asked; this one asks
// the user and answers with what they chose, then tells the service how the host took the answer.
const confirmingListener = `
    window.addEventListener("nuvek:desktop-prepare-quit", (event) => {
        const id = event.detail.id;
        const ok = confirm("Discard the unsaved changes and quit?");
        const note = (reply) => fetch("/_test/report", {
            method: "POST",
            headers: { "content-type": "application/json" },
            body: JSON.stringify({ kind: "confirm-answered", slug: "acme", id, ok, reply }),
            keepalive: true,
        }).catch(() => {});
        window.__NUVEK_DESKTOP__.replyToRestart(id, ok).then(() => note("taken"), (e) => note(String(e)));
    });
    return true;`;

const blockedCount = async (control) => ((await controlEvents(control, BLOCKED)) ?? []).length;

// The share of the workspace window's client area that differs from the picture taken before the
// quit: the engine dims the whole page under its dialog.
async function changedShare(window, before, shot) {
    const now = await screenshot(artifact(shot));
    const g = await windowGeometry(window);
    const screen = await imageStats(now);
    const width = Math.min(g.width, screen.width - g.x);
    const height = Math.min(g.height, screen.height - g.y);
    const region = { x: g.x, y: g.y, width, height };
    return (await changedPixels(before, now, region)) / (width * height);
}

// The workspace page drawn and still, as the picture the dialog is told from: its text shows (the
// window's area is not one plain colour) and two pictures a moment apart agree.
async function settledPicture(window) {
    const before = artifact("confirm-before.png");
    await waitFor(async () => {
        await screenshot(before);
        await sleep(scaled(300));
        const still = (await changedShare(window, before, "confirm-before-again.png")) < 0.002;
        const g = await windowGeometry(window);
        const drawn = (await imageStats(before, { x: g.x, y: g.y, width: g.width, height: g.height })).deviation > 0.02;
        return still && drawn;
    }, { timeoutMs: 30000, what: "the workspace page drawn and still" });
    return before;
}

const waitForDialog = (window, before, shot) =>
    waitFor(async () => (await changedShare(window, before, shot)) > 0.3, {
        timeoutMs: 20000,
        what: "the confirm dialog over the workspace page",
    });

// In front first: a refusal brings the control window over it.
async function waitForDialogGone(window, before, shot) {
    await activate(window);
    await waitFor(async () => (await changedShare(window, before, shot)) < 0.05, {
        timeoutMs: 20000,
        what: "the workspace page without the dialog",
    });
}

// Keys go to the focused window: the workspace window, where the dialog is.
async function answerDialog(window, keyName) {
    await activate(window);
    await waitFor(async () => (await activeWindow()).id === window, { what: "X focus on the workspace" });
    await key(keyName);
}

test("a page's confirm() before quitting: Cancel refuses at once, unanswered at the waiter, OK quits", {
    timeout: scaled(240000),
}, async () => {
    await service.reset();
    await service.setQuitPolicy({ slug: "acme", allowed: false, reply: false, delayMs: 0 });
    const run = await startControlledHost("nuvek-quit-confirm");
    const { host, control } = run;
    try {
        await recordControlEvent(control, BLOCKED);
        const { label } = await openWorkspaceAtApp(control, service, "acme");
        await service.waitForReport({ kind: "ensure-session", slug: "acme" }, { timeoutMs: 30000 });
        await control.eval(label, confirmingListener);
        const window = await xWindowByTitle("acme \u2014 NUVEK");
        await activate(window);
        await control.waitForWindow(label, (w) => w.focused);
        const before = await settledPicture(window);

        // Cancel: refused as soon as the page answers; the host keeps running.
        await control.menu("quit-nuvek");
        await waitForDialog(window, before, "confirm-cancel.png");
        await answerDialog(window, "Escape");
        const pressed = Date.now();
        await waitFor(async () => (await blockedCount(control)) === 1, {
            timeoutMs: 10000,
            what: "the refusal after Cancel",
        });
        const refusedAfter = Date.now() - pressed;
        assert.ok(refusedAfter < AT_ONCE_MS, `refused ${refusedAfter} ms after Cancel`);
        await service.waitForReport(
            { kind: "confirm-answered", slug: "acme" },
            { pred: (r) => r.ok === false && r.reply === "taken", timeoutMs: 20000 },
        );
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        assert.equal(host.proc.exitCode, null, "the host keeps running after Cancel");
        await waitForDialogGone(window, before, "confirm-cancelled.png");

        // Unanswered: the host waits for its waiter, refuses then, and keeps running.
        const since = await lastReportSeq(service);
        const asked = Date.now();
        await control.menu("quit-nuvek");
        await waitForDialog(window, before, "confirm-unanswered.png");
        const outcome = await waitFor(
            async () => (host.proc.exitCode !== null ? "exited" : (await blockedCount(control)) > 1 ? "refused" : null),
            { timeoutMs: WAIT_MS + 20000, intervalMs: 250, what: "the unanswered quit decided" },
        );
        const decidedAfter = Date.now() - asked;
        assert.equal(outcome, "refused", `the host quit ${decidedAfter} ms after asking, its page's dialog open`);
        assert.ok(decidedAfter >= WAIT_MS, `refused after ${decidedAfter} ms, before the waiter woke`);
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        await screenshot(artifact("confirm-unanswered-refused.png"));
        // The answer that comes late changes nothing.
        await answerDialog(window, "Return");
        await waitForDialogGone(window, before, "confirm-late-answer.png");
        const late = await service.waitForReport({ kind: "confirm-answered", slug: "acme", since }, { timeoutMs: 20000 });
        console.log(`refused ${refusedAfter} ms after Cancel; the unanswered quit refused after ${decidedAfter} ms; a late OK was answered ${JSON.stringify(late.reply)}`);
        await sleep(scaled(1000));
        assert.equal(host.proc.exitCode, null, "the host keeps running after a late OK");
        assert.equal(await blockedCount(control), 2);
        assert.ok(await control.window(label), "the workspace stays open");

        // OK: the host ends with 0.
        await activate(window);
        await control.menu("quit-nuvek");
        await waitForDialog(window, before, "confirm-ok.png");
        await answerDialog(window, "Return");
        assert.deepEqual(await waitForExit(host, 30000), { code: 0, signal: null }, hostOutput(host));
    } finally {
        await endHost(run);
    }
});
