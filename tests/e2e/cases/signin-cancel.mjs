// Cancelling a desktop sign-in from the overlay: the overlay goes, the workspace is back on its
// sign-in page, the flow stops polling without a word, and even a sign-in that the user then
// finishes in the browser saves nothing.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, quitFromMenu, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { clickElement, keyringSecret, loginPath, openWorkspace, waitForWindowLook } from "../lib/signin.mjs";
import { artifact, scaled, sleep } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const slug = "acme";
const label = `workspace-${slug}`;
const exchanges = (since) => service.requests({ since, method: "POST", path: "/api/auth/qav/exchange" });

test("cancel a browser sign-in from the overlay", { timeout: scaled(240000) }, async () => {
    await service.reset();
    await service.setSigninPolicy({ approve: false });
    const host = startHost({ name: "nuvek-cancel" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await openWorkspace(control, slug);
        await clickElement(control, slug, "#sign-in");
        const launch = await service.waitForBrowser({ pred: (l) => l.signIn, timeoutMs: 30000 });
        const request = new URL(launch.url).searchParams.get("desktop_request");
        await control.waitForEval(
            label,
            "return document.getElementById('nuvek-native-sign-in') ? true : null;",
            { timeoutMs: 30000, what: "the sign-in overlay" },
        );
        await service.waitForRequest(
            { method: "POST", path: "/api/auth/qav/exchange" },
            { timeoutMs: 20000 },
        );

        // The user presses Cancel on the overlay.
        await clickElement(control, slug, "#nuvek-native-sign-in button");
        await control.waitForEval(
            label,
            "return document.getElementById('nuvek-native-sign-in') === null ? true : null;",
            { what: "the overlay gone" },
        );
        const cancelledAt = (await service.requests()).reduce((max, r) => Math.max(max, r.seq), 0);

        // The user then completes the sign-in in the browser after all: the host no longer asks.
        assert.equal(await service.approveSignIns(request), 1);
        // Absence takes watching: three poll periods of the flow (one exchange every 2 s).
        await sleep(scaled(6500));
        const late = await exchanges(cancelledAt);
        assert.ok(late.length <= 1, `at most one exchange after the cancel, saw ${late.length}`);
        assert.ok(late.every((r) => r.status === 404 || r.status === 200));
        assert.equal(await keyringSecret(slug), null, "no credential was saved");
        assert.deepEqual(
            await service.requests({ since: cancelledAt, path: "/api/auth/desktop/session" }),
            [],
        );

        // The page is its sign-in page again, without the overlay and without any failure.
        const page = await control.eval(
            label,
            `return { path: location.pathname, overlay: document.getElementById('nuvek-native-sign-in') !== null,
                      token: localStorage.getItem('nuvek_session_token_acme'),
                      heading: document.getElementById('heading')?.textContent };`,
        );
        assert.deepEqual(page, {
            path: loginPath(slug),
            overlay: false,
            token: null,
            heading: "Sign in to acme",
        });
        const states = (await service.reports({ kind: "desktop-auth", slug })).map((r) => r.detail);
        assert.deepEqual(states, [
            {
                state: "waiting",
                message: "Complete QAV sign-in in your browser. This workspace will open automatically.",
            },
            { state: "cancelled", message: "Sign-in cancelled." },
        ]);
        const stats = await waitForWindowLook(
            slug,
            artifact("signin-cancelled.png"),
            (s) => s.mean > 0.7,
            "the light sign-in page on the screen",
        );
        assert.ok(stats.deviation > 0.01, "the sign-in page shows its content");

        // A new sign-in of the workspace is accepted at once after the cancel.
        const before = (await service.browserLaunches()).length;
        await clickElement(control, slug, "#sign-in");
        await service.waitForBrowser({ pred: (l) => l.signIn && l.seq > before, timeoutMs: 30000 });

        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
