// Serves the real control-window pages from a loopback origin under the production policy, and opens
// them in headless Chromium with the bridge double in place and time under the test's control.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { productVersion } from "../product-version.mjs";
import { scaled } from "../wait.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source_dir = process.env.NUVEK_SOURCE_DIR || path.resolve(here, "../../..");
const pages_dir = path.join(source_dir, "pages");
const double_source = readFileSync(path.join(here, "double.js"), "utf8");

const ORIGIN_LINE = /^const SERVICE_ORIGIN = "(https:\/\/[^"]+)";$/m;

// The build may put another host into the one SERVICE_ORIGIN line; the tests do the same.
function load_script() {
    const text = readFileSync(path.join(pages_dir, "desktop.js"), "utf8");
    const match = text.match(ORIGIN_LINE);
    if (!match) {
        throw new Error("desktop.js lacks its SERVICE_ORIGIN line");
    }
    const host = process.env.NUVEK_SERVICE_HOST;
    if (!host) {
        return { text, origin: match[1] };
    }
    const origin = `https://${host}`;
    return { text: text.replace(ORIGIN_LINE, `const SERVICE_ORIGIN = "${origin}";`), origin };
}

const script = load_script();
export const SERVICE_ORIGIN = script.origin;
export const STATUS_URL = `${SERVICE_ORIGIN}/api/desktop/status`;

const script_hash = `'sha256-${createHash("sha256").update(script.text).digest("base64")}'`;
export const CSP = [
    "default-src 'self'",
    `script-src 'self' ${script_hash}`,
    "style-src 'self'",
    "img-src 'self' data:",
    `connect-src ${SERVICE_ORIGIN}`,
    "object-src 'none'",
    "base-uri 'none'",
    "frame-src 'none'",
].join("; ");

const assets = new Map([
    // The build fills the version into the page as it does here.
    [
        "/index.html",
        [
            "text/html; charset=utf-8",
            () => readFileSync(path.join(pages_dir, "index.html"), "utf8").replaceAll("@NUVEK_VERSION@", productVersion),
        ],
    ],
    ["/desktop.css", ["text/css; charset=utf-8", () => readFileSync(path.join(pages_dir, "desktop.css"))]],
    ["/desktop.js", ["text/javascript; charset=utf-8", () => Buffer.from(script.text)]],
    ["/nuvek.svg", ["image/svg+xml", () => readFileSync(path.join(pages_dir, "nuvek.svg"))]],
]);

function serve(request, response) {
    const asset = assets.get(new URL(request.url, "http://localhost").pathname);
    if (!asset || request.method !== "GET") {
        response.writeHead(404).end();
        return;
    }
    response.writeHead(200, {
        "Content-Type": asset[0],
        "Content-Security-Policy": CSP,
        "Cache-Control": "no-store",
    });
    response.end(asset[1]());
}

const CHROMIUM_ARGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

