// Desktop sign-in helpers for cases: a workspace opened from the control page, real clicks on its
// page elements, the keyring as the desktop's own tool reads it, and secrets searched on disk.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { waitFor } from "./util.mjs";
import { click, findWindows, imageStats, screenshot, windowGeometry } from "./x11.mjs";

const run = promisify(execFile);

export const workspaceLabel = (slug) => `workspace-${slug}`;
export const loginPath = (slug) => (slug === "zem" ? "/auth/login" : `/org/${slug}/auth/login`);
export const appPath = (slug) => (slug === "zem" ? "/app" : `/org/${slug}/app`);

// Waits until the window's document at `pathname` has loaded (windows start at about:blank).
export function waitForPage(control, label, pathname, { timeoutMs = 60000 } = {}) {
    return control.waitForEval(
        label,
        `return location.pathname === ${JSON.stringify(pathname)} && document.readyState === 'complete' ? true : null;`,
        { timeoutMs, what: `${label} at ${pathname}` },
    );
}

// Opens the workspace the way the control page does and waits for its sign-in page; resolves with
// the path the window has then (the sign-in page, or where a resumed session took it).
export async function openWorkspace(control, slug, { landOn = loginPath(slug), timeoutMs = 60000 } = {}) {
    await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
        timeoutMs,
        what: "the control page's bridge",
    });
    const opened = await control.eval(
        "controls",
        `return await window.__NUVEK__.invoke('open_workspace', { slug: ${JSON.stringify(slug)} })
             .then((v) => ({ ok: v }), (e) => ({ error: String(e) }));`,
        { timeoutMs },
    );
    if (!("ok" in opened)) throw new Error(`open_workspace ${slug}: ${opened.error}`);
    await waitForPage(control, workspaceLabel(slug), landOn, { timeoutMs });
}

// The X window of a workspace (title "<slug> — NUVEK") with its client-area geometry.
export async function workspaceWindow(slug) {
    const [id] = await waitFor(() => findWindows(`^${slug} — NUVEK$`).then((ids) => ids.length && ids), {
        timeoutMs: 20000,
        what: `the X window of workspace ${slug}`,
    });
    return { id, ...(await windowGeometry(id)) };
}

// The part of a window's client area that lies on the 1600x1000 screen, as an image region.
function onScreen(win) {
    const x = Math.max(win.x, 0);
    const y = Math.max(win.y, 0);
    return {
        x,
        y,
        width: Math.min(win.x + win.width, 1600) - x,
        height: Math.min(win.y + win.height, 1000) - y,
    };
}

// Screenshots until the workspace window's part of the screen looks as `looks` (given its imageStats)
// says: the page paints some time after its DOM changed. The last shot stays in `file`.
export async function waitForWindowLook(slug, file, looks, what) {
    const region = onScreen(await workspaceWindow(slug));
    return waitFor(
        async () => {
            const stats = await imageStats(await screenshot(file), region);
            return looks(stats) ? stats : null;
        },
        { timeoutMs: 20000, what },
    );
}

// A real pointer click on the centre of the page element `selector` of a workspace window. The
// web view fills the window's client area below anything the toolkit draws above it.
export async function clickElement(control, slug, selector) {
    const label = workspaceLabel(slug);
    const where = await control.waitForEval(
        label,
        `const el = document.querySelector(${JSON.stringify(selector)});
         if (!el) return null;
         const r = el.getBoundingClientRect();
         const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
         const hit = document.elementFromPoint(x, y);
         if (!hit || !(hit === el || el.contains(hit))) return null;
         return { x, y, innerWidth: window.innerWidth, innerHeight: window.innerHeight };`,
        { what: `${selector} visible in ${label}` },
    );
    const win = await workspaceWindow(slug);
    const top = win.height - where.innerHeight;
    if (top < 0 || win.width < where.innerWidth) {
        throw new Error(
            `${label}: page ${where.innerWidth}x${where.innerHeight} does not fit ${win.width}x${win.height}`,
        );
    }
    const x = win.x + where.x;
    const y = win.y + top + where.y;
    if (x < 0 || y < 0 || x >= 1600 || y >= 1000)
        throw new Error(`${selector} lies off the screen at ${x},${y}`);
    await click(x, y);
    return win;
}

// The saved credential of a workspace as the desktop's own tool finds it, or null.
export async function keyringSecret(slug, service = "space.zemcorp.nuvek.desktop") {
    try {
        const { stdout } = await run("secret-tool", ["lookup", "service", service, "user", slug]);
        return stdout === "" ? null : stdout;
    } catch (error) {
        if (error.code === 1 && error.stdout === "") return null; // nothing found
        throw error;
    }
}

// Saves a secret for a workspace with the desktop's own tool, as the host would save its credential.
export async function saveInKeyring(slug, secret, service = "space.zemcorp.nuvek.desktop") {
    const label = `${slug}.${service}`;
    const store = run("secret-tool", ["store", "--label", label, "service", service, "user", slug]);
    store.child.stdin.end(secret);
    await store;
}

// The storage folder of a workspace under the host's data folder (found, not guessed: the
// application's identifier names the folder in between).
export function workspaceStorageFolder(slug, dataHome = process.env.XDG_DATA_HOME) {
    for (const entry of fs.readdirSync(dataHome, { withFileTypes: true })) {
        const folder = path.join(dataHome, entry.name, "workspaces", slug);
        if (entry.isDirectory() && fs.existsSync(folder)) return folder;
    }
    return null;
}

// Every regular file at or under `root` (a file or a folder) that holds `value`, in UTF-8 or UTF-16LE
// (browser storage keeps its values as UTF-16). A `root` that does not exist is an error: a search
// that looked nowhere must not pass for one that found nothing.
export function filesHolding(root, value) {
    const needles = [Buffer.from(value, "utf8"), Buffer.from(value, "utf16le")];
    const found = [];
    const visit = (file, stat) => {
        if (stat.isDirectory()) {
            for (const name of fs.readdirSync(file)) {
                const child = path.join(file, name);
                visit(child, fs.lstatSync(child));
            }
        } else if (stat.isFile() && needles.some((needle) => fs.readFileSync(file).includes(needle))) {
            found.push(file);
        }
    };
    visit(root, fs.lstatSync(root));
    return found;
}
