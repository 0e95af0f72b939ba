// Harness self-test of the tools the host cases rely on, no host needed: the scriptable service,
// its request log, the test browser behind the MIME defaults and its sign-in, the service's
// pages in a real WebKit, the control-channel client and the X helpers.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import { test } from "node:test";
import { promisify } from "node:util";
import { HostControl, HostControlError } from "../lib/control.mjs";
import { ServiceControl, serviceRequest } from "../lib/service.mjs";
import { WAIT_FACTOR, artifact, serviceHost, sleep, waitFor, within } from "../lib/util.mjs";
import {
    activate,
    activeWindow,
    click,
    clickInWindow,
    findWindows,
    imageStats,
    key,
    screenshot,
    windowGeometry,
} from "../lib/x11.mjs";

const run = promisify(execFile);
const service = new ServiceControl();
const host = serviceHost();
const hex64 = () => crypto.randomBytes(32).toString("hex");

test("scripted answers: status, headers, body, times, delay, close, hang", async () => {
    await service.reset();
    await service.addRule({
        method: "GET",
        path: "/api/desktop/status",
        times: 1,
        response: { status: 503, headers: { "x-e2e": "scripted" }, body: "down for a test" },
    });
    const scripted = await serviceRequest("GET", "/api/desktop/status");
    assert.equal(scripted.status, 503);
    assert.equal(scripted.headers["x-e2e"], "scripted");
    assert.equal(scripted.body, "down for a test");
    const after = await serviceRequest("GET", "/api/desktop/status");
    assert.equal(after.status, 200, "a rule with times: 1 retires after one use");
    assert.deepEqual(JSON.parse(after.body), { published: true, message: "" });

    await service.addRule({
        path: "/api/auth/desktop/ready",
        query: { org: "acme" },
        response: { body: { ready: false } },
    });
    assert.deepEqual(JSON.parse((await serviceRequest("GET", "/api/auth/desktop/ready?org=acme")).body), {
        ready: false,
    });
    assert.deepEqual(JSON.parse((await serviceRequest("GET", "/api/auth/desktop/ready?org=other")).body), {
        ready: true,
    });

    await service.addRule({ path: "/_test/probe", times: 1, response: { passthrough: true, delayMs: 1200 } });
    const started = Date.now();
    const delayed = await serviceRequest("GET", "/_test/probe");
    assert.equal(delayed.status, 200);
    assert.ok(Date.now() - started >= 1150, `delayed answer came after ${Date.now() - started} ms`);

    await service.addRule({ path: "/_test/probe", times: 1, response: { close: true } });
    await assert.rejects(
        serviceRequest("GET", "/_test/probe"),
        (e) => e.code === "ECONNRESET" || /socket hang up/.test(e.message),
    );

    await service.addRule({ path: "/_test/probe", times: 1, response: { hang: true } });
    await assert.rejects(
        serviceRequest("GET", "/_test/probe", { timeoutMs: 1500 }),
        (e) => e.code === "ETIMEDOUT",
    );
    const outcomes = (await service.requests({ path: "/_test/probe" })).map((r) => r.outcome);
    assert.deepEqual(outcomes, ["answered", "closed", "hang"]);
});

test("request log: method, path, query, headers and body of every request", async () => {
    await service.reset();
    const body = JSON.stringify({ id: "x", kind: "desktop", proof: "p", tenant: "acme" });
    const answer = await serviceRequest("POST", "/api/auth/qav/exchange?probe=1&probe=2", {
        headers: { "content-type": "application/json", "x-e2e-probe": "yes" },
        body,
    });
    assert.equal(answer.status, 404, "an exchange of an unknown request is still pending");
    const [logged] = await service.requests({ method: "POST", path: "/api/auth/qav/exchange" });
    assert.equal(logged.query, "probe=1&probe=2");
    assert.deepEqual(logged.params, [
        ["probe", "1"],
        ["probe", "2"],
    ]);
    assert.equal(logged.headers["x-e2e-probe"], "yes");
    assert.equal(logged.body, body);
    assert.equal(logged.status, 404);
});

