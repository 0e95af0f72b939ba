// Serves test pages at the real service origin and opens them in Debian's chromium with the
// workspace script injected the way the host injects it.
//
// The page must really have the origin https://<service host>: the script's guard compares origins
// as text, so a look-alike origin would test nothing. A local HTTPS server with a certificate made
// for the service host, a host-resolver rule and trust of exactly that certificate's key give that.
import { execFileSync } from "node:child_process";
import { createHash, X509Certificate } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { productVersion } from "../product-version.mjs";
import { scaled } from "../wait.mjs";
import { installBridgeDouble } from "./bridge-double.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const host = process.env.NUVEK_SERVICE_HOST || "nuvek.zem.space";
export const origin = `https://${host}`;
const sourceDir = process.env.NUVEK_SOURCE_DIR || resolve(here, "../../..");
export const scriptText = readFileSync(join(sourceDir, "src/workspaces/workspace_script.js"), "utf8");

// The host's filling: the origin inside its string literal, the slug as a JSON string, then the mode.
export function fillScript({ slug, rendering = "system", serviceOrigin = origin }) {
    return scriptText
        .replaceAll("__SERVICE_ORIGIN__", serviceOrigin)
        .replaceAll("__WORKSPACE_SLUG__", JSON.stringify(slug))
        .replaceAll("__RENDERING_MODE__", rendering)
        .replaceAll("__NUVEK_VERSION__", productVersion);
}

function makeCertificate(dir) {
    const key = join(dir, "key.pem");
    const cert = join(dir, "cert.pem");
    execFileSync("openssl", [
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", cert, "-days", "2", "-subj", `/CN=${host}`,
        "-addext", `subjectAltName=DNS:${host},DNS:*.${host}`,
    ], { stdio: "ignore" });
    const pem = readFileSync(cert);
    const spki = new X509Certificate(pem).publicKey.export({ type: "spki", format: "der" });
    const spkiHash = createHash("sha256").update(spki).digest("base64");
    return { key: readFileSync(key), cert: pem, spkiHash };
}

// Every path answers with a small page. "?frame=<path>" adds an iframe of that path. The inline
// script notes what the page's own first script sees while the document is still loading.
function pageFor(url) {
    const frame = url.searchParams.get("frame");
    return `<!doctype html><html><head><meta charset="utf-8"><title>workspace page</title>
<script>window.__atParse = {
  api: typeof window.__NUVEK_DESKTOP__,
  calls: window.__bridgeTest ? window.__bridgeTest.calls.length : -1,
  rendering: document.documentElement.getAttribute("data-nuvek-rendering")
};</script></head>
<body><p>${url.pathname}</p>${frame ? `<iframe src="${frame}"></iframe>` : ""}</body></html>`;
}

export async function startHarness() {
    const dir = mkdtempSync(join(tmpdir(), "nuvek-wsscript-"));
    const { key, cert, spkiHash } = makeCertificate(dir);
    const server = createServer({ key, cert }, (req, res) => {
        const url = new URL(req.url, origin);
        res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
        res.end(pageFor(url));
    });
    await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
    const port = server.address().port;

    const browserServer = await chromium.launchServer({
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: [
            "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            `--host-resolver-rules=MAP ${host} 127.0.0.1:${port}, MAP *.${host} 127.0.0.1:${port}`,
            `--ignore-certificate-errors-spki-list=${spkiHash}`,
        ],
    });
    const browser = await chromium.connect(browserServer.wsEndpoint());

    // A fresh context per page: its own local storage, so no test sees another's session.
    async function open(path, { slug = "acme", rendering = "system", auto = {}, clock } = {}) {
        const context = await browser.newContext();
        context.setDefaultTimeout(scaled(15_000));
        if (clock) {
            await context.clock.install({ time: clock.time });
            // A paused clock from the first document on makes the page's times exact.
            if (clock.pauseAt !== undefined) await context.clock.pauseAt(clock.pauseAt);
        }
        await context.addInitScript(installBridgeDouble, { auto });
        await context.addInitScript({ content: fillScript({ slug, rendering }) });
        const page = await context.newPage();
        await page.goto(new URL(path, origin).href);
        return new WorkspacePage(page, context);
    }

    async function close() {
        if (!(await within(browser.close(), scaled(10_000)))) await browserServer.kill();
        await browserServer.close();
        server.closeAllConnections();
        await new Promise((ok) => server.close(ok));
        rmSync(dir, { recursive: true, force: true });
    }

    return { open, close };
}

async function within(promise, ms) {
    let timer;
    const timeout = new Promise((ok) => {
        timer = setTimeout(() => ok(false), ms);
    });
    try {
        return await Promise.race([promise.then(() => true), timeout]);
    } finally {
        clearTimeout(timer);
    }
}

export class WorkspacePage {
    constructor(page, context) {
        this.page = page;
        this.context = context;
    }

    calls(frame = this.page) {
        return frame.evaluate(() => window.__bridgeTest.summary());
    }

    async callsOf(cmd) {
        return (await this.calls()).filter((c) => c.cmd === cmd);
    }

    async waitForCalls(count) {
        await this.page.waitForFunction((n) => window.__bridgeTest.calls.length >= n, count);
        return this.calls();
    }

    answer(index, value) {
        return this.page.evaluate(([i, v]) => window.__bridgeTest.calls[i].resolve(v), [index, value]);
    }

    fail(index, text) {
        return this.page.evaluate(([i, t]) => window.__bridgeTest.calls[i].reject(t), [index, text]);
    }

    // Lets pending promise callbacks and queued tasks run in the page; a message task, since
    // setTimeout may be the fake clock's.
    settle() {
        return this.page.evaluate(
            () =>
                new Promise((ok) => {
                    const channel = new MessageChannel();
                    channel.port1.onmessage = () => ok();
                    channel.port2.postMessage(0);
                })
        );
    }

    // The host's own way of reporting a sign-in status (a one-line script with the JSON inserted).
    sendAuthStatus(state, message) {
        const json = JSON.stringify({ state, message });
        const script = `window.dispatchEvent(new CustomEvent('nuvek:desktop-auth',{detail:${json}}));`;
        return this.page.evaluate(script);
    }

    // Closing a context while its page navigates can stall this chromium; a stalled close must not
    // hang the test run (the browser is killed at the end instead).
    async close() {
        await within(this.context.close(), scaled(10_000));
    }
}

// Starts one harness for the test file and gives its tests withPage(path, [options,] body): a fresh
// workspace page for the body, closed afterwards whatever the body did.
export function useHarness() {
    let harness;
    before(async () => {
        harness = await startHarness();
    });
    after(() => harness?.close());
    return async function withPage(path, options, body) {
        if (typeof options === "function") [options, body] = [{}, options];
        const ws = await harness.open(path, options);
        try {
            await body(ws);
        } finally {
            await ws.close();
        }
    };
}

// A host without a saved session: every resume answers null at once.
export const noSession = { auto: { resume_desktop_session: { value: null } } };

export const goodToken = "0123456789abcdef".repeat(4);

export function session(overrides = {}) {
    return {
        tenant: "acme",
        token: goodToken,
        target: "/org/acme/app",
        expiresAt: "2099-01-01T00:00:00Z",
        profile: { id: "user-1", name: "Ada" },
        ...overrides,
    };
}
