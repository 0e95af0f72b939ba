// X helpers for cases: keys, typing, clicks, drags and screenshots on the session's Xvfb display.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { scaled, sleep } from "./util.mjs";

const run = promisify(execFile);

export async function xdotool(...args) {
    const { stdout } = await run("xdotool", args.map(String));
    return stdout.trim();
}

// keys: xdotool key names, e.g. 'ctrl+alt+0', 'Return'.
export const key = (...keys) => xdotool("key", "--clearmodifiers", ...keys);

export const typeText = (text) => xdotool("type", "--clearmodifiers", "--delay", 20, text);

// Widgets track the pointer by enter/motion events: a pointer that is already in place when a
// window appears has sent none, so every click first moves the pointer off by one pixel.
async function moveThere(where, x, y) {
    await xdotool("mousemove", ...where, x + 1, y + 1);
    await xdotool("mousemove", ...where, "--sync", x, y);
}

// A click at screen coordinates.
export async function click(x, y, button = 1) {
    await moveThere([], x, y);
    await xdotool("click", button);
}

// A click at coordinates inside a window's client area.
export async function clickInWindow(id, x, y, button = 1) {
    await moveThere(["--window", id], x, y);
    await xdotool("click", button);
}

// A real drag between screen points ({ x, y }): the button pressed, the pointer carried in small
// steps to the drop point and held there a moment (the target answers each move), then released.
export async function drag(from, to) {
    await moveThere([], from.x, from.y);
    await sleep(scaled(200));
    await xdotool("mousedown", 1);
    await sleep(scaled(200));
    const steps = 30;
    for (let i = 1; i <= steps; i++) {
        const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
        const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
        await xdotool("mousemove", x, y);
        await sleep(scaled(40));
    }
    for (let i = 0; i < 5; i++) {
        await xdotool("mousemove", to.x + (i % 2), to.y);
        await sleep(scaled(100));
    }
    await xdotool("mouseup", 1);
}

export async function activeWindow() {
    const id = await xdotool("getactivewindow");
    return { id, name: await xdotool("getwindowname", id) };
}

// Visible top-level windows whose title matches the regular expression.
export async function findWindows(nameRegex) {
    try {
        const out = await xdotool("search", "--onlyvisible", "--name", nameRegex);
        return out === "" ? [] : out.split("\n");
    } catch {
        return []; // xdotool search exits 1 when nothing matches
    }
}

// Client-area position on the screen and size ({ x, y, width, height }). xwininfo, not xdotool:
// under a reparenting window manager xdotool counts the frame's offset twice.
export async function windowGeometry(id) {
    const { stdout } = await run("xwininfo", ["-id", String(id)]);
    const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return {
        x: field("Absolute upper-left X"),
        y: field("Absolute upper-left Y"),
        width: field("Width"),
        height: field("Height"),
    };
}

export const activate = (id) => xdotool("windowactivate", "--sync", id);

// The whole screen as a PNG (ImageMagick's import).
export async function screenshot(file) {
    await run("import", ["-window", "root", file]);
    return file;
}

// Width, height, the spread of grey levels (0 for a blank image) and the mean brightness (0 black,
// 1 white) of a PNG, or of a region of it ({ x, y, width, height } in pixels).
export async function imageStats(file, region) {
    const source = region ? `${file}[${region.width}x${region.height}+${region.x}+${region.y}]` : file;
    const format = "%w %h %[fx:standard_deviation] %[fx:mean]";
    const { stdout } = await run("identify", ["-format", format, source]);
    const [width, height, deviation, mean] = stdout.trim().split(" ").map(Number);
    return { width, height, deviation, mean };
}

// How many pixels of a region differ between two screenshots (ImageMagick's absolute error count).
export async function changedPixels(before, after, region) {
    const crop = `${region.width}x${region.height}+${region.x}+${region.y}`;
    try {
        const { stderr } = await run("compare", ["-metric", "AE", `${before}[${crop}]`, `${after}[${crop}]`, "null:"]);
        return Number(stderr.trim());
    } catch (error) {
        // compare exits 1 when the images differ; the count is still on stderr.
        if (error.code === 1) return Number(String(error.stderr).trim());
        throw error;
    }
}

// The window's _NET_WM_ICON as the window manager reads it: a list of { width, height, argb }
// (argb: the pixels as 32-bit ARGB numbers, row by row), empty when the window has none.
export async function windowIcons(id) {
    const { stdout } = await run("xprop", ["-id", String(id), "-notype", "32c", "_NET_WM_ICON"], {
        maxBuffer: 64 * 1024 * 1024,
    });
    const numbers = (stdout.split("=")[1] ?? "").split(",").map((n) => Number(n.trim())).filter(Number.isFinite);
    const icons = [];
    for (let at = 0; at + 2 <= numbers.length; ) {
        const [width, height] = [numbers[at], numbers[at + 1]];
        const argb = numbers.slice(at + 2, at + 2 + width * height);
        if (width <= 0 || height <= 0 || argb.length !== width * height) break;
        icons.push({ width, height, argb });
        at += 2 + width * height;
    }
    return icons;
}
