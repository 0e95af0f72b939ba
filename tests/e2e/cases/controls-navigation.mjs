// The control window shows only its embedded pages: script navigations, form posts and refreshes to
// the attacker's site open the system browser instead, other schemes are refused, and the attacker
// never gets to open a workspace as the control window. A page's scripted burst of browser opens
// gives only a few launches and does not hold up the control window's calls.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostOutput, skipWithoutHost } from "../lib/host.mjs";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin, sleep, waitFor } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const attacker = process.env.E2E_ATTACKER_ORIGIN ?? "https://attacker.example.net";
const controlsPage = "nuvek://app/index.html";

// The attacker's page tries what it did when it could load in the control window.
const attackPage = `<!doctype html><title>rtpwn</title><script>
    window.__NUVEK__ && window.__NUVEK__.invoke("open_workspace", { slug: "rtpwn" });
    setTimeout(() => { location.href = "nuvek://app/index.html"; }, 0);
</script>`;

async function launchesTo(prefix) {
    return (await service.browserLaunches()).filter((l) => l.url.startsWith(prefix));
}

test("the control window keeps to its own pages", { timeout: scaled(240000) }, async () => {
    await service.reset();
    await service.addRule({
        host: new URL(attacker).hostname,
        pathPrefix: "/",
        response: { status: 200, headers: { "content-type": "text/html" }, body: attackPage },
    });
    const session = await startControlledHost("nuvek-controls-navigation");
    const { host, control } = session;
    try {
        await control.waitForEval(
            "controls",
            "return location.href === 'nuvek://app/index.html' && typeof window.__NUVEK__ === 'object' ? true : null;",
        );

        const attempts = [
            ["script navigation", `location.href = "${attacker}/script"`],
            [
                "form post",
                `const f = document.createElement("form"); f.method = "post"; f.action = "${attacker}/post";
                 document.body.appendChild(f); f.submit()`,
            ],
            [
                "refresh",
                `const m = document.createElement("meta"); m.httpEquiv = "refresh"; m.content = "0;url=${attacker}/refresh";
                 document.head.appendChild(m)`,
            ],
        ];
        for (const [what, script] of attempts) {
            await control.eval("controls", `${script}; return true;`);
            const path = /\/(\w+)"/.exec(script)[1];
            await service.waitForBrowser({ pred: (l) => l.url === `${attacker}/${path}`, timeoutMs: 15000 });
            const shown = await control.window("controls");
            assert.equal(shown.url, controlsPage, what);
        }
        for (const url of ["file:///etc/hostname", "data:text/html,<p>x</p>", "about:blank"]) {
            await control.eval("controls", `location.href = ${JSON.stringify(url)}; return true;`);
        }
        await sleep(scaled(1500));
        assert.equal((await control.window("controls")).url, controlsPage);
        assert.equal(await control.eval("controls", "location.href"), controlsPage);
        // The attacker's page never loaded here, so it opened no workspace as the control window.
        assert.equal((await service.requests()).filter((r) => r.host !== new URL(serviceOrigin()).hostname).length, 0);
        assert.ok(!(await control.windows()).some((w) => w.label === "workspace-rtpwn"));
        assert.equal((await service.requests({ path: "/org/rtpwn/auth/login" })).length, 0);
        assert.equal((await launchesTo(attacker)).length, 3);

        // Scripted opens from a workspace page: a few launches, the rest dropped and logged, and
        // the control window answers meanwhile.
        assert.equal(await control.eval("controls", "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' });"), null);
        const login = `${serviceOrigin()}/org/acme/auth/login`;
        await control.waitForWindow("workspace-acme", (w) => w.url === login, { timeoutMs: 60000 });
        await control.waitForEval(
            "workspace-acme",
            `return location.href === ${JSON.stringify(login)} && document.readyState === "complete" ? true : null;`,
        );
        // Help pages of the service go to the browser and are stopped in the window before their
        // request leaves. Each open waits until the host has launched or dropped it: on a loaded
        // machine the page's timers run late and together, and a navigation that the next one
        // overtakes never reaches the host.
        const help = `${serviceOrigin()}/help/open-`;
        const dropMark = /browser launch from window workspace-acme dropped/g;
        const droppedSoFar = () => (hostOutput(host).match(dropMark) ?? []).length;
        const opens = 25; // more than two allowances' worth
        const issued = [];
        const burst = async () => {
            for (let i = 0; i < opens; i++) {
                const before = droppedSoFar();
                issued.push(Date.now());
                await control.eval("workspace-acme", `location.href = "${help}${i}"; return true;`);
                await waitFor(
                    async () =>
                        droppedSoFar() > before || (await launchesTo(`${help}${i}`)).some((l) => l.url === `${help}${i}`)
                            ? true
                            : null,
                    { timeoutMs: 15000, what: `open ${i} launched or dropped` },
                );
            }
        };
        const bursting = burst();
        const waits = [];
        for (let i = 0; i < 10; i++) {
            const started = Date.now();
            await control.eval("controls", "return await window.__NUVEK__.invoke('get_installation');");
            waits.push(Date.now() - started);
        }
        await bursting;
        const opened = await launchesTo(help);
        const dropped = droppedSoFar();
        assert.equal(opened.length + dropped, opens, `launches ${opened.length}, dropped and logged ${dropped}`);
        // The browser notes a launch when it starts, a while after the host admitted it (the launch
        // runs off the host's main thread, and the browser starts on a busy machine): two arrivals can
        // be closer than their admissions by up to that delay.
        const arrivalSpread = scaled(2000);
        for (const launch of opened) {
            const within = opened.filter((l) => l.time >= launch.time && l.time - launch.time < 10000 - arrivalSpread);
            assert.ok(within.length <= 10, `launches within 10 s of ${launch.url}: ${within.length}`);
        }
        // Eleven opens within 9 s are more than one allowance: at least one is dropped. (A machine
        // so loaded that each launch takes a second spreads them beyond one allowance.)
        if (issued[10] - issued[0] < 9000) {
            assert.ok(dropped >= 1, `dropped and logged: ${dropped}`);
        }
        console.log(`control-window calls during the burst: ${waits.join(", ")} ms`);
        // The launches themselves take the main loop a few milliseconds each; a loaded machine still
        // slows the first calls, while the browsers start, by up to a few seconds.
        assert.ok(Math.max(...waits) < scaled(5000), `control-window calls waited ${waits.join(", ")} ms`);
        assert.equal((await control.window("workspace-acme")).url, login);

        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }
});
