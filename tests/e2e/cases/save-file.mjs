// A workspace page saves a document through the native save dialog: the dialog shows up with the
// suggested name, the chosen file holds exactly the document's bytes (an existing one is replaced
// whole, keeping its permissions, owner, group and ACL), no temporary file is left beside it, and
// cancelling answers false and writes nothing.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, waitFor } from "../lib/util.mjs";
import {
    activate,
    activeWindow,
    imageStats,
    key,
    screenshot,
    typeText,
    windowGeometry,
    xdotool,
} from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const WORKSPACE = "workspace-acme";
const APP_PATH = "/org/acme/app";
// Every window of the host, the dialogs included, carries the application id as its class.
const HOST_CLASS = "^space\\.zemcorp\\.nuvek$";

let host;
let control;
let hostWindows = [];
let saves = 0;

async function visibleHostWindows() {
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

// A visible host window, managed by the window manager, that is none of the ones listed in known.
async function newWindow(known) {
    for (const id of await visibleHostWindows()) if (!known.includes(id) && (await managed(id))) return id;
    return null;
}

async function waitForNewWindow(known, what) {
    return waitFor(() => newWindow(known), { timeoutMs: 20000, what });
}

async function waitForWindowGone(id, what) {
    await waitFor(async () => !(await visibleHostWindows()).includes(id), { timeoutMs: 20000, what });
}

// Keys go to the focused window: the dialog must have the X focus before anything is typed.
async function focus(id) {
    await activate(id);
    await waitFor(async () => (await activeWindow()).id === id, { timeoutMs: 30000, what: `focus on ${id}` });
}

// The page calls saveFile; the answer is kept in the page, so that the control channel stays free
// while the dialog is open. Returns a function that waits for that answer.
// An argument given as { script } is that script's value in the page (for documents too long to
// send through the control channel).
async function startSave(args) {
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
async function dialogShown(id, shot) {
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

// Opens the dialog for the call, waits until it is drawn and focused, and returns its window id
// with a function that waits for the page's answer.
async function openDialog(args, shot) {
    const answer = await startSave(args);
    const dialog = await waitForNewWindow(hostWindows, "the save dialog window");
    await waitFor(() => dialogShown(dialog, shot), { timeoutMs: 20000, what: "the save dialog drawn" });
    await focus(dialog);
    return { dialog, answer };
}

// The name field starts with the suggested name: putting the folder in front of it saves that
// name in that folder.
async function saveIntoFolder(folder) {
    await key("Home");
    await typeText(folder.endsWith("/") ? folder : `${folder}/`);
    await key("Return");
}

// The dialog may ask before it overwrites (GTK does): that question is a window of its own, answered
// with its focused default button, Replace, once `beforeAnswer` has looked at the disk.
async function confirmReplace(dialog, answer, shot, beforeAnswer = () => {}) {
    const question = await waitFor(
        async () =>
            (await newWindow([dialog, ...hostWindows])) ?? ((await answer.now()) ? "none" : null),
        { timeoutMs: 20000, what: "the question before overwriting, or the answer" },
    );
    if (question !== "none") {
        await waitFor(() => dialogShown(question, shot), { timeoutMs: 20000, what: "the question drawn" });
        await focus(question);
        beforeAnswer();
        await key("Return");
    }
}

const freshFolder = (name) => fs.mkdtempSync(path.join(os.tmpdir(), `nuvek-${name}-`));
const entries = (folder) => fs.readdirSync(folder).sort();

before(async () => {
    await service.reset();
    host = startHost({ name: "nuvek-save-file" });
    control = await HostControl.connect(undefined, { timeoutMs: 30000 });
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
    hostWindows = await visibleHostWindows();
    assert.equal(hostWindows.length, 2, "the control and the workspace window are on screen");
});

after(async () => {
    control?.close();
    if (host) await killHost(host);
});

test("saving through the dialog writes exactly the document", { timeout: scaled(60000) }, async () => {
    const folder = freshFolder("save");
    const { dialog, answer } = await openDialog(["report.txt", "hello"], "save-dialog.png");
    await saveIntoFolder(folder);
    assert.deepEqual(await answer(), { value: true });
    await waitForWindowGone(dialog, "the save dialog to close");
    assert.deepEqual(entries(folder), ["report.txt"], "only the document, no temporary file");
    assert.deepEqual(fs.readFileSync(path.join(folder, "report.txt")), Buffer.from("hello"));
});

test("saving over an existing file replaces it whole", { timeout: scaled(60000) }, async () => {
    const folder = freshFolder("replace");
    const target = path.join(folder, "report.txt");
    fs.writeFileSync(target, "an older and much longer text\nwith a second line\n");
    const { dialog, answer } = await openDialog(["report.txt", "new"], "replace-dialog.png");
    await saveIntoFolder(folder);
    await confirmReplace(dialog, answer, "replace-question.png", () =>
        assert.match(fs.readFileSync(target, "utf8"), /^an older/, "nothing is written before the answer"),
    );
    assert.deepEqual(await answer(), { value: true });
    await waitForWindowGone(dialog, "the save dialog to close");
    assert.deepEqual(entries(folder), ["report.txt"], "only the document, no temporary file");
    assert.deepEqual(fs.readFileSync(target), Buffer.from("new"));
});

// getfacl's listing: the owner, the group and every ACL entry with its effective rights.
const aclOf = (file) => execFileSync("getfacl", ["--numeric", "--omit-header", "--absolute-names", file], { encoding: "utf8" });

test("a replaced file keeps its permissions, owner, group and ACL", { timeout: scaled(90000) }, async () => {
    // The ACL lets a named user write while the owning group only reads: the group class is rw-.
    for (const { mode, acl } of [{ mode: 0o600 }, { mode: 0o640 }, { mode: 0o640, acl: "u:4321:rw-,g::r--" }]) {
        const name = `mode-${mode.toString(8)}${acl ? "-acl" : ""}`;
        const folder = freshFolder(name);
        const target = path.join(folder, "private.txt");
        fs.writeFileSync(target, "older");
        fs.chmodSync(target, mode);
        fs.chownSync(target, 1234, 5678);
        if (acl) execFileSync("setfacl", ["-m", acl, target]);
        const before = { mode: fs.statSync(target).mode & 0o7777, acl: aclOf(target) };
        if (acl) assert.match(before.acl, /^user:4321:rw-$/m);
        const { dialog, answer } = await openDialog(["private.txt", "newer"], `${name}-dialog.png`);
        await saveIntoFolder(folder);
        await confirmReplace(dialog, answer, `${name}-question.png`);
        assert.deepEqual(await answer(), { value: true });
        await waitForWindowGone(dialog, "the save dialog to close");
        assert.equal(fs.readFileSync(target, "utf8"), "newer");
        const info = fs.statSync(target);
        assert.equal((info.mode & 0o7777).toString(8), before.mode.toString(8), name);
        assert.deepEqual([info.uid, info.gid], [1234, 5678], name);
        assert.equal(aclOf(target), before.acl, name);
    }
});

test("cancelling the dialog answers false and writes nothing", { timeout: scaled(60000) }, async () => {
    const folder = freshFolder("cancel");
    const { dialog, answer } = await openDialog(["report.txt", "hello"], "cancel-dialog.png");
    // Pointed at the folder first, so that a save despite the cancel would land where we look.
    await key("Home");
    await typeText(`${folder}/`);
    await key("Escape");
    assert.deepEqual(await answer(), { value: false });
    await waitForWindowGone(dialog, "the save dialog to close");
    assert.deepEqual(entries(folder), []);
});

test("base64 content is written as the decoded bytes", { timeout: scaled(90000) }, async () => {
    const cases = [
        { content: "aGVsbG8=", bytes: Buffer.from("hello") },
        { content: "AP8NCoBoaQ==", bytes: Buffer.from([0x00, 0xff, 0x0d, 0x0a, 0x80, 0x68, 0x69]) },
    ];
    for (const [i, { content, bytes }] of cases.entries()) {
        const folder = freshFolder(`base64-${i}`);
        const shot = `base64-dialog-${i}.png`;
        const { dialog, answer } = await openDialog(["data.bin", content, "base64"], shot);
        await saveIntoFolder(folder);
        assert.deepEqual(await answer(), { value: true }, content);
        await waitForWindowGone(dialog, "the save dialog to close");
        assert.deepEqual(entries(folder), ["data.bin"], content);
        assert.deepEqual(fs.readFileSync(path.join(folder, "data.bin")), bytes, content);
    }
});

// Longer than one bridge message (2^20 characters), so they reach the host in pieces: one piece
// boundary falls inside a surrogate pair for one of the two names.
test("documents longer than a bridge message are saved whole", { timeout: scaled(120000) }, async () => {
    const size = 12_000_000;
    const pattern = (i) => (i * 7 + (i >> 11)) & 255;
    const base64 = `(() => {
        const bytes = new Uint8Array(${size});
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(text);
    })()`;
    const emoji = "\u{1F600}";
    const text = "x".repeat(1_047_576) + emoji.repeat(1000) + "end";
    const cases = [
        { name: "large.bin", content: { script: base64 }, encoding: "base64", bytes: Buffer.alloc(size).map((_, i) => pattern(i)) },
        { name: "wide.txt", content: { script: `"x".repeat(1047576) + "${emoji}".repeat(1000) + "end"` }, bytes: Buffer.from(text) },
        { name: "wider.txt", content: { script: `"x".repeat(1047576) + "${emoji}".repeat(1000) + "end"` }, bytes: Buffer.from(text) },
    ];
    for (const { name, content, encoding, bytes } of cases) {
        const folder = freshFolder("long");
        const args = encoding ? [name, content, encoding] : [name, content];
        const { dialog, answer } = await openDialog(args, `long-dialog-${name}.png`);
        await saveIntoFolder(folder);
        assert.deepEqual(await answer(), { value: true }, name);
        await waitForWindowGone(dialog, "the save dialog to close");
        assert.deepEqual(entries(folder), [name], name);
        assert.ok(fs.readFileSync(path.join(folder, name)).equals(bytes), `${name} is the document`);
    }
});

// The name of a temporary file that a host killed while it saved `file` would have left.
const leftBehind = (file) =>
    `.tmp-nuvek-${crypto.createHash("sha256").update(file).digest("hex").slice(0, 16)}-Stale0`;

const nineDialogs = "nine open dialogs leave a resume free; a save clears what a killed save left";
test(nineDialogs, { timeout: scaled(180000) }, async () => {
    const dialogs = [];
    for (let i = 0; i < 9; ++i) {
        const answer = await startSave([`report-${i}.txt`, `document ${i}`]);
        const known = [...hostWindows, ...dialogs.map((d) => d.dialog)];
        const dialog = await waitForNewWindow(known, `dialog ${i}`);
        dialogs.push({ dialog, answer });
    }
    // A resume reads the credential store on the blocking pool, which the open dialogs must not hold.
    const resumed = await control.eval(
        WORKSPACE,
        `const start = performance.now();
         return await window.__NUVEK_DESKTOP__.resumeSession().then(
             (value) => ({ value, ms: performance.now() - start }), (e) => ({ error: String(e) }));`,
        { timeoutMs: 30000 },
    );
    assert.equal(resumed.value, false, JSON.stringify(resumed)); // nothing saved for this workspace
    assert.ok(resumed.ms < scaled(5000), `answered after ${resumed.ms} ms with nine dialogs open`);
    for (const { answer } of dialogs) {
        assert.equal(await answer.now(), null, "every dialog is still open");
    }

    // The first dialog saves into a folder where a killed save of the same name left a temporary file.
    const folder = freshFolder("leftover");
    fs.writeFileSync(path.join(folder, leftBehind("report-0.txt")), "half a document");
    fs.writeFileSync(path.join(folder, ".tmpAbc123"), "another program's file");
    const [first, ...others] = dialogs;
    await waitFor(() => dialogShown(first.dialog, "leftover-dialog.png"), {
        timeoutMs: 20000,
        what: "the first dialog drawn",
    });
    await focus(first.dialog);
    await saveIntoFolder(folder);
    assert.deepEqual(await first.answer(), { value: true });
    assert.deepEqual(entries(folder), [".tmpAbc123", "report-0.txt"], "the leftover goes, the other stays");
    assert.equal(fs.readFileSync(path.join(folder, "report-0.txt"), "utf8"), "document 0");

    for (const { dialog, answer } of others) {
        await focus(dialog);
        await key("Escape");
        assert.deepEqual(await answer(), { value: false });
    }
});

test("the host quits from its menu after the saves", { timeout: scaled(90000) }, async () => {
    await control.menu("quit-nuvek");
    const exit = await waitForExit(host, 60000);
    assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
});
