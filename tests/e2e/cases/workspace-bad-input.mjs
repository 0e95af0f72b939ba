// Bad input against the workspace windows: slugs that break the rule (through the bridge and the
// launcher form), URLs with user information, loopback, javascript: and data: links, and a flood of
// window.open calls. All are refused, nothing reaches the browser that should not, and the host keeps
// answering.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin, sleep, waitFor } from "../lib/util.mjs";
import { key, typeText } from "../lib/x11.mjs";
import {
    browserUrlsSince,
    clickElement,
    controlEvents,
    documentMark,
    lastBrowserSeq,
    markDocument,
    navigateByScript,
    recordControlEvents,
    waitForPage,
} from "../lib/workspace-ui.mjs";

skipWithoutHost();

const service = new ServiceControl();
const LABEL = "workspace-acme";
const TITLE = "acme — NUVEK";
const LOGIN = "/org/acme/auth/login";
const BAD_SLUG = "Enter a valid organization address.";
const workspacesDir = () =>
    path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, ".local/share"), "space.zemcorp.nuvek", "workspaces");

const invokeOpen = (args) =>
    `return await window.__NUVEK__.invoke('open_workspace', ${JSON.stringify(args)}).then((v) => ({ value: v }), (e) => ({ error: e }));`;

const workspaceFolders = () => (fs.existsSync(workspacesDir()) ? fs.readdirSync(workspacesDir()).sort() : []);

// Something the host would do late (a browser launch, a navigation) has had its chance: a round
// trip through the page and the host's bridge after the action, then a short grace period.
async function settle(control) {
    await control.eval(LABEL, "return await window.__NUVEK_DESKTOP__.getRenderingPreferences().then(() => 1, () => 1);");
    await sleep(scaled(1500));
}

