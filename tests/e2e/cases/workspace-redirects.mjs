// A top-level load of a workspace page that an allowed path redirects out of the web (to file: and
// to data:) leaves the window on a document of its workspace, whose scripts and bridge still work.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostBinary, hostOutput, killHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { serviceOrigin, skip, sleep } from "../lib/util.mjs";
import { lastBrowserSeq, browserUrlsSince, navigateByScript, waitForPage } from "../lib/workspace-ui.mjs";

if (!hostBinary()) {
    skip("NUVEK_BIN is not set: configure with -DNUVEK_TEST_BUILD=ON so that the test build of nuvek is used");
}

const service = new ServiceControl();
const LABEL = "workspace-acme";
const LOGIN = "/org/acme/auth/login";
const REDIRECTS = [
    { path: "/org/acme/e2e-to-file", location: "file:///etc/hostname" },
    { path: "/org/acme/e2e-to-data", location: "data:text/html,<h1>data page</h1>" },
];

test("redirects of the top document to file: and data:", { timeout: 200000 }, async () => {
    await service.reset();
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
            await sleep(3000);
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
        assert.deepEqual(await browserUrlsSince(service, since), [], "nothing went to the browser");
        assert.equal(host.proc.exitCode, null, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