// One browser and one page server per test file; every page gets a fresh context (fresh storage).
// Playwright gives the browser its own new --user-data-dir.
export async function start_suite() {
    const server = createServer(serve);
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
    return {
        base,
        open: (options) => open_page(browser, base, options),
        async close() {
            await browser.close();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}

// Registers the suite for the calling test file and returns with_page(options, body), which opens a
// page, runs body with it and closes it; with { started: true } body runs once start-up is done.
export function page_suite({ started = false } = {}) {
    let suite;
    before(async () => {
        suite = await start_suite();
    });
    after(() => suite?.close());
    return async function with_page(options, body) {
        const page = await suite.open(options);
        try {
            if (started) {
                await page.started();
                await page.settle();
            }
            await body(page);
        } finally {
            await page.close();
        }
    };
}

// Release-status answers, used in order (the last one sticks):
//   { status, json } | { status, body } | { abort: true } | { hold: true }
class StatusService {
    constructor(answers) {
        this.answers = answers;
        this.requests = [];
        this.held = [];
        this.in_flight = 0;
    }

    // A held request that the page gave up on (its abort) is no longer open.
    failed(request) {
        this.held = this.held.filter((route) => route.request() !== request);
    }

    set(answers) {
        this.answers = Array.isArray(answers) ? answers : [answers];
    }

    async handle(route) {
        this.in_flight += 1;
        try {
            await this.answer(route);
        } finally {
            this.in_flight -= 1;
        }
    }

    async answer(route) {
        this.requests.push(route.request());
        const answer = this.answers.length > 1 ? this.answers.shift() : this.answers[0];
        if (!answer || answer.hold) {
            this.held.push(route);
            return;
        }
        if (answer.abort) {
            await route.abort("internetdisconnected");
            return;
        }
        const body = "json" in answer ? JSON.stringify(answer.json) : (answer.body ?? "");
        await route.fulfill({
            status: answer.status,
            contentType: "application/json",
            headers: { "Access-Control-Allow-Origin": "*" },
            body,
        });
    }
}

const DEFAULT_STATUS = { status: 200, json: { published: true } };
export const START_TIME = new Date("2025-03-03T09:00:00Z").getTime();

async function open_page(browser, base, options = {}) {
    const context = await browser.newContext({ serviceWorkers: "block" });
    // Nothing leaves the machine: only the page origin and the routed release status are reachable.
    await context.route("**/*", (route) => {
        const url = route.request().url();
        return url.startsWith(`${base}/`) ? route.continue() : route.abort("blockedbyclient");
    });
    const page = await context.newPage();
    page.setDefaultTimeout(scaled(5000));
    const problems = [];
    page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
    page.on("console", (message) => {
        // The browser asks for a favicon that the page does not have; nothing else may fail.
        if (/\/favicon\.ico$/.test(message.location().url)) {
            return;
        }
        if (message.type() === "error" || /Content Security Policy/i.test(message.text())) {
            problems.push(`console: ${message.text()} (${message.location().url})`);
        }
    });

    const status = new StatusService(options.status ?? [DEFAULT_STATUS]);
    page.on("requestfailed", (request) => status.failed(request));
    await page.route(STATUS_URL, (route) => status.handle(route));
    if (options.block_script) {
        await page.route(`${base}/desktop.js`, (route) => route.abort("blockedbyclient"));
    }
    if (options.storage) {
        await page.addInitScript((entries) => {
            for (const [key, value] of Object.entries(entries)) {
                localStorage.setItem(key, value);
            }
        }, options.storage);
    }
    await page.clock.install({ time: START_TIME });
    await page.clock.pauseAt(START_TIME + 1000);
    await page.addInitScript({ content: `${double_source}(${JSON.stringify({ answers: options.answers ?? {} })});` });
    await page.goto(`${base}/index.html`);
    return new PageUnderTest(page, context, status, problems);
}

class PageUnderTest {
    constructor(page, context, status, problems) {
        this.page = page;
        this.context = context;
        this.status = status;
        this.problems = problems;
    }

    close() {
        return this.context.close();
    }

    // Poll in real time: the page's own timers are fake and only move when the test moves them.
    async until(fn, arg, what = String(fn)) {
        const deadline = Date.now() + scaled(5000);
        let last;
        for (;;) {
            last = await this.page.evaluate(fn, arg);
            if (last) {
                return last;
            }
            if (Date.now() > deadline) {
                throw new Error(`timed out waiting for ${what}; last value ${JSON.stringify(last)}`);
            }
            await sleep(20);
        }
    }

    // Waits until the page is quiet: every fetch the page started has been answered and read, or is
    // held by the test; no routed request is being answered; and the bridge calls, the document and
    // its title stay the same over several samples. A page whose request has not yet reached the
    // route is not quiet, however long it has been still.
    async settle() {
        const sample = () =>
            this.page.evaluate(
                () =>
                    `${window.__double?.network.pending}|${window.__double?.calls.length}|${document.title}|` +
                    document.body.innerHTML
            );
        const quiet = (text) => Number(text.split("|", 1)[0]) === this.status.held.length && this.status.in_flight === 0;
        const deadline = Date.now() + scaled(5000);
        let last = await sample();
        let stable = 0;
        while (stable < 4) {
            if (Date.now() > deadline) {
                throw new Error(`the page did not settle; last sample ${last.slice(0, 200)}`);
            }
            await sleep(scaled(20));
            const now = await sample();
            stable = now === last && quiet(now) ? stable + 1 : 0;
            last = now;
        }
    }

    // Waits until the release service has had at least count requests, then until the page is quiet;
    // returns the number of requests then.
    async requests(count = 0) {
        const deadline = Date.now() + scaled(5000);
        while (this.status.requests.length < count && Date.now() <= deadline) {
            await sleep(20);
        }
        await this.settle();
        return this.status.requests.length;
    }

    ops(op) {
        return this.page.evaluate((name) => window.__double.ops(name), op);
    }

    count(op) {
        return this.page.evaluate((name) => window.__double.ops(name).length, op);
    }

    set(op, spec) {
        return this.page.evaluate(([name, value]) => window.__double.set(name, value), [op, spec]);
    }

    release(op, spec) {
        return this.page.evaluate(([name, value]) => window.__double.release(name, value), [op, spec]);
    }

    held(op) {
        return this.page.evaluate((name) => window.__double.held(name), op);
    }

    emit(name, payload) {
        return this.page.evaluate(([event, value]) => window.__double.emit(event, value), [name, payload]);
    }

    progress(event) {
        return this.page.evaluate((value) => window.__double.progress(value), event);
    }

    text(selector) {
        return this.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
    }

    hidden(selector) {
        return this.page.evaluate((s) => document.querySelector(s).hidden, selector);
    }

    // Waits until start-up has wired everything (the version line is its last awaited step).
    started() {
        return this.until(
            () => window.__double.ops("app.getVersion").length > 0 && window.__double.ops("event.listen").length === 6,
            undefined,
            "start-up"
        );
    }

    // Runs the page clock forward, then lets the work that the fired timers started finish.
    async run_for(ms) {
        await this.page.clock.runFor(ms);
        await this.settle();
    }

    update_state() {
        return this.page.evaluate(() => ({
            title: document.getElementById("update-title").textContent,
            detail: document.getElementById("update-detail").textContent,
            glyph: document.getElementById("update-icon").textContent,
            state: document.getElementById("update-icon").dataset.state,
            banner: !document.getElementById("update-notice").hidden,
            banner_title: document.getElementById("update-notice-title").textContent,
            banner_detail: document.getElementById("update-notice-detail").textContent,
            tab: document.getElementById("update-tab").textContent,
            document_title: document.title,
            check_disabled: document.getElementById("check-update").disabled,
            download_hidden: document.getElementById("download-update").hidden,
            install_hidden: document.getElementById("install-update").hidden,
            progress_hidden: document.getElementById("download-progress").hidden,
        }));
    }
}
