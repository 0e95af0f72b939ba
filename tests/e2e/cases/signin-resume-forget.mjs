// A saved desktop sign-in across a restart of the host: the workspace opens straight into its
// session from the keyring without a browser, and forgetting the session signs the workspace out
// of the desktop: the keyring item is deleted and its token is revoked at the service once.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, quitFromMenu, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { appPath, clickElement, keyringSecret, openWorkspace, waitForPage } from "../lib/signin.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const slug = "acme";
const label = `workspace-${slug}`;
const lastSeq = async () => (await service.requests()).reduce((max, r) => Math.max(max, r.seq), 0);

async function quit(control, host) {
    const exit = await quitFromMenu(control, host);
    assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    control.close();
}

test("resume after a restart without a browser, then forget", { timeout: scaled(240000) }, async () => {
    await service.reset();
    const hosts = [];
    let control;
    try {
        // A first run signs the workspace in through the browser (approved at once).
        hosts.push(startHost({ name: "nuvek-first-run" }));
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await openWorkspace(control, slug);
        await clickElement(control, slug, "#sign-in");
        await waitForPage(control, label, appPath(slug), { timeoutMs: 60000 });
        const saved = JSON.parse((await keyringSecret(slug)) ?? "null");
        assert.match(saved?.token ?? "", /^[0-9a-f]{64}$/, "the sign-in saved a credential");
        const token = saved.token;
        await quit(control, hosts[0]);

        // Second run: the window opens on the sign-in page and resumes from the saved credential.
        const launches = (await service.browserLaunches()).length;
        assert.equal(launches, 1, "the first run opened the browser once");
        const mark = await lastSeq();
        const reportMark = (await service.reports()).length;
        hosts.push(startHost({ name: "nuvek-second-run" }));
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await openWorkspace(control, slug, { landOn: appPath(slug) });

        const since = { since: mark };
        const resumed = await service.requests({
            ...since,
            method: "POST",
            path: "/api/auth/desktop/session",
        });
        assert.ok(resumed.length >= 1, "the host asked the service for a session");
        for (const r of resumed) {
            assert.equal(r.headers.authorization, `Bearer ${token}`, "with the saved token");
            assert.equal(r.headers["x-org-slug"], slug);
            assert.equal(r.status, 200);
        }
        assert.deepEqual(
            await service.requests({ ...since, pathPrefix: "/api/auth/qav/" }),
            [],
            "no new sign-in",
        );
        assert.equal((await service.browserLaunches()).length, launches, "no browser was opened");
        const restored = await service.waitForReport(
            { kind: "session-restored", slug, since: reportMark },
            { pred: (r) => r.page === "login", timeoutMs: 20000 },
        );
        assert.equal(restored.token, token, "the sign-in page received the resumed session");
        assert.equal(await keyringSecret(slug), JSON.stringify(saved), "the saved credential is unchanged");

        // Forget: the page signs the workspace out of the desktop.
        const beforeForget = await lastSeq();
        const forgot = await control.eval(
            label,
            `return await window.__NUVEK_DESKTOP__.forgetSession().then((v) => ({ ok: v }), (e) => ({ error: String(e) }));`,
            { timeoutMs: 40000 },
        );
        assert.deepEqual(forgot, { ok: null });
        assert.equal(await keyringSecret(slug), null, "secret-tool finds nothing any more");
        const deletes = await service.requests({ since: beforeForget, method: "DELETE" });
        assert.equal(deletes.length, 1, `one DELETE: ${JSON.stringify(deletes.map((r) => r.path))}`);
        assert.equal(deletes[0].path, "/api/auth/desktop/session");
        assert.equal(deletes[0].headers.authorization, `Bearer ${token}`);
        assert.equal(deletes[0].headers["x-org-slug"], slug);
        assert.equal(deletes[0].body, "");
        assert.equal((await service.state()).tokens[token].revoked, true);

        // With nothing saved a resume finds no session and asks the service nothing.
        const beforeResume = await lastSeq();
        const again = await control.eval(
            label,
            `return await window.__NUVEK_DESKTOP__.resumeSession().then((v) => ({ ok: v }), (e) => ({ error: String(e) }));`,
        );
        assert.deepEqual(again, { ok: false });
        assert.deepEqual(
            await service.requests({ since: beforeResume, pathPrefix: "/api/auth/desktop/" }),
            [],
        );
        assert.equal(
            (await service.requests({ since: beforeForget, method: "DELETE" })).length,
            1,
            "still exactly one DELETE",
        );
        await quit(control, hosts[1]);
        control = null;
    } finally {
        control?.close();
        for (const host of hosts) await killHost(host);
    }
});
