// A workspace opened from the control page's launcher form, its page API on the sign-in and the
// application page, outside links and new windows going to the registered browser while the
// window stays, and a step into another organisation cancelled and reported to the control page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, scaled, serviceOrigin, waitFor } from "../lib/util.mjs";
import { activeWindow, imageStats, screenshot, typeText, key, windowGeometry } from "../lib/x11.mjs";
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
    xWindowByTitle,
} from "../lib/workspace-ui.mjs";

skipWithoutHost();

const service = new ServiceControl();
const LABEL = "workspace-acme";
const TITLE = "acme — NUVEK";
const LOGIN = "/org/acme/auth/login";
const APP = "/org/acme/app";

const settled = (call) => `return await ${call}.then((v) => ({ value: v }), (e) => ({ error: e }));`;

// Clicks an element of the acme page and waits until the browser got exactly the expected URLs;
// the page must still be the same document.
async function expectBrowserOnly(control, action, expected) {
    const mark = await markDocument(control, LABEL);
    const since = await lastBrowserSeq(service);
    await action();
    const urls = await waitFor(
        async () => {
            const got = await browserUrlsSince(service, since);
            return got.length >= expected.length ? got : null;
        },
        { timeoutMs: 20000, what: `the test browser launched with ${expected.join(", ")}` },
    );
    assert.deepEqual([...urls].sort(), [...expected].sort());
    assert.equal(await documentMark(control, LABEL), mark, "the workspace page did not navigate");
    const windows = (await control.windows()).map((w) => w.label).sort();
    assert.deepEqual(windows, ["controls", LABEL], "no second window was made");
}

