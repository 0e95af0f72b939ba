// A saved sign-in behind a locked keyring: the host neither unlocks it nor hangs on it. The page
// stays on its sign-in page, a resume fails with the unlock message, and a new browser sign-in
// ends before the browser opens with that message on the overlay, whose Cancel then only closes it.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, quitFromMenu, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { clickElement, loginPath, openWorkspace, saveInKeyring, waitForWindowLook } from "../lib/signin.mjs";
import { artifact, scaled } from "../lib/util.mjs";

skipWithoutHost();

const run = promisify(execFile);
const service = new ServiceControl();
const slug = "acme";
const label = `workspace-${slug}`;
const unlock = "Unlock your operating system\u2019s credential store, then try again.";
const collection = "/org/freedesktop/secrets/collection/login";

// A call to the Secret Service on the session bus, as the desktop's own tools make it.
const secrets = (object, method, ...args) =>
    run("gdbus", ["call", "--session", "-d", "org.freedesktop.secrets", "-o", object, "-m", method, ...args]);

// Saves an item the way the host saves it, then locks the keyring as the desktop locks it.
async function saveThenLock(secret) {
    await saveInKeyring(slug, secret);
    await secrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock", `['${collection}']`);
    const locked = "org.freedesktop.Secret.Collection";
    const { stdout } = await secrets(collection, "org.freedesktop.DBus.Properties.Get", locked, "Locked");
    assert.match(stdout, /<true>/, "the login keyring is locked");
}

test("a locked keyring gives the unlock message and no prompt", { timeout: scaled(240000) }, async () => {
    await service.reset();
    const token = await service.issueToken({ slug });
    await saveThenLock(JSON.stringify({ token, target: `/org/${slug}/app` }));

    const host = startHost({ name: "nuvek-locked" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await openWorkspace(control, slug);
        const resumed = await control.eval(
            label,
            `return await window.__NUVEK_DESKTOP__.resumeSession()
                 .then((v) => ({ ok: v }), (e) => ({ error: String(e) }));`,
            { timeoutMs: 40000 },
        );
        assert.deepEqual(resumed, { error: unlock });

        // A browser sign-in stops at the credential-store check, before the browser.
        await clickElement(control, slug, "#sign-in");
        const overlay = await control.waitForEval(
            label,
            `const o = document.getElementById('nuvek-native-sign-in');
             const text = o?.querySelector('[data-message="true"]')?.textContent;
             return text ? text : null;`,
            { timeoutMs: 30000, what: "the overlay with the failure" },
        );
        assert.equal(overlay, unlock);
        await waitForWindowLook(
            slug,
            artifact("signin-locked.png"),
            (s) => s.mean < 0.2,
            "the overlay on the screen",
        );
        const states = (await service.reports({ kind: "desktop-auth", slug })).map((r) => r.detail);
        assert.deepEqual(states, [{ state: "failed", message: unlock }]);
        assert.deepEqual(await service.browserLaunches(), [], "the browser was not opened");
        assert.deepEqual(await service.requests({ pathPrefix: "/api/auth/desktop/session" }), []);
        assert.deepEqual(await service.requests({ pathPrefix: "/api/auth/qav/" }), []);

        // After a failure Cancel only closes the overlay.
        await clickElement(control, slug, "#nuvek-native-sign-in button");
        await control.waitForEval(
            label,
            "return document.getElementById('nuvek-native-sign-in') === null ? true : null;",
            { what: "the overlay closed" },
        );
        assert.equal(await control.eval(label, "return location.pathname;"), loginPath(slug));

        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
