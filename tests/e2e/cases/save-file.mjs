// A workspace page saves a document through the native save dialog: the dialog shows up with the
// suggested name, the chosen file holds exactly the document's bytes (an existing one is replaced
// whole, keeping its permissions, owner, group and ACL), no temporary file is left beside it, and
// cancelling answers false and writes nothing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { hostOutput, killHost, skipWithoutHost, waitForExit } from "../lib/host.mjs";
import {
    dialogShown,
    entries,
    focus,
    freshFolder,
    newWindow,
    saveIntoFolder,
    startAtSavingPage,
    startSave,
    waitForNewWindow,
    waitForWindowGone,
} from "../lib/save-dialogs.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, waitFor } from "../lib/util.mjs";
import { key, typeText } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();

let host;
let control;
let hostWindows = [];

// Opens the dialog for the call, waits until it is drawn and focused, and returns its window id
// with a function that waits for the page's answer.
async function openDialog(args, shot) {
    const answer = await startSave(control, args);
    const dialog = await waitForNewWindow(hostWindows, "the save dialog window");
    await waitFor(() => dialogShown(dialog, shot), { timeoutMs: 20000, what: "the save dialog drawn" });
    await focus(dialog);
    return { dialog, answer };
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

before(async () => {
    await service.reset();
    ({ host, control, hostWindows } = await startAtSavingPage("nuvek-save-file"));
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

test("the host quits from its menu after the saves", { timeout: scaled(90000) }, async () => {
    await control.menu("quit-nuvek");
    const exit = await waitForExit(host, 60000);
    assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
});
