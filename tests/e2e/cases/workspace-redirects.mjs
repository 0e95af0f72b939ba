// A top-level load of a workspace page that an allowed path redirects out of the web (to file: and
// to data:) leaves the window on a document of its workspace, whose scripts and bridge still work;
// a redirect into another organisation is refused before it is followed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin, sleep, waitFor } from "../lib/util.mjs";
import {
    browserUrlsSince,
    controlEvents,
    lastBrowserSeq,
    navigateByScript,
    recordControlEvents,
    waitForPage,
} from "../lib/workspace-ui.mjs";

skipWithoutHost();

const service = new ServiceControl();
const LABEL = "workspace-acme";
const LOGIN = "/org/acme/auth/login";
const REDIRECTS = [
    { path: "/org/acme/e2e-to-file", location: "file:///etc/hostname" },
    { path: "/org/acme/e2e-to-data", location: "data:text/html,<h1>data page</h1>" },
];

test("redirects of the top document to file:, data: and another organisation", { timeout: scaled(200000) }, async () => {
    await service.reset();
    await service.addRule({
        method: "GET",
        path: "/org/acme/e2e-to-other",
        response: { status: 302, headers: { location: "/org/other/e2e-redirected" }, body: "" },
    });
    for (const { path, location } of REDIRECTS) {
        await service.addRule({ method: "GET", path, response: { status: 302, headers: { location }, body: "" } });
    }
    const host = startHost({ name: "nuvek-redirects" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;");
        const opened = await control.eval("controls", "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' });");
        assert.equal(opened, null);
        await waitForPage(control, LABEL, LOGIN);
        const since = await lastBrowserSeq(service);

        for (const { path, location } of REDIRECTS) {
            await navigateByScript(control, LABEL, path);
            await service.waitForRequest({ method: "GET", path });
            // Given the time the engine needs to give up on the redirect, the window is (back) on
            // its sign-in page, and the page runs scripts and reaches the host.
            await sleep(scaled(3000));
            await waitForPage(control, LABEL, LOGIN, { timeoutMs: 30000 });
            const window = await control.window(LABEL);
            assert.equal(window.url, serviceOrigin() + LOGIN, `after the redirect to ${location}`);
            assert.equal(await control.eval(LABEL, "location.href"), serviceOrigin() + LOGIN);
            const answer = await control.eval(
                LABEL,
                "return await window.__NUVEK_DESKTOP__.getRenderingPreferences().then((v) => ({ value: v }), (e) => ({ error: e }));",
            );
            assert.deepEqual(answer, { error: "Open Settings in an NUVEK workspace." }, `bridge after ${location}`);
        }
        // Into another organisation: the redirect is judged as the top document's and not followed.
        await recordControlEvents(control, ["nuvek:workspace-boundary"]);
        await navigateByScript(control, LABEL, "/org/acme/e2e-to-other");
        const boundary = await waitFor(
            async () => (await controlEvents(control)).find((e) => e.event === "nuvek:workspace-boundary"),
            { what: "nuvek:workspace-boundary for the redirect" },
        );
        assert.deepEqual(boundary, { event: "nuvek:workspace-boundary", payload: "acme" });
        await waitForPage(control, LABEL, LOGIN, { timeoutMs: 30000 });
        assert.deepEqual(await service.requests({ path: "/org/other/e2e-redirected" }), [], "never requested");

        assert.deepEqual(await browserUrlsSince(service, since), [], "nothing went to the browser");
        assert.equal(host.proc.exitCode, null, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
