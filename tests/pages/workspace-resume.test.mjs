// The single-flight resume: its triggers, its failures and the navigation it may make.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { scaled } from "./wait.mjs";
import { noSession, origin, session, useHarness } from "./workspace/harness.mjs";

const unableToConnect = "Unable to connect. Your saved sign-in has not changed.";

const withPage = useHarness();

function fireFocusAndVisible(ws) {
    return ws.page.evaluate(() => {
        window.dispatchEvent(new FocusEvent("focus"));
        document.dispatchEvent(new Event("visibilitychange"));
    });
}

async function resumeCount(ws) {
    return (await ws.callsOf("resume_desktop_session")).length;
}

describe("resume", () => {
    test("triggers and callers that meet a resume in flight share its one call", async () => {
        // Nothing is answered automatically: the start-up resume stays in flight until answered.
        await withPage("/org/acme/app", async (ws) => {
            await ws.waitForCalls(1);
            await fireFocusAndVisible(ws);
            const shared = await ws.page.evaluate(() => {
                const api = window.__NUVEK_DESKTOP__;
                const first = api.resumeSession();
                window.__waiting = [first, api.ensureSession()];
                return first === api.resumeSession() && first === window.__waiting[1];
            });
            assert.equal(shared, true);
            assert.equal(await resumeCount(ws), 1);

            await ws.answer(0, null);
            assert.deepEqual(await ws.page.evaluate(() => Promise.all(window.__waiting)), [false, false]);

            // Once settled, the next burst of focus and visibility makes exactly one new call.
            await fireFocusAndVisible(ws);
            await ws.settle();
            assert.equal(await resumeCount(ws), 2);
            await ws.answer(1, session());
            await ws.settle();
            const stored = await ws.page.evaluate(() => localStorage.getItem("nuvek_session_token_acme"));
            assert.equal(stored, session().token);
        });
    });

    test("focus resumes, and a visibility change resumes only when the page becomes visible", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            await ws.waitForCalls(1);
            const triggers = [
                ["focus", () => window.dispatchEvent(new FocusEvent("focus")), 1],
                ["visible", () => document.dispatchEvent(new Event("visibilitychange")), 1],
                ["hidden", () => {
                    const hidden = { get: () => "hidden", configurable: true };
                    Object.defineProperty(document, "visibilityState", hidden);
                    document.dispatchEvent(new Event("visibilitychange"));
                    delete document.visibilityState;
                }, 0],
            ];
            for (const [name, fire, expected] of triggers) {
                await ws.settle();
                const before = await resumeCount(ws);
                await ws.page.evaluate(fire);
                await ws.settle();
                assert.equal((await resumeCount(ws)) - before, expected, name);
            }
        });
    });

    test("a failed resume reaches its callers, not the automatic triggers, and frees the next", async () => {
        await withPage("/org/acme/app", async (ws) => {
            await ws.waitForCalls(1);
            // The start-up resume fails: nothing may surface as an unhandled rejection.
            await ws.fail(0, unableToConnect);
            await ws.settle();

            const caller = ws.page.evaluate(() =>
                window.__NUVEK_DESKTOP__.resumeSession().then(
                    (v) => ({ resolved: v }),
                    (e) => ({ rejected: e instanceof Error ? `Error: ${e.message}` : e })
                )
            );
            await ws.waitForCalls(2);
            await ws.fail(1, unableToConnect);
            assert.deepEqual(await caller, { rejected: unableToConnect });

            // A session for another workspace makes acceptSession throw inside the resume.
            const refused = ws.page.evaluate(() =>
                window.__NUVEK_DESKTOP__.ensureSession().then(
                    (v) => ({ resolved: v }),
                    (e) => ({ rejected: e instanceof Error ? `Error: ${e.message}` : e })
                )
            );
            await ws.waitForCalls(3);
            await ws.answer(2, session({ tenant: "other" }));
            assert.deepEqual(await refused, { rejected: "Error: The sign-in did not match this workspace." });

            // A focus after a failure starts a new call and also fails quietly.
            await ws.page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
            await ws.waitForCalls(4);
            await ws.fail(3, unableToConnect);
            await ws.settle();
            assert.deepEqual(await ws.page.evaluate(() => window.__bridgeTest.unhandled), []);
            assert.equal(await ws.page.evaluate(() => localStorage.length), 0);
        });
    });

    // [slug, page path, session target, whether the page is replaced by the target]
    const navigations = [
        ["acme", "/org/acme/auth/login", "/org/acme/app", true],
        ["zem", "/auth/login", "/distress", true],
        ["acme", "/org/acme/app", "/org/acme/app?from=session", false],
        ["acme", "/org/acme/auth/login/help", "/org/acme/app", false],
    ];
    for (const [slug, path, target, navigates] of navigations) {
        const outcome = navigates ? "replaces the page" : "stays on the page";
        test(`a session arriving on ${path} ${outcome}`, async () => {
            await withPage(path, { slug }, async (ws) => {
                const navigationRequests = [];
                ws.page.on("request", (request) => {
                    if (request.isNavigationRequest()) navigationRequests.push(request.url());
                });
                await ws.waitForCalls(1);
                const historyLength = await ws.page.evaluate(() => {
                    window.__samePage = true;
                    return history.length;
                });
                const arrived = ws.page.waitForURL(`${origin}${target}`, { timeout: scaled(5000) });
                await ws.answer(0, session({ tenant: slug, target }));
                if (navigates) {
                    await arrived;
                    assert.deepEqual(navigationRequests, [`${origin}${target}`]);
                    await ws.page.waitForLoadState("load");
                    assert.equal(await ws.page.evaluate(() => history.length), historyLength, "no new entry");
                } else {
                    arrived.catch(() => {});
                    await ws.settle();
                    // A navigation request would leave at once; give it ample time to show.
                    await ws.page.waitForTimeout(scaled(500));
                    assert.deepEqual(navigationRequests, []);
                    assert.equal(ws.page.url(), `${origin}${path}`);
                    assert.equal(await ws.page.evaluate(() => window.__samePage), true);
                }
                const key = `nuvek_session_token_${slug}`;
                assert.equal(await ws.page.evaluate((k) => localStorage.getItem(k), key), session().token);
            });
        });
    }

    test("resumes every 10 minutes from the script's start", async () => {
        const start = Date.parse("2030-05-01T12:00:00Z");
        const options = { ...noSession, clock: { time: start, pauseAt: start + 1000 } };
        await withPage("/org/acme/app", options, async (ws) => {
            // The clock stands still: the script started, and its start-up resume ran, at start + 1000.
            assert.equal(await ws.page.evaluate(() => window.__bridgeTest.startedAt), start + 1000);
            assert.equal(await resumeCount(ws), 1);

            await ws.context.clock.runFor(599_999);
            assert.equal(await resumeCount(ws), 1, "not before 10 minutes");
            await ws.context.clock.runFor(1);
            assert.equal(await resumeCount(ws), 2);
            await ws.context.clock.runFor(600_000);
            assert.equal(await resumeCount(ws), 3);
        });
    });
});
