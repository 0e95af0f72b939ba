// The session request of a saved sign-in against bad or slow service answers, in the real host:
// each ends in its message to the page, the saved credential stays as it was (only a refusal of the
// token removes it), and the host keeps serving the workspace.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, quitFromMenu, skipWithoutHost, startHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { appPath, keyringSecret, openWorkspace, saveInKeyring } from "../lib/signin.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const slug = "acme";
const label = `workspace-${slug}`;
const sessionPath = "/api/auth/desktop/session";
const lastSeq = async () => (await service.requests()).reduce((max, r) => Math.max(max, r.seq), 0);

test("bad and slow session answers each end in their message", { timeout: scaled(240000) }, async () => {
    await service.reset();
    const token = await service.issueToken({ slug });
    const saved = JSON.stringify({ token, target: appPath(slug) });
    await saveInKeyring(slug, saved);
    const session = (padding) =>
        JSON.stringify({
            tenant: slug,
            token,
            target: appPath(slug),
            expiresAt: "2031-01-01T00:00:00Z",
            profile: { id: "user-e2e-1" },
        }) + " ".repeat(padding);

    const host = startHost({ name: "nuvek-session-answers" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        const resume = () =>
            control.eval(
                label,
                `return await window.__NUVEK_DESKTOP__.resumeSession()
                     .then((v) => ({ ok: v }), (e) => ({ error: String(e) }));`,
                { timeoutMs: 40000 },
            );
        // The saved sign-in takes the new window straight to the workspace.
        await openWorkspace(control, slug, { landOn: appPath(slug) });

        const cases = [
            {
                name: "a redirect is not followed",
                response: { status: 302, headers: { location: "/api/auth/desktop/session-moved" }, body: "" },
                expect: { error: "The workspace is temporarily unavailable." },
            },
            {
                name: "malformed JSON",
                response: { status: 200, body: session(0).slice(1) },
                expect: { error: "Invalid workspace response" },
            },
            {
                name: "a repeated member",
                response: { status: 200, body: `{"tenant":"${slug}",` + session(0).slice(1) },
                expect: { error: "Invalid workspace response" },
            },
            {
                name: "a session for another organisation",
                response: { status: 200, body: session(0).replace(`"tenant":"${slug}"`, '"tenant":"other"') },
                expect: { error: "The sign-in did not match this workspace." },
            },
            {
                name: "a valid answer padded to 1 KiB",
                response: { status: 200, body: session(1024) },
                expect: { ok: true },
            },
            {
                name: "a valid answer beyond the body cap",
                response: { status: 200, body: session(5 * 1024 * 1024) },
                expect: { error: "Invalid workspace response" },
            },
            {
                name: "a body still arriving at 20 s",
                response: { passthrough: true, stallBodyMs: 30000 },
                expect: { error: "Invalid workspace response" },
            },
            {
                name: "a service that never answers",
                response: { hang: true },
                expect: { error: "Unable to connect. Your saved sign-in has not changed." },
            },
        ];
        for (const c of cases) {
            // A resume the page started itself would be shared by ours: let it end before the rule.
            assert.deepEqual(await resume(), { ok: true }, `${c.name}: settled before`);
            const mark = await lastSeq();
            const rule = await service.addRule({ method: "POST", path: sessionPath, response: c.response });
            const answer = await resume();
            await service.removeRule(rule);
            assert.deepEqual(answer, c.expect, c.name);
            const seen = await service.requests({ since: mark });
            assert.ok(
                seen.some((r) => r.path === sessionPath && r.rule === rule),
                `${c.name}: the host asked`,
            );
            assert.deepEqual(
                seen.filter((r) => r.path !== sessionPath && r.path !== "/_test/report").map((r) => r.path),
                [],
                `${c.name}: nothing else was requested`,
            );
            assert.equal(await keyringSecret(slug), saved, `${c.name}: the saved credential is unchanged`);
            assert.equal((await control.window(label))?.url, process.env.E2E_SERVICE_ORIGIN + appPath(slug));
        }

        // The service refuses the token: the saved sign-in is removed, and the next resume asks nobody.
        assert.deepEqual(await resume(), { ok: true });
        const rule = await service.addRule({ method: "POST", path: sessionPath, response: { status: 401 } });
        const refused = await resume();
        assert.deepEqual(refused, { error: "Sign in again to open this workspace." });
        assert.equal(await keyringSecret(slug), null, "the refused credential is removed");
        await service.removeRule(rule);
        const mark = await lastSeq();
        const after = await resume();
        assert.deepEqual(after, { ok: false });
        assert.deepEqual(await service.requests({ since: mark, path: sessionPath }), []);

        const exit = await quitFromMenu(control, host);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
