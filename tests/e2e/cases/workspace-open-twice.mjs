// Two quick open_workspace calls for the same organisation: both succeed, one window is built,
// and it is that window, not the control window, that ends up shown and focused.
import assert from "node:assert/strict";
import { test } from "node:test";
import { skipWithoutHost } from "../lib/host.mjs";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin } from "../lib/util.mjs";
import { waitForPage } from "../lib/workspace-ui.mjs";
import { activeWindow } from "../lib/x11.mjs";

skipWithoutHost();

const service = new ServiceControl();
const LABEL = "workspace-acme";

test("a second quick open_workspace brings forward the window the first opens", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-open-twice");
    const { control } = run;
    try {
        const answers = await control.eval(
            "controls",
            `const open = () => window.__NUVEK__.invoke('open_workspace', { slug: 'acme' })
                 .then((v) => v, (e) => 'error: ' + e);
             return await Promise.all([open(), open()]);`,
        );
        assert.deepEqual(answers, [null, null]);
        await waitForPage(control, LABEL, "/org/acme/auth/login");
        const workspace = await control.waitForWindow(LABEL, (w) => w.visible && w.focused, { timeoutMs: 30000 });
        assert.equal(workspace.url, `${serviceOrigin()}/org/acme/auth/login`);
        assert.equal((await control.window("controls")).focused, false);
        assert.equal((await activeWindow()).name, "acme \u2014 NUVEK");
        const labels = (await control.windows()).map((w) => w.label).sort();
        assert.deepEqual(labels, ["controls", LABEL]);
        const logins = await service.requests({ method: "GET", path: "/org/acme/auth/login" });
        assert.equal(logins.length, 1, "one window loaded the sign-in page");
        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
