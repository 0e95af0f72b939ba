// The WebKit web processes of the host, found through /proc (every process of the case's PID
// namespace is the case's own).
import fs from "node:fs";
import path from "node:path";

const WEB_PROCESS = "WebKitWebProces"; // comm is cut at 15 bytes

function read(file) {
    try {
        return fs.readFileSync(file, "utf8");
    } catch {
        return null; // gone meanwhile, or not ours to read
    }
}

// Pids of every running WebKit web process.
export function webProcesses() {
    return fs
        .readdirSync("/proc")
        .filter((entry) => /^\d+$/.test(entry) && read(`/proc/${entry}/comm`)?.trim() === WEB_PROCESS)
        .map(Number);
}

// The folder that holds the website data of one workspace (its own network session).
export function workspaceDataFolder(slug) {
    const dataHome = process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, ".local/share");
    return path.join(dataHome, "space.zemcorp.nuvek", "workspaces", slug, "data");
}

// The web processes that serve the network session whose data lives in folder. WebKit's sandbox
// binds that session's folders (its media-keys folder) into the process's own mount namespace,
// so its mount table names the session; other windows' processes (the control window's) bind
// other folders. Null when no web process is sandboxed, so that nothing tells them apart.
export function webProcessesForDataFolder(folder) {
    const prefix = folder.endsWith("/") ? folder : `${folder}/`;
    let sandboxed = false;
    const serving = [];
    for (const pid of webProcesses()) {
        const mounts = read(`/proc/${pid}/mountinfo`);
        if (mounts === null) continue;
        // mountinfo field 5 is the mount point (octal escapes for blanks, which our paths lack).
        const points = mounts.split("\n").map((line) => line.split(" ")[4] ?? "");
        if (points.some((p) => p.includes("/mediakeys/"))) sandboxed = true;
        if (points.some((p) => p.startsWith(prefix))) serving.push(pid);
    }
    return sandboxed ? serving : null;
}

export function isRunning(pid) {
    const stat = read(`/proc/${pid}/stat`);
    if (stat === null) return false;
    // The state follows the parenthesised command name; a zombie has ended.
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
}