test("the desktop endpoints answer CORS for the control page origin", async () => {
    const got = await serviceRequest("GET", "/api/desktop/status", { headers: { origin: "nuvek://app" } });
    assert.equal(got.headers["access-control-allow-origin"], "nuvek://app");
    const preflight = await serviceRequest("OPTIONS", "/api/desktop/status", {
        headers: {
            origin: "nuvek://app",
            "access-control-request-method": "GET",
            "access-control-request-headers": "x-a",
        },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers["access-control-allow-origin"], "nuvek://app");
    assert.equal(preflight.headers["access-control-allow-headers"], "x-a");
    await service.addRule({ path: "/api/desktop/status", times: 1, response: { status: 404, body: "none" } });
    const scripted = await serviceRequest("GET", "/api/desktop/status", {
        headers: { origin: "nuvek://app" },
    });
    assert.equal(scripted.status, 404);
    assert.equal(
        scripted.headers["access-control-allow-origin"],
        "nuvek://app",
        "scripted answers keep CORS",
    );
});

test("update feed and package", async () => {
    await service.reset();
    const feed = "/api/desktop/updates/linux/x86_64/4.18.0";
    assert.equal((await serviceRequest("GET", feed)).status, 204);
    const bytes = crypto.randomBytes(3000);
    await service.publishUpdate({
        version: "4.19.0",
        notes: "Fixes",
        signature: "c2ln",
        packageBase64: bytes.toString("base64"),
    });
    const offer = JSON.parse((await serviceRequest("GET", feed)).body);
    assert.equal(offer.version, "4.19.0");
    assert.equal(offer.signature, "c2ln");
    assert.equal(offer.url, `https://${host}/_downloads/nuvek-4.19.0-linux-x86_64`);
    const download = await new Promise((resolve, reject) => {
        https
            .get(offer.url, { ca: fs.readFileSync("/etc/ssl/certs/ca-certificates.crt") }, (res) => {
                const chunks = [];
                res.on("data", (c) => chunks.push(c));
                res.on("end", () => resolve(Buffer.concat(chunks)));
            })
            .on("error", reject);
    });
    assert.ok(download.equals(bytes), "the package is served byte for byte");
    assert.equal((await serviceRequest("GET", "/api/desktop/updates/linux/x86_64/4.19.0")).status, 204);
});

test("gio open reaches the test browser through the MIME defaults; its sign-in completes", async () => {
    await service.reset();
    const request = hex64();
    const proof = hex64();
    const challenge = crypto.createHash("sha256").update(proof).digest("base64url");
    const exchange = (p, tenant = "acme") =>
        serviceRequest("POST", "/api/auth/qav/exchange", {
            headers: { "content-type": "application/json" },
            body: JSON.stringify({ id: request, kind: "desktop", proof: p, tenant }),
        });
    assert.equal((await exchange(proof)).status, 404, "pending before the user signs in");

    const url = `https://${host}/api/auth/qav/authorize?org=acme&desktop_request=${request}&desktop_challenge=${challenge}`;
    await run("gio", ["open", url]);
    const launch = await service.waitForBrowser({ pred: (b) => b.url === url });
    assert.equal(
        launch.launchedDesktopFile,
        process.env.E2E_BROWSER_DESKTOP_FILE,
        "GIO launched our desktop file",
    );
    assert.equal(launch.signIn, true);
    assert.deepEqual(launch.loaded, { status: 200 });
    const logged = fs
        .readFileSync(process.env.E2E_BROWSER_LOG, "utf8")
        .trim()
        .split("\n")
        .map((l) => JSON.parse(l));
    assert.ok(
        logged.some((entry) => entry.url === url),
        "the browser log file has the URL",
    );
    const authorize = await service.waitForRequest({ path: "/api/auth/qav/authorize" });
    assert.deepEqual(
        authorize.params.slice(1).map(([n]) => n),
        ["desktop_request", "desktop_challenge"],
    );

    assert.equal((await exchange(hex64())).status, 400, "a wrong proof is refused");
    assert.equal((await exchange(proof, "other")).status, 400, "another tenant is refused");
    const result = await exchange(proof);
    assert.equal(result.status, 200);
    const returned = JSON.parse(result.body);
    assert.equal(returned.tenant, "acme");
    assert.match(returned.token, /^[0-9a-f]{64}$/);
    assert.equal(returned.target, "/org/acme/app");
    assert.equal((await exchange(proof)).status, 410, "a result is handed out once");

    const session = (slug, method = "POST") =>
        serviceRequest(method, "/api/auth/desktop/session", {
            headers: { "x-org-slug": slug, authorization: `Bearer ${returned.token}` },
        });
    const granted = await session("acme");
    assert.equal(granted.status, 200);
    const record = JSON.parse(granted.body);
    assert.deepEqual(Object.keys(record), ["tenant", "token", "target", "expiresAt", "profile"]);
    assert.equal(record.tenant, "acme");
    assert.equal(typeof record.profile.id, "string");
    assert.ok(Date.parse(record.expiresAt) > Date.now());
    assert.equal((await session("other")).status, 401, "the token belongs to acme only");
    assert.equal((await session("acme", "DELETE")).status, 204);
    assert.equal((await session("acme")).status, 401, "a revoked token is refused");

    await run("gio", ["open", "https://outside.example.org/nuvek-e2e/somewhere"]);
    const outside = await service.waitForBrowser({
        pred: (b) => b.url.startsWith("https://outside.example.org/"),
    });
    assert.equal(outside.loaded, undefined, "outside websites are only recorded");
});

test("the service pages run in WebKit, trusted through the bound CA bundle, without the host", async () => {
    const minibrowser = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"]
        .map((d) => `${d}/webkitgtk-6.0/MiniBrowser`)
        .find((p) => fs.existsSync(p));
    assert.ok(minibrowser, "WebKitGTK's MiniBrowser is installed with libwebkitgtk-6.0");
    await service.reset();
    const log = fs.openSync(artifact("minibrowser.log"), "a");
    const proc = spawn(minibrowser, [`https://${host}/org/acme/auth/login`], { stdio: ["ignore", log, log] });
    try {
        const load = await service.waitForReport({ kind: "load", slug: "acme" }, { timeoutMs: 60000 });
        assert.equal(load.page, "login");
        assert.equal(load.desktop, false, "outside NUVEK the page finds no desktop API");
        assert.equal(load.api, null);
        const [id] = await waitFor(() => findWindows("^Sign in — acme$").then((ids) => ids.length && ids), {
            what: "the MiniBrowser window titled by the page",
        });
        const box = await windowGeometry(id);
        const content = { x: box.x + 10, y: box.y + 60, width: box.width - 20, height: box.height - 80 };
        // The page paints some time after it ran its script: wait for its text to show.
        const shot = artifact("minibrowser-login.png");
        await waitFor(async () => (await imageStats(await screenshot(shot), content)).deviation > 0.01, {
            timeoutMs: 20000,
            what: "the login page painted in the MiniBrowser window",
        });
        const stats = await imageStats(shot);
        assert.deepEqual([stats.width, stats.height], [1600, 1000]);
    } finally {
        proc.kill("SIGKILL");
        fs.closeSync(log);
    }
});

test("control-channel client: ordered answers, errors, waiting for the socket", async () => {
    const path = `${process.env.XDG_RUNTIME_DIR}/fake-control.sock`;
    const seen = [];
    const server = net.createServer((socket) => {
        let buffer = "";
        socket.on("data", async (chunk) => {
            buffer += chunk;
            let nl;
            while ((nl = buffer.indexOf("\n")) >= 0) {
                const request = JSON.parse(buffer.slice(0, nl));
                buffer = buffer.slice(nl + 1);
                seen.push(request);
                if (request.op === "eval" && request.script === "slow") await sleep(300);
                const answer =
                    request.op === "windows"
                        ? {
                              ok: true,
                              value: [
                                  {
                                      label: "controls",
                                      url: "nuvek://app/index.html",
                                      visible: true,
                                      focused: true,
                                  },
                              ],
                          }
                        : request.op === "eval" && request.script !== "bad"
                          ? { ok: true, value: request.script }
                          : { ok: false, error: "no such window" };
                socket.write(JSON.stringify(answer) + "\n");
            }
        });
    });
    // The socket appears only after the client started waiting, as with a starting host.
    const connecting = HostControl.connect(path, { timeoutMs: 5000 });
    await sleep(400);
    await new Promise((resolve) => server.listen(path, resolve));
    const control = await connecting;
    try {
        const [slow, fast, windows] = await Promise.all([
            control.eval("controls", "slow"),
            control.eval("controls", "fast"),
            control.windows(),
        ]);
        assert.deepEqual([slow, fast], ["slow", "fast"], "answers are matched to requests in order");
        assert.equal(windows[0].label, "controls");
        await assert.rejects(
            control.eval("nope", "bad"),
            (e) => e instanceof HostControlError && /no such window/.test(e.message),
        );
        assert.deepEqual(seen[0], { op: "eval", label: "controls", script: "slow" });
    } finally {
        control.close();
        server.close();
    }
    await assert.rejects(HostControl.connect(`${path}.missing`, { timeoutMs: 300 }), HostControlError);
});

test("every wait of the harness grows by the run's wait factor", async () => {
    const factor = Number(process.env.E2E_WAIT_FACTOR);
    assert.ok(factor >= 1 && factor === WAIT_FACTOR, `the runner set E2E_WAIT_FACTOR=${process.env.E2E_WAIT_FACTOR}`);
    // In a node of its own with a factor of 3: each 200 ms wait gives up after 600 ms, and says so.
    const lib = (name) => JSON.stringify(new URL(`../lib/${name}`, import.meta.url).href);
    const probe = `
        import { waitFor, within } from ${lib("util.mjs")};
        import { HostControl } from ${lib("control.mjs")};
        const time = async (wait) => {
            const started = Date.now();
            const error = await wait().then(() => null, (e) => e);
            return { ms: Date.now() - started, message: error?.message };
        };
        console.log(JSON.stringify([
            await time(() => waitFor(() => false, { timeoutMs: 200, what: "nothing" })),
            await time(() => within(new Promise(() => {}), 200, "nothing")),
            await time(() => HostControl.connect(process.env.XDG_RUNTIME_DIR + "/no-such.sock", { timeoutMs: 200 })),
        ]));`;
    const { stdout } = await run(process.execPath, ["--input-type=module", "-e", probe], {
        env: { ...process.env, E2E_WAIT_FACTOR: "3" },
    });
    for (const { ms, message } of JSON.parse(stdout)) {
        assert.ok(ms >= 600, `gave up after ${ms} ms: ${message}`);
        assert.match(message, /\b600 ms\b/);
    }
});

test("X helpers: find, focus, click and type into a real window", async () => {
    const windows = [];
    const open = async (title, codes) => {
        const proc = spawn("xmessage", [
            "-title",
            title,
            "-buttons",
            `first:${codes[0]},second:${codes[1]}`,
            "-default",
            "second",
            "NUVEK e2e",
        ]);
        const exit = new Promise((resolve) => proc.on("exit", (code) => resolve(code)));
        windows.push(proc);
        const [id] = await waitFor(() => findWindows(`^${title}$`).then((ids) => ids.length && ids), {
            what: `window ${title}`,
        });
        await activate(id);
        return { proc, id, exit: within(exit, 5000, `${title} closing`) };
    };
    try {
        const keyed = await open("e2e-keys", [11, 12]);
        assert.equal((await activeWindow()).name, "e2e-keys");
        await key("Return");
        assert.equal(await keyed.exit, 12, "Return reached the focused window (its default button)");

        for (const variant of ["screen", "window"]) {
            const clicked = await open(`e2e-click-${variant}`, [21, 22]);
            const geometry = await windowGeometry(clicked.id);
            assert.ok(geometry.width > 40 && geometry.height > 40, JSON.stringify(geometry));
            // The first button sits at the bottom left of the message.
            if (variant === "screen") await click(geometry.x + 20, geometry.y + geometry.height - 18);
            else await clickInWindow(clicked.id, 20, geometry.height - 18);
            assert.equal(await clicked.exit, 21, `a click (${variant} coordinates) hit the first button`);
        }
    } finally {
        for (const proc of windows) proc.kill("SIGKILL");
    }
});
