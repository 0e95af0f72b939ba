// acceptSession: its checks, its all-or-nothing storage writes, and ensureSession's use of the expiry.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { goodToken, host, noSession, origin, session, useHarness } from "./workspace/harness.mjs";

const mismatch = "The sign-in did not match this workspace.";

const withPage = useHarness();

// Calls acceptSession in the page and reports what it did: the error, the storage afterwards and
// the "nuvek:session-restored" events it dispatched.
function accept(ws, data, navigate) {
    return ws.page.evaluate(
        ([data, navigate]) => {
            const events = [];
            const listener = (e) => events.push({ type: e.type, detail: e.detail });
            window.addEventListener("nuvek:session-restored", listener);
            let error = null;
            try {
                window.__NUVEK_DESKTOP__.acceptSession(data, ...navigate);
            } catch (e) {
                error = e instanceof Error ? e.message : String(e);
            }
            window.removeEventListener("nuvek:session-restored", listener);
            return { error, events, storage: { ...localStorage } };
        },
        [data, navigate === undefined ? [] : [navigate]]
    );
}

describe("acceptSession", () => {
    test("writes the five entries in order, signals the page and stays on the page", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            await ws.page.evaluate(() => {
                window.__writes = [];
                const setItem = Storage.prototype.setItem;
                Storage.prototype.setItem = function (key, value) {
                    window.__writes.push(key);
                    return setItem.call(this, key, value);
                };
            });
            const profile = { id: "user-1", name: "Ada", roles: ["admin"] };
            const result = await accept(ws, session({ profile }));
            assert.equal(result.error, null);
            assert.deepEqual(result.events, [{ type: "nuvek:session-restored", detail: null }]);
            const profileText = JSON.stringify(profile);
            assert.deepEqual(result.storage, {
                nuvek_session_token_acme: goodToken,
                nuvek_user_profile_acme: profileText,
                nuvek_session_token: goodToken,
                nuvek_user_profile: profileText,
                nuvek_org_context: '{"slug":"acme","name":"acme"}',
            });
            assert.deepEqual(await ws.page.evaluate(() => window.__writes), [
                "nuvek_session_token_acme",
                "nuvek_user_profile_acme",
                "nuvek_session_token",
                "nuvek_user_profile",
                "nuvek_org_context",
            ]);
            await ws.settle();
            assert.equal(ws.page.url(), `${origin}/org/acme/app`);
        });
    });

    // [slug, change to the good session, accepted]
    const cases = [
        ["acme", {}, true],
        ["acme", { target: "/org/acme/app?tab=files#top" }, true],
        ["acme", { target: "/org/acme/app/" }, false],
        ["acme", { target: "/org/other/app" }, false],
        ["acme", { target: "/org/acme/auth/login" }, false],
        ["acme", { target: "//evil.example/org/acme/app" }, false],
        // Scheme-relative, though it resolves to the right page of the service.
        ["acme", { target: `//${host}/org/acme/app` }, false],
        ["acme", { target: "/\\evil.example/org/acme/app" }, false],
        ["acme", { target: `${origin}/org/acme/app` }, false],
        ["acme", { target: "org/acme/app" }, false],
        ["acme", { target: 42 }, false],
        ["acme", { tenant: "other" }, false],
        ["acme", { tenant: "ACME" }, false],
        ["acme", { token: goodToken.slice(0, 63) + "A" }, false],
        ["acme", { token: goodToken.slice(0, 63) }, false],
        ["acme", { token: goodToken + "0" }, false],
        ["acme", { token: goodToken + "\n" }, false],
        ["acme", { profile: { id: 7 } }, false],
        ["acme", { profile: null }, false],
        ["acme", { profile: "user-1" }, false],
        ["zem", { tenant: "zem", target: "/distress" }, true],
        ["zem", { tenant: "zem", target: "/app?x=1" }, true],
        ["zem", { tenant: "zem", target: "/admin/organizations#list" }, true],
        ["zem", { tenant: "zem", target: "/org/zem/app" }, false],
        ["zem", { tenant: "zem", target: "/distress/" }, false],
    ];

    for (const slug of ["acme", "zem"]) {
        test(`checks tenant, token, profile and target for ${slug}`, async () => {
            const path = slug === "zem" ? "/app" : "/org/acme/app";
            await withPage(path, { slug, ...noSession }, async (ws) => {
                for (const [caseSlug, change, accepted] of cases.filter(([s]) => s === slug)) {
                    await ws.page.evaluate(() => localStorage.clear());
                    const result = await accept(ws, session(change));
                    const label = `${slug} ${JSON.stringify(change)}`;
                    if (accepted) {
                        assert.equal(result.error, null, label);
                        assert.equal(result.events.length, 1, label);
                        assert.equal(result.storage[`nuvek_session_token_${caseSlug}`], goodToken, label);
                        const name = slug === "zem" ? "ZEM Group" : slug;
                        assert.equal(result.storage.nuvek_org_context, JSON.stringify({ slug, name }), label);
                    } else {
                        assert.deepEqual(result, { error: mismatch, events: [], storage: {} }, label);
                    }
                }
            });
        });
    }

    test("refuses what is not a session object", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            for (const data of [null, "session", [], 5]) {
                assert.deepEqual(await accept(ws, data), { error: mismatch, events: [], storage: {} });
            }
        });
    });

    const earlier = { nuvek_user_profile_acme: "old-profile", nuvek_org_context: "old-context" };
    const rollbacks = [
        { failWrite: "nuvek_user_profile", failRestore: null },
        // A restoring step that fails itself is skipped; the others still run.
        { failWrite: "nuvek_org_context", failRestore: "nuvek_session_token_acme" },
    ];
    for (const { failWrite, failRestore } of rollbacks) {
        test(`puts every entry back when writing ${failWrite} throws`, async () => {
            await withPage("/org/acme/app", noSession, async (ws) => {
                await ws.sendAuthStatus("waiting", "Complete QAV sign-in in your browser.");
                const seen = await ws.page.evaluate(
                    ([earlier, failWrite, failRestore, data]) => {
                        for (const [k, v] of Object.entries(earlier)) localStorage.setItem(k, v);
                        const setItem = Storage.prototype.setItem;
                        const removeItem = Storage.prototype.removeItem;
                        let thrown = null;
                        Storage.prototype.setItem = function (key, value) {
                            if (key === failWrite && value !== earlier[key]) {
                                thrown = new DOMException("The quota was exceeded.", "QuotaExceededError");
                                throw thrown;
                            }
                            return setItem.call(this, key, value);
                        };
                        Storage.prototype.removeItem = function (key) {
                            if (key === failRestore) throw new Error("remove failed");
                            return removeItem.call(this, key);
                        };
                        let events = 0;
                        window.addEventListener("nuvek:session-restored", () => events++);
                        let error = null;
                        try {
                            window.__NUVEK_DESKTOP__.acceptSession(data, true);
                        } catch (e) {
                            error = e;
                        }
                        Storage.prototype.setItem = setItem;
                        Storage.prototype.removeItem = removeItem;
                        return {
                            sameError: error !== null && error === thrown,
                            events,
                            storage: { ...localStorage },
                            overlay: document.getElementById("nuvek-native-sign-in") !== null,
                        };
                    },
                    [earlier, failWrite, failRestore, session()]
                );
                const expected = { ...earlier };
                if (failRestore) expected[failRestore] = goodToken;
                assert.deepEqual(seen, { sameError: true, events: 0, storage: expected, overlay: true });

                // Nothing after the writes happened: no navigation, and the expiry was not taken.
                const callsBefore = (await ws.calls()).length;
                assert.equal(await ws.page.evaluate(() => window.__NUVEK_DESKTOP__.ensureSession()), false);
                assert.equal((await ws.calls()).length, callsBefore + 1);
                assert.equal(ws.page.url(), `${origin}/org/acme/app`);
            });
        });
    }
});