test("bad slugs, user info, loopback, javascript: and data: links, window.open flood", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-bad-input" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
            what: "the bridge glue",
        });
        await service.waitForRequest({ method: "GET", path: "/api/desktop/status" }, { timeoutMs: 30000 });

        // Slugs that break the rule are refused with the host's text, and leave no window or folder.
        const badSlugs = [
            "", "a", "-", "a-", "acme-", "-acme", "Acme", "ACME", "1acme", "ac me", "ac_me", "acme.example",
            "acme/../zem", "../zem", "acme/", "acme%2f", "acmé", "acme\n", "acme\u0000", "a".repeat(65),
        ];
        for (const slug of badSlugs) {
            const answer = await control.eval("controls", invokeOpen({ slug }));
            assert.deepEqual(answer, { error: BAD_SLUG }, `slug ${JSON.stringify(slug)}`);
        }
        // Not a text at all: the argument reading refuses it before any rule.
        for (const args of [{}, { slug: 42 }, { slug: null }, { slug: ["acme"] }]) {
            const answer = await control.eval("controls", invokeOpen(args));
            assert.equal(typeof answer.error, "string", `args ${JSON.stringify(args)}: ${JSON.stringify(answer)}`);
            assert.notEqual(answer.error, "", `args ${JSON.stringify(args)}`);
        }
        // Through the launcher form: an address that the form's own validation refuses. The engine
        // shows no message of its own; the status line shows the input's until the address changes.
        await clickElement(control, "controls", "NUVEK", "#slug");
        await typeText("Bad Slug!");
        await key("Return");
        const refusal = await control.waitForEval(
            "controls",
            `const input = document.getElementById('slug');
             const line = document.getElementById('message').textContent;
             return line !== '' && line === input.validationMessage
                 ? { line, error: document.body.classList.contains('error'), value: input.value }
                 : null;`,
            { what: "the validation message in the status line" },
        );
        assert.deepEqual([refusal.error, refusal.value], [true, "Bad Slug!"], refusal.line);
        await key("BackSpace");
        await control.waitForEval(
            "controls",
            "return document.getElementById('message').textContent === '' ? true : null;",
            { what: "the status line cleared by an edit" },
        );
        assert.equal(await control.eval("controls", "document.body.classList.contains('error')"), false);
        await control.eval("controls", "document.getElementById('slug').value = ''; return true;");

        // An address that the form lets through but the host refuses.
        await typeText("acme-");
        await key("Return");
        const shown = await control.waitForEval(
            "controls",
            "document.getElementById('message').textContent.startsWith('The workspace could not be opened') ? document.getElementById('message').textContent : null",
        );
        assert.equal(shown, "The workspace could not be opened. Check its organization address and try again.");
        assert.deepEqual((await control.windows()).map((w) => w.label), ["controls"]);
        assert.deepEqual(workspaceFolders(), [], "no workspace folder was made for a refused slug");

        // A valid workspace to throw bad links at.
        assert.deepEqual(await control.eval("controls", invokeOpen({ slug: "acme" })), { value: null });
        await control.waitForWindow(LABEL, (w) => w.url === serviceOrigin() + LOGIN, { timeoutMs: 60000 });
        await waitForPage(control, LABEL, LOGIN);
        assert.deepEqual(workspaceFolders(), ["acme"]);
        await recordControlEvents(control, ["nuvek:workspace-boundary"]);
        const mark = await markDocument(control, LABEL);
        const since = await lastBrowserSeq(service);
        const requestsBefore = (await service.requests()).length;

        // Navigations that no rule lets through and that must not reach the browser either.
        const refusedNavigations = [
            "https://user:secret@outside.example.org/nuvek-e2e/userinfo",
            "https://user@outside.example.org/nuvek-e2e/username",
            "https://:secret@outside.example.org/nuvek-e2e/password",
            `https://user@${new URL(serviceOrigin()).host}/org/acme/app`,
            `https://user:secret@${new URL(serviceOrigin()).host}/org/acme/app`,
            "http://127.0.0.1:8444/health",
            "http://localhost:8444/health",
            "http://[::1]:8444/health",
            "http://workspace.localhost/",
            "data:text/html,<h1>data page</h1>",
            "file:///etc/passwd",
            "ftp://outside.example.org/file",
        ];
        for (const url of refusedNavigations) {
            await navigateByScript(control, LABEL, url);
            await settle(control);
            assert.equal(await documentMark(control, LABEL), mark, `${url}: the page stayed`);
        }

        // Real clicks on data: and javascript: links, with and without a target.
        await control.eval(
            LABEL,
            `return (() => {
                 const links = {
                     "e2e-data": ["data:text/html,<h1>clicked data page</h1>", null],
                     "e2e-data-blank": ["data:text/html,<h1>clicked data popup</h1>", "_blank"],
                     "e2e-js-blank": ["javascript:document.title='changed by a popup'", "_blank"],
                     "e2e-userinfo-blank": ["https://user:secret@outside.example.org/nuvek-e2e/popup-userinfo", "_blank"],
                 };
                 const nav = document.querySelector('nav');
                 for (const [id, [href, target]] of Object.entries(links)) {
                     const a = document.createElement('a');
                     a.id = id;
                     a.href = href;
                     if (target) a.target = target;
                     a.textContent = id;
                     nav.append(document.createElement('br'), a);
                 }
                 return true;
             })()`,
        );
        for (const id of ["e2e-data", "e2e-data-blank", "e2e-js-blank", "e2e-userinfo-blank"]) {
            await clickElement(control, LABEL, TITLE, `#${id}`);
            await settle(control);
            assert.equal(await documentMark(control, LABEL), mark, `${id}: the page stayed`);
        }
        assert.equal(await control.eval(LABEL, "document.title"), "Sign in — acme", "no popup script ran here");

        // A flood of window.open calls: no window is ever made; only the two outside URLs among
        // them go to the browser, once each.
        const flood = await control.eval(
            LABEL,
            `const urls = ["about:blank", "javascript:void 0", "data:text/html,x", "http://127.0.0.1:8444/health",
                           "https://user:pw@outside.example.org/flood", "", "nuvek://app/index.html", "blob:x"];
             const results = [];
             for (let i = 0; i < 200; i++) results.push(window.open(urls[i % urls.length], "_blank"));
             results.push(window.open("https://outside.example.org/nuvek-e2e/flood-1", "_blank"));
             results.push(window.open("https://outside.example.org/nuvek-e2e/flood-2"));
             return { calls: results.length, windows: results.filter((w) => w !== null).length };`,
        );
        assert.deepEqual(flood, { calls: 202, windows: 0 });
        const launched = await waitFor(
            async () => {
                const urls = await browserUrlsSince(service, since);
                return urls.length >= 2 ? urls : null;
            },
            { what: "the two outside URLs of the flood in the browser" },
        );
        await settle(control);
        assert.deepEqual(
            (await browserUrlsSince(service, since)).sort(),
            ["https://outside.example.org/nuvek-e2e/flood-1", "https://outside.example.org/nuvek-e2e/flood-2"],
            `browser launches: ${JSON.stringify(launched)}`,
        );

        // Nothing of it was reported as a boundary, loaded from the service, or opened as a window.
        assert.deepEqual(await controlEvents(control), []);
        const newRequests = (await service.requests()).slice(requestsBefore);
        const pages = newRequests.filter((r) => r.method === "GET" && !r.path.startsWith("/api/"));
        assert.deepEqual(pages.map((r) => r.path), [], "no service page was loaded");
        assert.deepEqual((await control.windows()).map((w) => w.label).sort(), ["controls", LABEL]);
        assert.equal(await documentMark(control, LABEL), mark);

        // The host still answers both windows.
        assert.equal(host.proc.exitCode, null, `host: ${hostOutput(host)}`);
        const list = await control.eval(
            "controls",
            "return await window.__NUVEK__.invoke('get_workspaces');",
        );
        assert.deepEqual(list, [{ slug: "acme", title: "acme", state: "sign-in" }]);
        const fromPage = await control.eval(
            LABEL,
            "return await window.__NUVEK_DESKTOP__.getRenderingPreferences().then((v) => ({ value: v }), (e) => ({ error: e }));",
        );
        assert.deepEqual(fromPage, { error: "Open Settings in an NUVEK workspace." });
    } finally {
        control?.close();
        await killHost(host);
    }
});
