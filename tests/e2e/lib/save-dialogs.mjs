// Saving from a workspace page as a user does it: the workspace at its application page, saveFile
// called by the page, the host's dialog windows found on screen, drawn, focused and answered.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { HostControl } from "./control.mjs";
import { startHost } from "./host.mjs";
import { artifact, waitFor } from "./util.mjs";
import { activate, activeWindow, imageStats, key, screenshot, typeText, windowGeometry, xdotool } from "./x11.mjs";

export const WORKSPACE = "workspace-acme";
const APP_PATH = "/org/acme/app";
// Every window of the host, the dialogs included, carries the application id as its class.
const HOST_CLASS = "^space\\.zemcorp\\.nuvek$";

let saves = 0;

export async function visibleHostWindows() {
    try {
        const out = await xdotool("search", "--onlyvisible", "--class", HOST_CLASS);
        return out === "" ? [] : out.split("\n");
    } catch {
        return []; // xdotool search exits 1 when nothing matches
    }
}

// The window manager marks the windows it manages with WM_STATE; the popups that GTK maps by itself
// (a tooltip under the resting pointer: override-redirect, gone a moment later) never have it.
async function managed(id) {
    const { stdout } = await promisify(execFile)("xprop", ["-id", id, "WM_STATE"]).catch(() => ({ stdout: "" }));
    return stdout.startsWith("WM_STATE(WM_STATE)");
}

// The visible host windows, managed by the window manager, that are none of the ones listed in known.
export async function newWindows(known) {
    const found = [];
    for (const id of await visibleHostWindows()) if (!known.includes(id) && (await managed(id))) found.push(id);
    return found;
}

export const newWindow = async (known) => (await newWindows(known))[0] ?? null;

export async function waitForNewWindow(known, what) {
    return waitFor(() => newWindow(known), { timeoutMs: 20000, what });
}

export async function waitForWindowGone(id, what) {
    await waitFor(async () => !(await visibleHostWindows()).includes(id), { timeoutMs: 20000, what });
}

// Keys go to the focused window: the dialog must have the X focus before anything is typed.
export async function focus(id) {
    await activate(id);
    await waitFor(async () => (await activeWindow()).id === id, { timeoutMs: 30000, what: `focus on ${id}` });
}

// The page calls saveFile; the answer is kept in the page, so that the control channel stays free
// while the dialog is open. Returns a function that waits for that answer.
// An argument given as { script } is that script's value in the page (for documents too long to
// send through the control channel).
export async function startSave(control, args) {
    const id = `save${++saves}`;
    const call = args.map((a) => (a?.script ? `(${a.script})` : JSON.stringify(a))).join(", ");
    await control.eval(
        WORKSPACE,
        `const answers = (window.__e2eSaves ??= {});
         window.__NUVEK_DESKTOP__.saveFile(${call}).then(
             (value) => { answers[${JSON.stringify(id)}] = { value }; },
             (error) => { answers[${JSON.stringify(id)}] = { error: String(error) }; });
         return true;`,
    );
    const read = () => control.eval(WORKSPACE, `return window.__e2eSaves?.[${JSON.stringify(id)}] ?? null;`);
    const answer = () => waitFor(read, { timeoutMs: 20000, what: `the answer of saveFile(${call})` });
    answer.now = read;
    return answer;
}

// The dialog's upper half, clipped to the screen (the window may reach below its edge): blank
// while the window is mapped but not drawn yet, varied once its widgets are on it.
export async function dialogShown(id, shot) {
    const file = await screenshot(artifact(shot));
    const g = await windowGeometry(id);
    const screen = await imageStats(file);
    const region = {
        x: g.x,
        y: g.y,
        width: Math.min(g.width, screen.width - g.x),
        height: Math.floor(Math.min(g.height, screen.height - g.y) / 2),
    };
    return (await imageStats(file, region)).deviation > 0.05;
}

// The name field starts with the suggested name: putting the folder in front of it saves that
// name in that folder.
export async function saveIntoFolder(folder) {
    await key("Home");
    await typeText(folder.endsWith("/") ? folder : `${folder}/`);
    await key("Return");
}

export const freshFolder = (name) => fs.mkdtempSync(path.join(os.tmpdir(), `nuvek-${name}-`));
export const entries = (folder) => fs.readdirSync(folder).sort();

// Starts the host and takes the acme workspace to its application page, where the page API saves;
// resolves { host, control, hostWindows } (the windows on screen before any dialog).
export async function startAtSavingPage(name) {
    const host = startHost({ name });
    const control = await HostControl.connect(undefined, { timeoutMs: 30000 });
    await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
        what: "the bridge glue",
    });
    const opened = await control.eval(
        "controls",
        `return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' })
             .then((v) => v, (e) => 'error: ' + e);`,
    );
    assert.equal(opened, null);
    await control.waitForEval(
        WORKSPACE,
        `return location.pathname === '/org/acme/auth/login' && document.readyState === 'complete'
             ? true : null;`,
        { timeoutMs: 60000, what: "the workspace sign-in page" },
    );
    // The application page is the workspace's own page, the one a document is saved from.
    await control.eval(WORKSPACE, `location.href = ${JSON.stringify(APP_PATH)}; return true;`);
    await control.waitForEval(
        WORKSPACE,
        `return location.pathname === ${JSON.stringify(APP_PATH)} && document.readyState === 'complete'
             && typeof window.__NUVEK_DESKTOP__?.saveFile === 'function' ? true : null;`,
        { timeoutMs: 60000, what: "the workspace application page with the page API" },
    );
    const hostWindows = await visibleHostWindows();
    assert.equal(hostWindows.length, 2, "the control and the workspace window are on screen");
    return { host, control, hostWindows };
}