describe("ensureSession", () => {
    test("asks the host every time when the session's expiry does not parse", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            assert.equal((await accept(ws, session({ expiresAt: "soon" }))).error, null);
            for (let i = 0; i < 2; i++) {
                assert.equal(await ws.page.evaluate(() => window.__NUVEK_DESKTOP__.ensureSession()), false);
            }
            assert.equal((await ws.callsOf("resume_desktop_session")).length, 3);
        });
    });

    test("answers true without a call only while the expiry is more than two minutes away", async () => {
        const start = Date.parse("2030-05-01T12:00:00Z");
        // Close enough to the start that moving the clock there passes no 10-minute resume.
        const expiry = start + 300_000;
        await withPage("/org/acme/app", { ...noSession, clock: { time: start } }, async (ws) => {
            const expiresAt = new Date(expiry).toISOString();
            assert.equal((await accept(ws, session({ expiresAt }))).error, null);
            const ensure = () => ws.page.evaluate(() => window.__NUVEK_DESKTOP__.ensureSession());
            const resumes = async () => (await ws.callsOf("resume_desktop_session")).length;

            await ws.context.clock.pauseAt(expiry - 120_001);
            assert.equal(await ensure(), true);
            assert.equal(await resumes(), 1, "only the start-up resume");

            await ws.context.clock.pauseAt(expiry - 120_000);
            assert.equal(await ensure(), false);
            assert.equal(await resumes(), 2);
        });
    });
});
