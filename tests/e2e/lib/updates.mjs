// The software update as cases drive it: the host run from a copy of its executable (the file an
// install replaces), packages signed with the test keys and published by the test service, and the
// control page's update panel read and clicked the way the user sees it.
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { waitForControlPage } from "./control-page.mjs";
import { HostControl } from "./control.mjs";
import { hostBinary, killHost, skipWithoutHost, startHost } from "./host.mjs";
import { skip, waitFor } from "./util.mjs";

const run = promisify(execFile);
const KEYS = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../keys");

export const RUNNING_VERSION = "4.18.0";

export const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// Whether the executable has the test key compiled in (test builds trust it in place of the
// release key); a case cannot sign anything such a host accepts otherwise.
function trustsTestKey(bin) {
    const key = fs.readFileSync(path.join(KEYS, "test.pub")).toString("base64");
    return fs.readFileSync(bin).includes(Buffer.from(key));
}

// For the top of an update case: skipped without the test build of nuvek, and when that build
// trusts another key than the test key the cases sign with.
export function skipUnlessUpdatable() {
    skipWithoutHost();
    if (!trustsTestKey(hostBinary())) {
        skip("this build does not trust tests/keys/test.pub (NUVEK_UPDATER_PUBKEY_FILE names another key)");
    }
}

// Copies the executable into a new folder of its own (under the private /tmp of the run), so that
// an install replaces the copy and never the build output. Returns the copy's path.
export function copyHost(bin) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvek-installed-"));
    const copy = path.join(dir, "nuvek");
    fs.copyFileSync(bin, copy);
    fs.chmodSync(copy, 0o755);
    return copy;
}

// The opening of an update case: the service reset, the host started from a fresh copy of its
// executable with its control channel, and the control page up. Returns { installed, before,
// host, control, end }: the copy's path, its bytes before anything was installed, and end() for
// the case's finally (the channel closed, a host still running killed, the copy removed).
export async function startInstalledHost(service, name) {
    await service.reset();
    const installed = copyHost(hostBinary());
    const before = fs.readFileSync(installed);
    const run = { installed, before, host: startHost({ name, bin: installed }), control: null };
    run.end = async () => {
        run.control?.close();
        await killHost(run.host);
        fs.rmSync(installed, { force: true });
    };
    try {
        run.control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await waitForControlPage(run.control);
    } catch (error) {
        await run.end();
        throw error;
    }
    return run;
}

// A package of a newer version: the executable with bytes appended, so it still runs and differs.
export function packageOf(bin, version) {
    return Buffer.concat([
        fs.readFileSync(bin),
        Buffer.from(`\nnuvek e2e package ${version}\n`),
        crypto.randomBytes(64),
    ]);
}

