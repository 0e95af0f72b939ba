// The desktop sign-in through the system browser, end to end: the sign-in link of a workspace
// opens the test browser with the host's request and challenge, the page waits behind the overlay,
// and once the user has signed in in the browser the credential lands in the keyring and the page
// gets its session and opens the workspace. Afterwards nothing secret lies around in the clear.
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, quitFromMenu, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import {
    appPath,
    clickElement,
    filesHolding,
    keyringSecret,
    loginPath,
    openWorkspace,
    waitForPage,
    waitForWindowLook,
    workspaceStorageFolder,
} from "../lib/signin.mjs";
import { artifact, scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const slug = "acme";
const label = `workspace-${slug}`;
const waitingText = "Complete QAV sign-in in your browser. This workspace will open automatically.";

test("browser sign-in of a workspace, and no secret in the clear", { timeout: scaled(240000) }, async () => {
    await service.reset();
    // The browser leaves the sign-in open until the case lets the user finish it.
    await service.setSigninPolicy({ approve: false });
    const host = startHost({ name: "nuvek-signin" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await openWorkspace(control, slug);
        assert.equal(await keyringSecret(slug), null, "a fresh keyring holds nothing for acme");

        // The user clicks "Sign In with QAV" on the workspace's sign-in page.
        await clickElement(control, slug, "#sign-in");
        const launch = await service.waitForBrowser({ pred: (l) => l.signIn, timeoutMs: 30000 });
        const url = new URL(launch.url);
        assert.equal(url.origin, process.env.E2E_SERVICE_ORIGIN);
        assert.equal(url.pathname, "/api/auth/qav/authorize");
        assert.deepEqual([...url.searchParams.keys()], ["org", "desktop_request", "desktop_challenge"]);
        assert.equal(url.searchParams.get("org"), slug);
        const request = url.searchParams.get("desktop_request");
        const challenge = url.searchParams.get("desktop_challenge");
        assert.match(request, /^[0-9a-f]{64}$/);
        assert.match(challenge, /^[A-Za-z0-9_-]{43}$/);
        assert.equal(
            launch.launchedDesktopFile,
            process.env.E2E_BROWSER_DESKTOP_FILE,
            "the system's browser",
        );
        assert.equal(launch.loaded?.status, 200, "the browser reached the authorize page");

        // The workspace stays on its sign-in page behind the overlay while the browser is open.
        const overlay = await control.waitForEval(
            label,
            `const o = document.getElementById('nuvek-native-sign-in');
             if (!o) return null;
             return { role: o.getAttribute('role'), name: o.getAttribute('aria-label'),
                      heading: o.querySelector('h1')?.textContent,
                      message: o.querySelector('[data-message="true"]')?.textContent,
                      button: o.querySelector('button')?.textContent, path: location.pathname };`,
            { timeoutMs: 30000, what: "the sign-in overlay" },
        );
        assert.deepEqual(overlay, {
            role: "dialog",
            name: "Sign In with QAV",
            heading: "Sign In with QAV",
            message: waitingText,
            button: "Cancel",
            path: loginPath(slug),
        });
        // The exchange is polled and refused while the user has not signed in.
        const polled = await service.waitForRequest(
            { method: "POST", path: "/api/auth/qav/exchange" },
            { pred: (r) => r.status === 404, timeoutMs: 20000 },
        );
        const exchange = JSON.parse(polled.body);
        assert.deepEqual(Object.keys(exchange), ["id", "kind", "proof", "tenant"]);
        assert.deepEqual([exchange.id, exchange.kind, exchange.tenant], [request, "desktop", slug]);
        assert.notEqual(exchange.proof, challenge);
        assert.equal((await service.state()).signIns[request].challenge, challenge);

        // What the user sees: the window is covered by the dark overlay.
        const visible = await waitForWindowLook(
            slug,
            artifact("signin-waiting.png"),
            (s) => s.mean < 0.2,
            "the dark sign-in overlay on the screen",
        );
        assert.ok(visible.deviation > 0.005, "the overlay shows its text");
        assert.equal(await keyringSecret(slug), null, "nothing is saved before the user signed in");

        // A second refused poll before the user finishes, so that several polls reach the log.
        await service.waitForRequest(
            { method: "POST", path: "/api/auth/qav/exchange" },
            { pred: (r) => r.status === 404 && r.seq > polled.seq, timeoutMs: 20000 },
        );

        // The user finishes signing in in the browser: the next exchange succeeds.
        assert.equal(await service.approveSignIns(request), 1);
        await waitForPage(control, label, appPath(slug), { timeoutMs: 30000 });

        const token = Object.entries((await service.state()).tokens).find(([, t]) => t.slug === slug)?.[0];
        assert.match(token ?? "", /^[0-9a-f]{64}$/, "the service issued a token to the host");
        const saved = await keyringSecret(slug);
        assert.equal(
            saved,
            JSON.stringify({ token, target: appPath(slug) }),
            "the credential in the keyring",
        );

        // The hand-off: the sign-in page accepted the session from the host and moved on.
        const restored = await service.waitForReport(
            { kind: "session-restored", slug },
            { pred: (r) => r.page === "login", timeoutMs: 20000 },
        );
        assert.equal(restored.token, token);
        assert.equal(restored.profile.id, "user-e2e-1");
        assert.equal(restored.orgContext, JSON.stringify({ slug, name: slug }));
        const session = await service.waitForRequest({ method: "POST", path: "/api/auth/desktop/session" });
        assert.equal(session.headers.authorization, `Bearer ${token}`);
        assert.equal(session.headers["x-org-slug"], slug);
        assert.equal(session.status, 200);
        const page = await control.eval(
            label,
            `return { token: localStorage.getItem('nuvek_session_token_acme'),
                      overlay: document.getElementById('nuvek-native-sign-in') !== null };`,
        );
        assert.deepEqual(page, { token, overlay: false });
        await waitForWindowLook(slug, artifact("signin-done.png"), (s) => s.mean > 0.7, "the workspace page");

        // Quit, so that the web views have written their storage, then look for the secrets.
        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);

        const log = await service.requests();
        const proofs = [
            ...new Set(
                log.filter((r) => r.path === "/api/auth/qav/exchange").map((r) => JSON.parse(r.body).proof),
            ),
        ];
        const authorizations = [...new Set(log.map((r) => r.headers.authorization).filter(Boolean))];
        assert.equal(proofs.length, 1, "one sign-in, one proof");
        // Every call of the host to the service came on a connection of its own, each poll too.
        const calls = log.filter((r) =>
            ["/api/auth/qav/exchange", "/api/auth/desktop/session", "/api/auth/desktop/ready"].includes(r.path),
        );
        const polls = calls.filter((r) => r.path === "/api/auth/qav/exchange");
        assert.ok(polls.length >= 3, `two refused polls and the one that succeeded: ${polls.length}`);
        assert.ok(calls.every((r) => Number.isInteger(r.connection)), "the log numbers the connections");
        assert.equal(
            new Set(calls.map((r) => r.connection)).size,
            calls.length,
            `connections of the host's calls: ${calls.map((r) => `${r.path} ${r.connection}`).join(", ")}`,
        );
        assert.deepEqual(authorizations, [`Bearer ${token}`]);

        const home = process.env.HOME;
        const sessionRoot = process.env.E2E_SESSION_ROOT;
        // The host's and the desktop's output; the service's own log naturally holds what it received.
        const outputs = fs
            .readdirSync(process.env.E2E_ARTIFACTS)
            .filter((name) => name.endsWith(".log") && name !== "service.log")
            .map((name) => path.join(process.env.E2E_ARTIFACTS, name));
        assert.ok(outputs.some((file) => path.basename(file) === "nuvek-signin.log"));
        const holding = (value) => [sessionRoot, ...outputs].flatMap((root) => filesHolding(root, value));
        assert.deepEqual(holding(proofs[0]), [], "the proof never leaves the host but in the exchange");
        assert.deepEqual(holding(authorizations[0]), [], "the Authorization value is never written");
        const storage = workspaceStorageFolder(slug);
        assert.ok(storage && storage.startsWith(home + path.sep), `workspace storage folder: ${storage}`);
        const withToken = holding(token);
        assert.ok(
            withToken.some((file) => file.startsWith(storage + path.sep)),
            `the page keeps its token in its own storage (found in: ${withToken.join(", ") || "nothing"})`,
        );
        assert.deepEqual(
            withToken.filter((file) => !file.startsWith(storage + path.sep)),
            [],
            "the token lies nowhere else in the clear",
        );
    } finally {
        control?.close();
        await killHost(host);
    }
});