test("launcher, page API, outside links and the workspace boundary", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-navigation" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval(
            "controls",
            "return typeof window.__NUVEK__ === 'object' && document.getElementById('slug') ? true : null;",
            { what: "the control page" },
        );
        // The page's start-up has wired the launcher by the time it checks the release status.
        await service.waitForRequest({ method: "GET", path: "/api/desktop/status" }, { timeoutMs: 30000 });
        await recordControlEvents(control, ["nuvek:workspace-boundary", "nuvek:workspaces-changed"]);

        // The user types the organisation address into the launcher form and presses Enter.
        await clickElement(control, "controls", "NUVEK", "#slug");
        await typeText("acme");
        await key("Return");
        const ws = await control.waitForWindow(LABEL, (w) => w.url === serviceOrigin() + LOGIN, {
            timeoutMs: 60000,
        });
        assert.equal(ws.visible, true);
        await waitForPage(control, LABEL, LOGIN);
        const login = await service.waitForRequest({ method: "GET", path: LOGIN });
        assert.equal(login.status, 200);
        const xid = await xWindowByTitle(TITLE);
        const geometry = await windowGeometry(xid);
        assert.ok(geometry.width >= 720 && geometry.height >= 500, `window size ${JSON.stringify(geometry)}`);
        await waitFor(
            async () => (await controlEvents(control)).some((e) => e.event === "nuvek:workspaces-changed"),
            { what: "nuvek:workspaces-changed at the control page" },
        );
        const message = await control.eval("controls", "document.getElementById('message').textContent");
        assert.equal(message, "Workspace opened.");

        // The page API is there on the sign-in page, but settings are refused off the app page.
        const onLogin = await control.eval(
            LABEL,
            settled("window.__NUVEK_DESKTOP__.getRenderingPreferences()"),
        );
        assert.deepEqual(onLogin, { error: "Open Settings in an NUVEK workspace." });
        assert.equal(await control.eval(LABEL, "window.__NUVEK_DESKTOP__.workspaceSlug"), "acme");

        // Outside links go to the registered browser; the window stays on its page.
        await expectBrowserOnly(
            control,
            () => clickElement(control, LABEL, TITLE, "#outside-link"),
            ["https://outside.example.org/nuvek-e2e/outside"],
        );
        // The service's help and download pages belong in the browser too.
        await expectBrowserOnly(
            control,
            () => clickElement(control, LABEL, TITLE, "#help-link"),
            [`${serviceOrigin()}/help/signing-in`],
        );
        await expectBrowserOnly(
            control,
            () => clickElement(control, LABEL, TITLE, "#download-link"),
            [`${serviceOrigin()}/download`],
        );
        // A link with a target and a page's window.open make no window: the URL goes to the browser.
        await expectBrowserOnly(
            control,
            () => clickElement(control, LABEL, TITLE, "#popup-link"),
            ["https://outside.example.org/nuvek-e2e/popup"],
        );
        await control.eval(
            LABEL,
            `return (() => {
                 const button = document.createElement('button');
                 button.id = 'e2e-open-window';
                 button.textContent = 'Open report';
                 button.addEventListener('click', () => {
                     window.__e2eOpened = [
                         window.open('https://outside.example.org/nuvek-e2e/window-open', '_blank'),
                         window.open('/org/acme/app', 'report'),
                     ];
                 });
                 document.querySelector('main').append(button);
                 return true;
             })()`,
        );
        await expectBrowserOnly(
            control,
            () => clickElement(control, LABEL, TITLE, "#e2e-open-window"),
            // A service page asked for in a new window goes to the browser as well.
            ["https://outside.example.org/nuvek-e2e/window-open", `${serviceOrigin()}${APP}`],
        );
        assert.deepEqual(await control.eval(LABEL, "window.__e2eOpened"), [null, null], "window.open gave no window");

        // A link into another organisation is cancelled; the control page comes forward and is told.
        const mark = await markDocument(control, LABEL);
        await clickElement(control, LABEL, TITLE, "#boundary-link");
        const boundary = await waitFor(
            async () => (await controlEvents(control)).find((e) => e.event === "nuvek:workspace-boundary"),
            { what: "nuvek:workspace-boundary at the control page" },
        );
        assert.deepEqual(boundary, { event: "nuvek:workspace-boundary", payload: "acme" });
        assert.equal(await documentMark(control, LABEL), mark, "the acme page stayed");
        assert.equal((await control.window(LABEL)).url, serviceOrigin() + LOGIN);
        await control.waitForWindow("controls", (w) => w.visible && w.focused);
        assert.equal((await activeWindow()).name, "NUVEK");
        const shown = await control.waitForEval(
            "controls",
            "document.getElementById('message').textContent.includes('different organization') ? document.getElementById('message').textContent : null",
        );
        assert.equal(shown, "This window belongs to a different organization. Choose its workspace from the launcher.");
        const shot = await screenshot(artifact("workspace-boundary.png"));
        assert.ok((await imageStats(shot)).deviation > 0.01, "the screenshot shows the windows");
        const other = await service.requests({ method: "GET", path: "/org/another-org/app" });
        assert.deepEqual(other, [], "the other organisation's page was never requested");

        // A script that tries the same is cancelled the same way (nothing loads, acme stays).
        const before = (await controlEvents(control)).filter((e) => e.event === "nuvek:workspace-boundary").length;
        await navigateByScript(control, LABEL, "/org/other/app");
        await waitFor(
            async () =>
                (await controlEvents(control)).filter((e) => e.event === "nuvek:workspace-boundary").length > before,
            { what: "a second nuvek:workspace-boundary" },
        );
        assert.equal(await documentMark(control, LABEL), mark);
        assert.deepEqual(await service.requests({ method: "GET", path: "/org/other/app" }), []);

        // On its application page the same call answers with the preference.
        await navigateByScript(control, LABEL, APP);
        await waitForPage(control, LABEL, APP);
        const onApp = await control.eval(LABEL, settled("window.__NUVEK_DESKTOP__.getRenderingPreferences()"));
        assert.deepEqual(onApp, {
            value: { enabled: true, activeEnabled: true, restartRequired: false, supported: true, warning: null },
        });

        // Opening acme again brings its window forward and keeps its page.
        const appMark = await markDocument(control, LABEL);
        const again = await control.eval("controls", settled("window.__NUVEK__.invoke('open_workspace', { slug: 'acme' })"));
        assert.deepEqual(again, { value: null });
        await control.waitForWindow(LABEL, (w) => w.focused && w.url === serviceOrigin() + APP);
        assert.equal(await documentMark(control, LABEL), appMark);
        assert.equal((await activeWindow()).name, TITLE);
        assert.equal(host.proc.exitCode, null, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
