// Links dragged with the pointer out of a workspace page and dropped on another window load only
// through that window's own rules: on the control window an outside link opens the system browser
// and the window keeps its embedded page and its bridge; on another workspace's window a link into
// another organisation is cancelled and reported, and an outside link goes to the browser, while the
// window keeps its document. The attacker's site never hears from either window.
import assert from "node:assert/strict";
import { test } from "node:test";
import { endHost, openWorkspace, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { hostOutput, skipWithoutHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { artifact, otherSiteOrigin, scaled, serviceOrigin, sleep, waitFor } from "../lib/util.mjs";
import { activate, drag, screenshot, windowGeometry, xdotool } from "../lib/x11.mjs";
import {
    browserUrlsSince,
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
const attacker = process.env.E2E_ATTACKER_ORIGIN ?? "https://attacker.example.net";
const controlsPage = "nuvek://app/index.html";
const SOURCE = "workspace-acme";
const TARGET = "workspace-beta";
const LINKS = "/org/acme/e2e-links";

// Big links in the top left corner, easy to grab.
const linksPage = `<!doctype html><html><head><meta charset="utf-8"><title>Links — acme</title>
<style>body { margin: 0; font: 32px sans-serif; } a { display: block; padding: 12px 20px; }</style></head><body>
<a id="attacker-link" href="${attacker}/dropped-on-controls">Attacker</a>
<a id="other-site-link" href="${otherSiteOrigin()}/nuvek-e2e/dropped-on-beta">Another website</a>
<a id="other-org-link" href="/org/acme/app">Acme workspace</a>
</body></html>`;

// Records the drag events the page sees; it handles none of them (so it gets no "drop" event):
// what a dropped link does is the engine's and the host's doing.
const recordDrags = `window.__e2eDrags = [];
    for (const type of ["dragenter", "dragover"]) {
        document.addEventListener(type, () => {
            const last = window.__e2eDrags[window.__e2eDrags.length - 1];
            if (last !== type) window.__e2eDrags.push(type);
        });
    }
    return true;`;

// Places a window's frame and size, then reads its client area back.
async function place(title, x, y, width, height) {
    const id = await xWindowByTitle(title);
    await xdotool("windowsize", "--sync", id, width, height);
    await xdotool("windowmove", "--sync", id, x, y);
    await sleep(scaled(300));
    return { id, ...(await windowGeometry(id)) };
}

// Where the centre of a page element lies on the screen.
async function elementOnScreen(control, label, win, selector) {
    const r = await control.eval(
        label,
        `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
         return { x: r.x + r.width / 2, y: r.y + r.height / 2, innerHeight: window.innerHeight, ratio: devicePixelRatio };`,
    );
    const top = win.height - Math.round(r.innerHeight * r.ratio);
    return { x: win.x + Math.round(r.x * r.ratio), y: win.y + top + Math.round(r.y * r.ratio) };
}

const attackerRequests = async () =>
    (await service.requests()).filter((r) => r.host === new URL(attacker).hostname);

test("a dropped link loads only through the window's own rules", { timeout: scaled(240000) }, async () => {
    await service.reset();
    await service.addRule({
        method: "GET",
        path: LINKS,
        response: { status: 200, headers: { "content-type": "text/html; charset=utf-8" }, body: linksPage },
    });
    await service.addRule({
        host: new URL(attacker).hostname,
        pathPrefix: "/",
        response: { status: 200, headers: { "content-type": "text/html" }, body: "<title>dropped</title>" },
    });
    const session = await startControlledHost("nuvek-link-drop");
    const { control } = session;
    try {
        await recordControlEvents(control, ["nuvek:workspace-boundary"]);
        await openWorkspace(control, "acme");
        await navigateByScript(control, SOURCE, LINKS);
        await waitForPage(control, SOURCE, LINKS);
        await openWorkspace(control, "beta");

        // The source on the right; the control window and beta on the left, where the source's
        // window never covers them.
        const controls = await place("NUVEK", 0, 0, 700, 560);
        const beta = await place("beta — NUVEK", 0, 420, 740, 540);
        const acme = await place("acme — NUVEK", 820, 0, 760, 600);
        assert.ok(controls.x + controls.width < acme.x && beta.x + beta.width < acme.x, "the windows overlap");
        const centre = (w) => ({ x: w.x + Math.round(w.width / 2), y: w.y + Math.round(w.height / 2) });

        // Onto the control window: the attacker's link.
        await control.eval("controls", recordDrags);
        let since = await lastBrowserSeq(service);
        await activate(controls.id);
        await drag(await elementOnScreen(control, SOURCE, acme, "#attacker-link"), centre(controls));
        await screenshot(artifact("link-drop-controls.png"));
        const launched = await waitFor(
            async () => {
                const urls = await browserUrlsSince(service, since);
                return urls.length ? urls : null;
            },
            { timeoutMs: 20000, what: "the dropped link in the test browser" },
        ).catch(async (error) => {
            const drags = await control.eval("controls", "window.__e2eDrags ?? null").catch(() => "?");
            throw new Error(`${error.message}; drag events at the control page: ${JSON.stringify(drags)}`);
        });
        assert.deepEqual(launched, [`${attacker}/dropped-on-controls`]);
        const drags = await control.eval("controls", "window.__e2eDrags");
        assert.ok(drags.includes("dragover"), `drag events at the control page: ${drags}`);
        assert.equal((await control.window("controls")).url, controlsPage);
        assert.equal(await control.eval("controls", "location.href"), controlsPage);
        const installation = await control.eval(
            "controls",
            "return await window.__NUVEK__.invoke('get_installation').then(() => 'answered', (e) => 'error: ' + e);",
        );
        assert.equal(installation, "answered");

        // Onto beta's window: a link into another organisation, then one to another website.
        await control.eval(TARGET, recordDrags);
        const mark = await markDocument(control, TARGET);
        const betaPage = (await control.window(TARGET)).url;
        await activate(beta.id);
        await drag(await elementOnScreen(control, SOURCE, acme, "#other-org-link"), centre(beta));
        const boundary = await waitFor(
            async () => (await controlEvents(control)).find((e) => e.event === "nuvek:workspace-boundary"),
            { timeoutMs: 20000, what: "the boundary reported for the dropped link" },
        );
        assert.equal(boundary.payload, "beta");
        since = await lastBrowserSeq(service);
        await activate(beta.id);
        await drag(await elementOnScreen(control, SOURCE, acme, "#other-site-link"), centre(beta));
        await screenshot(artifact("link-drop-beta.png"));
        await waitFor(async () => (await browserUrlsSince(service, since)).length >= 1, {
            timeoutMs: 20000,
            what: "the other website in the test browser",
        });
        assert.deepEqual(await browserUrlsSince(service, since), [`${otherSiteOrigin()}/nuvek-e2e/dropped-on-beta`]);
        const betaDrags = await control.eval(TARGET, "window.__e2eDrags");
        assert.ok(betaDrags.includes("dragover"), `drag events at beta's page: ${betaDrags}`);
        await sleep(scaled(1500));
        assert.equal(await documentMark(control, TARGET), mark, "beta's page did not navigate");
        assert.equal((await control.window(TARGET)).url, betaPage);

        // Neither window fetched anything from the attacker; the source page stayed where it was.
        assert.deepEqual(await attackerRequests(), []);
        assert.equal((await service.requests({ path: "/org/acme/app" })).length, 0);
        assert.equal((await control.window(SOURCE)).url, serviceOrigin() + LINKS);
        assert.equal((await control.window("controls")).url, controlsPage);

        await quitFromMenu(session);
    } catch (error) {
        await screenshot(artifact("link-drop-failure.png")).catch(() => {});
        console.log(hostOutput(session.host));
        throw error;
    } finally {
        await endHost(session);
    }
});