// The text of the minisign signature file of bytes, made by the minisign CLI with a test key
// ("test" or "other"), prehashed as minisign signs by default.
export async function sign(bytes, key = "test") {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvek-sign-"));
    try {
        const file = path.join(dir, "package");
        fs.writeFileSync(file, bytes);
        await run("minisign", ["-S", "-s", path.join(KEYS, `${key}.key`), "-m", file, "-x", `${file}.minisig`]);
        return fs.readFileSync(`${file}.minisig`, "utf8");
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// The service's feed offers version with the package at /_downloads/<name>.
// Publishing is idempotent: one transport failure (a kept-alive connection the service closed
// just then) is retried once.
export async function publish(service, { version, bytes, signature, notes = "", name }) {
    const update = { version, notes, signature, name, packageBase64: bytes.toString("base64") };
    try {
        await service.publishUpdate(update);
    } catch (error) {
        console.log(`publishing ${version} again after: ${error.message} (${error.cause?.message ?? "no cause"})`);
        await service.publishUpdate(update);
    }
}

// What the update panel of the control page shows. A control counts as shown when it takes
// room on the page (not hidden, its section selected).
const PANEL = `
    const byId = (id) => document.getElementById(id);
    const shown = (el) => !el.hidden && el.getClientRects().length > 0;
    const button = (id) => {
        const el = byId(id);
        return { shown: shown(el), enabled: !el.disabled, text: el.textContent };
    };
    const progress = byId("download-progress");
    return {
        title: byId("update-title").textContent,
        detail: byId("update-detail").textContent,
        icon: byId("update-icon").textContent,
        iconState: byId("update-icon").dataset.state,
        notes: byId("release-notes").textContent,
        notice: { shown: shown(byId("update-notice")), title: byId("update-notice-title").textContent },
        tab: byId("update-tab").textContent,
        documentTitle: document.title,
        progress: { shown: shown(progress), value: progress.hasAttribute("value") ? progress.value : null },
        check: button("check-update"),
        download: button("download-update"),
        install: button("install-update"),
    };`;

export function updatePanel(control) {
    return control.eval("controls", PANEL);
}

// Waits until the panel's title is title; returns the panel then.
export function waitForUpdateTitle(control, title, { timeoutMs = 30000 } = {}) {
    return waitFor(
        async () => {
            const last = await updatePanel(control);
            if (last?.title === title) return last;
            throw new Error(`the panel shows ${JSON.stringify(last)}`);
        },
        { timeoutMs, what: `the update title "${title}"` },
    );
}

// Clicks a control of the control page, as long as the user could: it is shown and enabled.
export async function clickControl(control, id) {
    const result = await control.eval(
        "controls",
        `const el = document.getElementById(${JSON.stringify(id)});
         if (!el) return "missing";
         if (el.hidden || el.getClientRects().length === 0) return "not shown";
         if (el.disabled) return "disabled";
         el.click();
         return "clicked";`,
    );
    if (result !== "clicked") throw new Error(`cannot click #${id}: ${result}`);
}

// Turns automatic updates off the way the user does (the checkbox on the Software Update tab),
// so that checks and downloads happen only when the case clicks for them.
export async function turnOffAutomaticUpdates(control) {
    await clickControl(control, "update-tab");
    const checked = await control.eval("controls", "return document.getElementById('automatic').checked;");
    if (checked) await clickControl(control, "automatic");
    await control.waitForEval(
        "controls",
        "return localStorage.getItem('nuvek-desktop-automatic') === 'false' && !document.getElementById('automatic').checked ? true : null;",
        { what: "automatic updates off" },
    );
}

// From now on the page keeps every value the download bar takes (null: indeterminate) and every
// update title, in order.
export function recordUpdatePanel(control) {
    return control.eval(
        "controls",
        `if (!window.__e2eUpdate) {
             const seen = (window.__e2eUpdate = { progress: [], titles: [] });
             const bar = document.getElementById("download-progress");
             new MutationObserver(() => seen.progress.push(bar.hasAttribute("value") ? bar.value : null))
                 .observe(bar, { attributes: true, attributeFilter: ["value"] });
             const title = document.getElementById("update-title");
             new MutationObserver(() => seen.titles.push(title.textContent))
                 .observe(title, { childList: true, characterData: true, subtree: true });
         }
         return true;`,
    );
}

export function recordedUpdatePanel(control) {
    return control.eval("controls", "return window.__e2eUpdate;");
}

// The file the process runs ({ link, dev, ino }): a replaced executable shows " (deleted)" until
// the process executes the new file.
export function runningImage(pid) {
    const stat = fs.statSync(`/proc/${pid}/exe`);
    return { link: fs.readlinkSync(`/proc/${pid}/exe`), dev: stat.dev, ino: stat.ino };
}

// After the start-up check found nothing: automatic updates off and no check running, so that
// every further check or download is one the case asks for.
export async function settleManualUpdates(control) {
    await waitForUpdateTitle(control, "NUVEK is up to date");
    await turnOffAutomaticUpdates(control);
    await waitFor(
        async () => {
            const panel = await updatePanel(control);
            return panel.title === "NUVEK is up to date" && panel.check.enabled;
        },
        { what: "no check running" },
    );
}
