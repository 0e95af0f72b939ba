// A workspace page's sub-frames load as in a browser (another website, a service page outside the
// workspace, srcdoc, data: and blob: frames: no browser launched, no boundary reported), while the
// top document keeps its rules: navigations and form posts that leave the workspace are refused
// (a post never sent), and a scripted window.open outside a user action stays blocked. The same
// holds with the web process module installed as a link to a file elsewhere.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost } from "../lib/host.mjs";
import { stageInstall } from "../lib/install.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { otherSiteOrigin, scaled, serviceOrigin, sleep, waitFor } from "../lib/util.mjs";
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
const LOGIN = "/org/acme/auth/login";
const FRAMES = "/org/acme/e2e-frames";
const OTHER_FRAME = "/nuvek-e2e/other-site-frame";

const html = (body) => ({
    status: 200,
    headers: { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>Frames — acme</title></head><body>${body}</body></html>`,
});

// Each frame tells the top page that its document ran; the service page is read directly.
const framesPage = () =>
    html(`<h1>Frames</h1>
<p><a id="other-site-link" href="${otherSiteOrigin()}/nuvek-e2e/other-site-link">Another website</a></p>
<script>
window.__e2eFrames = {};
addEventListener("message", (e) => { if (e.data && e.data.frame) window.__e2eFrames[e.data.frame] = e.origin; });
window.__e2eNoGesturePopup = window.open("${otherSiteOrigin()}/nuvek-e2e/no-gesture") === null;
</script>
<form id="post-other-org" method="post" action="/org/other/e2e-post"><input name="a" value="1"></form>
<form id="post-other-site" method="post" action="${otherSiteOrigin()}/nuvek-e2e/other-site-post"><input name="a" value="1"></form>
<iframe id="other-site" src="${otherSiteOrigin()}${OTHER_FRAME}"></iframe>
<iframe id="other-org" src="/org/other/app"></iframe>
<iframe id="srcdoc" srcdoc="<script>parent.postMessage({ frame: 'srcdoc' }, '*')</script>"></iframe>
<iframe id="data" src="data:text/html,<script>parent.postMessage({ frame: 'data' }, '*')</script>"></iframe>
<iframe id="blob"></iframe>
<script>
document.getElementById("blob").src = URL.createObjectURL(
    new Blob(["<script>parent.postMessage({ frame: 'blob' }, '*')<\\/script>"], { type: "text/html" }));
</script>`);

const boundaries = async (control) =>
    (await controlEvents(control)).filter((e) => e.event === "nuvek:workspace-boundary").length;

// Takes the workspace window to the frames page and checks that every frame loaded, with no browser
// launched and no boundary reported; returns the browser launches' sequence number before it and
// the page's document mark.
async function assertFramesLoad(control) {
    await recordControlEvents(control, ["nuvek:workspace-boundary"]);
    const opened = await control.eval("controls", "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' });");
    assert.equal(opened, null);
    await waitForPage(control, LABEL, LOGIN);
    const since = await lastBrowserSeq(service);

    // The workspace page with its frames.
    await navigateByScript(control, LABEL, FRAMES);
    await waitForPage(control, LABEL, FRAMES);
    const mark = await markDocument(control, LABEL);
    const frames = await waitFor(
        () =>
            control.eval(
                LABEL,
                `const f = window.__e2eFrames;
                 const org = document.getElementById("other-org").contentDocument;
                 const heading = org && org.readyState === "complete" ? org.getElementById("heading") : null;
                 return f.srcdoc && f.data && f.blob && f["other-site"] && heading
                     ? { ...f, "other-org": heading.textContent }
                     : null;`,
            ),
        { timeoutMs: 30000, what: "every frame of the page loaded" },
    );
    assert.deepEqual(frames, {
        srcdoc: serviceOrigin(),
        data: "null",
        blob: serviceOrigin(),
        "other-site": otherSiteOrigin(),
        "other-org": "Workspace other",
    });
    const otherSite = await service.waitForRequest({ method: "GET", path: OTHER_FRAME });
    assert.equal(otherSite.headers.host, new URL(otherSiteOrigin()).host);
    await service.waitForRequest({ method: "GET", path: "/org/other/app" });
    await sleep(scaled(1500));
    assert.deepEqual(await browserUrlsSince(service, since), [], "no browser launched for a frame");
    assert.equal(await boundaries(control), 0, "no boundary reported for a frame");
    assert.equal((await control.window(LABEL)).url, serviceOrigin() + FRAMES);
    assert.equal(await documentMark(control, LABEL), mark);
    return { since, mark };
}

const addFrameRules = async () => {
    await service.addRule({ method: "GET", path: FRAMES, response: framesPage() });
    await service.addRule({
        host: new URL(otherSiteOrigin()).hostname,
        method: "GET",
        path: OTHER_FRAME,
        response: html("<script>parent.postMessage({ frame: 'other-site' }, '*')</script>"),
    });
};

test("sub-frames load; the top document keeps its rules", { timeout: scaled(200000) }, async () => {
    await service.reset();
    await addFrameRules();
    const host = startHost({ name: "nuvek-frames" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;");
        const { since, mark } = await assertFramesLoad(control);

        // The top document still leaves its workspace only through the rules.
        await navigateByScript(control, LABEL, "/org/other/e2e-top");
        await waitFor(async () => (await boundaries(control)) === 1, { what: "a boundary for the top document" });
        await navigateByScript(control, LABEL, `${otherSiteOrigin()}/nuvek-e2e/other-site-top`);
        await waitFor(async () => (await browserUrlsSince(service, since)).length === 1, { what: "the browser" });
        assert.deepEqual(await browserUrlsSince(service, since), [`${otherSiteOrigin()}/nuvek-e2e/other-site-top`]);
        await sleep(scaled(1500));
        const where = await control.eval(LABEL, "({ href: location.href, mark: window.__e2eDocumentMark ?? null })");
        assert.deepEqual(where, { href: serviceOrigin() + FRAMES, mark }, "the page stayed");

        // A link to another website, clicked: to the browser, and never requested from the window.
        await clickElement(control, LABEL, "acme — NUVEK", "#other-site-link");
        await waitFor(async () => (await browserUrlsSince(service, since)).length === 2, { what: "the browser" });
        assert.equal((await browserUrlsSince(service, since))[1], `${otherSiteOrigin()}/nuvek-e2e/other-site-link`);

        // Form posts into the top frame, with and without a submit event: refused and never sent.
        await control.eval(LABEL, "document.getElementById('post-other-org').requestSubmit(); return true;");
        await waitFor(async () => (await boundaries(control)) === 2, { what: "a boundary for a form post" });
        await control.eval(LABEL, "document.getElementById('post-other-org').submit(); return true;");
        await waitFor(async () => (await boundaries(control)) === 3, { what: "a boundary for a scripted post" });
        await control.eval(LABEL, "document.getElementById('post-other-site').requestSubmit(); return true;");
        await waitFor(async () => (await browserUrlsSince(service, since)).length === 3, { what: "the browser" });
        assert.equal((await browserUrlsSince(service, since))[2], `${otherSiteOrigin()}/nuvek-e2e/other-site-post`);

        // The page's window.open as it loaded, outside a user action: the engine's popup blocker, as
        // in a browser (a script run by the test channel counts as a user action, so the page does it).
        assert.equal(await control.eval(LABEL, "window.__e2eNoGesturePopup"), true);
        assert.ok(!(await browserUrlsSince(service, since)).some((u) => u.includes("no-gesture")));

        assert.equal(await documentMark(control, LABEL), mark, "the page stayed through all of it");
        assert.equal((await control.window(LABEL)).url, serviceOrigin() + FRAMES);
        const never = ["/org/other/e2e-top", "/org/other/e2e-post", "/nuvek-e2e/other-site-post", "/nuvek-e2e/other-site-link"];
        for (const path of never) {
            assert.deepEqual(await service.requests({ path }), [], `${path} was never requested`);
        }
        const sentTop = await service.requests({ path: "/nuvek-e2e/other-site-top" });
        console.log(`the cross-site top-level GET was ${sentTop.length ? "sent (answer not shown)" : "not sent"}`);
        assert.equal(host.proc.exitCode, null, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});

// A package may lay the module out as a link into a folder of its own: the engine is given the
// folder of the real file (its sandbox shows a link's folder only), and the frames load as well.
test(
    "sub-frames load with the web process module reached through a link",
    { timeout: scaled(200000), skip: !process.env.NUVEK_BUILD_DIR && "NUVEK_BUILD_DIR is not set" },
    async () => {
        await service.reset();
        await addFrameRules();
        const { installed, module } = await stageInstall("nuvek-linked-module");
        const real = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "nuvek-module-")), path.basename(module));
        fs.copyFileSync(module, real);
        fs.rmSync(module);
        fs.symlinkSync(real, module);
        const session = await startControlledHost("nuvek-linked-module", { bin: path.join(installed, "bin/nuvek") });
        try {
            await assertFramesLoad(session.control);
            const output = hostOutput(session.host);
            assert.deepEqual(
                output.split("\n").filter((line) => line.includes("libnuvek-webprocess.so")),
                [],
                `no warning about the module:\n${output}`,
            );
            await quitFromMenu(session);
        } finally {
            await endHost(session);
        }
    },
);
