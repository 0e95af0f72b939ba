#!/usr/bin/env node
// The test session's default web browser (registered for https and http in the test HOME's
// MIME defaults). It records every URL it is launched with, in the file named by E2E_BROWSER_LOG
// and at the test service's control endpoint. Pages of the service host it loads like a user
// would; loading the QAV authorize page is the user's sign-in, which the service then approves.
// Other websites are unreachable inside the test network, so they are only recorded.
import fs from "node:fs";
import https from "node:https";
import { scaled } from "../lib/util.mjs";

const host = process.env.NUVEK_SERVICE_HOST ?? "nuvek.zem.space";
const controlUrl = process.env.E2E_CONTROL_URL ?? "http://127.0.0.1:8444";
const caFile = "/etc/ssl/certs/ca-certificates.crt";

function load(url) {
    return new Promise((resolve) => {
        const req = https.get(url, { ca: fs.readFileSync(caFile), timeout: scaled(15000) }, (res) => {
            res.resume();
            res.on("end", () => resolve({ status: res.statusCode }));
        });
        req.on("timeout", () => req.destroy(new Error("timed out")));
        req.on("error", (error) => resolve({ error: error.message }));
    });
}

async function visit(text) {
    const entry = {
        url: text,
        pid: process.pid,
        // GIO names the desktop file it launched: proof that the MIME defaults chose us.
        launchedDesktopFile: process.env.GIO_LAUNCHED_DESKTOP_FILE ?? null,
    };
    let url = null;
    try {
        url = new URL(text);
    } catch {
        entry.invalid = true;
    }
    if (url && url.protocol === "https:" && url.hostname === host) entry.loaded = await load(url);
    entry.signIn = Boolean(url && url.hostname === host && url.pathname === "/api/auth/qav/authorize");
    if (process.env.E2E_BROWSER_LOG) {
        fs.appendFileSync(process.env.E2E_BROWSER_LOG, JSON.stringify({ time: Date.now(), ...entry }) + "\n");
    }
    try {
        await fetch(`${controlUrl}/browser`, {
            method: "POST",
            headers: { "content-type": "application/json" },
            body: JSON.stringify(entry),
        });
    } catch (error) {
        console.error(`browser: could not report to the test service: ${error.message}`);
    }
}

for (const arg of process.argv.slice(2)) await visit(arg);
