// Ten browser launches in a row from a workspace page: the control window's calls are answered
// while they run, all ten reach the browser, the desktop sign-in right after them still opens the
// browser (its launch is the host's own, not one of the page's links), and the page's next link is
// dropped, its allowance being used up.
import assert from "node:assert/strict";
import { test } from "node:test";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { hostOutput, skipWithoutHost } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { clickElement, openWorkspace } from "../lib/signin.mjs";
import { scaled, waitFor } from "../lib/util.mjs";
import { browserUrlsSince, lastBrowserSeq } from "../lib/workspace-ui.mjs";

skipWithoutHost();

const service = new ServiceControl();
const LABEL = "workspace-acme";
const outside = "https://outside.example.org/nuvek-e2e/launch-";
const dropMark = /browser launch from window workspace-acme dropped/g;

// The control page calls the host over and over until stopped, keeping how long each answer took.
const startProbe = `window.__e2eProbe = { waits: [], stop: false };
    (async () => {
        while (!window.__e2eProbe.stop) {
            const started = performance.now();
            await window.__NUVEK__.invoke("get_installation");
            window.__e2eProbe.waits.push(Math.round(performance.now() - started));
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
    })();
    return true;`;

test("ten launches in a row, the control window meanwhile, and the sign-in after them", { timeout: scaled(200000) }, async () => {
    await service.reset();
    // The sign-in stays open in the browser: what matters is that the browser was opened.
    await service.setSigninPolicy({ approve: false });
    const session = await startControlledHost("nuvek-browser-launches");
    const { host, control } = session;
    const dropped = () => (hostOutput(host).match(dropMark) ?? []).length;
    try {
        await openWorkspace(control, "acme");
        await control.eval(
            LABEL,
            `window.__e2eAuth = [];
             window.addEventListener("nuvek:desktop-auth", (e) => window.__e2eAuth.push(e.detail));
             return true;`,
        );
        await control.eval("controls", startProbe);
        await waitFor(async () => (await control.eval("controls", "window.__e2eProbe.waits.length")) >= 3, {
            what: "the control page's calls under way",
        });

        // Ten launches from one script: the host handles the ten new-window requests one after the other.
        const since = await lastBrowserSeq(service);
        const started = Date.now();
        const opened = await control.eval(
            LABEL,
            `const got = [];
             for (let i = 0; i < 10; i++) got.push(window.open(${JSON.stringify(outside)} + i, "_blank"));
             return got;`,
        );
        assert.deepEqual(opened, Array(10).fill(null), "window.open made no window");
        const launched = await waitFor(
            async () => {
                const urls = await browserUrlsSince(service, since);
                return urls.length >= 10 ? urls : null;
            },
            { timeoutMs: 60000, what: "ten launches of the test browser" },
        );
        const waits = await control.eval(
            "controls",
            "window.__e2eProbe.stop = true; return window.__e2eProbe.waits;",
        );
        assert.deepEqual([...launched].sort(), [...Array(10).keys()].map((i) => outside + i).sort());
        assert.equal(dropped(), 0, "none of the ten was dropped");
        console.log(`control-window calls during the ten launches: ${waits.join(", ")} ms`);
        // The launches happen off the main loop. Ten browsers starting at once on a loaded machine
        // still delay a call by seconds now and then (the page's own process waits for a processor).
        assert.ok(Math.max(...waits) < scaled(10000), `control-window calls waited ${waits.join(", ")} ms`);

        // The user signs in right away: the host opens the browser for it, whatever the page's links used.
        const signInSince = await lastBrowserSeq(service);
        await clickElement(control, "acme", "#sign-in");
        const signIn = await service.waitForBrowser({
            pred: (l) => l.seq > signInSince && l.signIn,
            timeoutMs: 30000,
        });
        const signInAfter = Date.now() - started;
        assert.equal(new URL(signIn.url).searchParams.get("org"), "acme");
        const auth = await control.waitForEval(LABEL, "window.__e2eAuth.length ? window.__e2eAuth : null", {
            timeoutMs: 30000,
            what: "the sign-in status at the page",
        });
        assert.deepEqual(auth, [
            {
                state: "waiting",
                message: "Complete QAV sign-in in your browser. This workspace will open automatically.",
            },
        ]);

        // The page's own allowance is still used up: its next link is dropped (unless the machine
        // was so slow that the ten are more than ten seconds back by now).
        const linkSince = await lastBrowserSeq(service);
        await control.eval(LABEL, `window.open(${JSON.stringify(outside + "late")}, "_blank"); return true;`);
        const outcome = await waitFor(
            async () =>
                dropped() > 0 ? "dropped" : (await browserUrlsSince(service, linkSince)).length ? "launched" : null,
            { timeoutMs: 20000, what: "the late link dropped or launched" },
        );
        if (Date.now() - started < 9000) {
            assert.equal(outcome, "dropped", `the late link came ${Date.now() - started} ms after the ten`);
        } else {
            console.log(`the late link came ${Date.now() - started} ms after the ten: ${outcome}`);
        }
        console.log(`the sign-in's browser launch came ${signInAfter} ms after the ten`);

        await quitFromMenu(session);
    } catch (error) {
        console.log(hostOutput(host));
        throw error;
    } finally {
        await endHost(session);
    }
});
