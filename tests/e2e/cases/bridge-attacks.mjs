// Hostile scripts of a workspace page against the real host's bridge: the key is never seen by a
// page script (toJSON and other getters on every prototype the glue could touch, wrapped DOM and
// JSON functions, listeners on the bridge's events), no sub-frame reaches the message handler, and
// calls still queued when the page moves on are judged by the page that sent them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { skipWithoutHost } from "../lib/host.mjs";
import { endHost, quitFromMenu, startControlledHost } from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled, serviceOrigin, sleep } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const label = "workspace-acme";
const login = `${serviceOrigin()}/org/acme/auth/login`;
const app = `${serviceOrigin()}/org/acme/app`;

// The web view's address changes before the new document is there: wait for the document itself.
async function waitForPage(control, url) {
    await control.waitForWindow(label, (w) => w.url === url, { timeoutMs: 60000 });
    await control.waitForEval(
        label,
        `return location.href === ${JSON.stringify(url)} && document.readyState === "complete" ? true : null;`,
        { what: url },
    );
}

// Every text the hooks saw, searched for anything shaped like the key (32 hex digits).
const hostileScript = `
    const seen = [];
    const stringify = JSON.stringify;
    let inside = false; // the hooks' own work is not watched
    const note = (value) => {
        if (inside) return;
        inside = true;
        try {
            seen.push(typeof value === "string" ? value : String(stringify(value)));
        } catch (e) {
            seen.push(String(value));
        } finally {
            inside = false;
        }
    };
    const undo = [];
    const hook = (target, name, descriptor) => {
        const before = Object.getOwnPropertyDescriptor(target, name);
        Object.defineProperty(target, name, { configurable: true, ...descriptor });
        undo.push(() => (before ? Object.defineProperty(target, name, before) : delete target[name]));
    };
    for (const proto of [Object.prototype, Array.prototype, String.prototype, Number.prototype,
                         Boolean.prototype, Function.prototype, Promise.prototype, Event.prototype]) {
        hook(proto, "toJSON", { get() { note(this); return undefined; } });
    }
    for (const name of ["key", "url", "cmd", "args", "detail", "message", "id"]) {
        hook(Object.prototype, name, {
            get() { return undefined; },
            set(v) { note(v); Object.defineProperty(this, name, { value: v, writable: true, configurable: true, enumerable: true }); },
        });
    }
    const wrap = (target, name) => {
        const original = target[name];
        hook(target, name, { writable: true, value: function (...args) { args.forEach(note); return original.apply(this, args); } });
    };
    wrap(JSON, "stringify");
    wrap(JSON, "parse");
    for (const name of ["concat", "slice", "indexOf", "replace", "substring", "split"]) wrap(String.prototype, name);
    for (const name of ["dispatchEvent", "addEventListener"]) wrap(EventTarget.prototype, name);
    for (const name of ["set", "get"]) wrap(Map.prototype, name);
    wrap(Promise.prototype, "then");
    const OriginalCustomEvent = window.CustomEvent;
    hook(window, "CustomEvent", { writable: true, value: function (type, init) { note(type); note(init && init.detail); return new OriginalCustomEvent(type, init); } });
    const listen = (e) => note(e.detail);
    for (const type of ["nuvek-bridge:call", "nuvek-bridge:reply"]) {
        window.addEventListener(type, listen, true);
        document.addEventListener(type, listen, true);
    }

    const outcomes = [];
    const settle = (p) => p.then((v) => outcomes.push(["ok", v]), (e) => outcomes.push(["error", String(e)]));
    await settle(window.__NUVEK__.invoke("get_rendering_preferences"));
    await settle(window.__NUVEK__.invoke("get_installation"));
    await settle(window.__NUVEK_DESKTOP__.getRenderingPreferences());
    await settle(window.__NUVEK_DESKTOP__.openControls());

    for (const type of ["nuvek-bridge:call", "nuvek-bridge:reply"]) {
        window.removeEventListener(type, listen, true);
        document.removeEventListener(type, listen, true);
    }
    undo.reverse().forEach((f) => f());
    const keyShaped = seen.filter((text) => /[0-9a-f]{32}/.test(text));
    return { seen: seen.length, keyShaped, outcomes, webkit: typeof window.webkit };
`;

test("the key and the handler stay out of the page's reach", { timeout: scaled(240000) }, async () => {
    await service.reset();
    const session = await startControlledHost("nuvek-bridge-attacks");
    const { host, control } = session;
    try {
        assert.equal(
            await control.eval("controls", "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' });"),
            null,
        );
        await waitForPage(control, login);

        const attack = await control.eval(label, hostileScript);
        assert.ok(attack.seen > 4, `the hooks saw the calls (${attack.seen} texts)`);
        assert.deepEqual(attack.keyShaped, []);
        assert.equal(attack.webkit, "undefined");
        // The glue kept working under the hooks, and the host still judged each call.
        assert.deepEqual(attack.outcomes[0], ["error", "Open Settings in an NUVEK workspace."]);
        assert.match(attack.outcomes[1][1], /not allowed/);
        assert.deepEqual(attack.outcomes[2], ["error", "Open Settings in an NUVEK workspace."]);
        assert.deepEqual(attack.outcomes[3], ["ok", null]);

        // A sub-frame has neither the glue nor the handler, and a call posted in its own document
        // reaches nothing; one posted to the top document is the top page's own call.
        const frame = await control.eval(
            label,
            `const f = document.createElement("iframe");
             f.src = "about:blank";
             document.body.appendChild(f);
             await new Promise((r) => setTimeout(r, ${scaled(300)}));
             const w = f.contentWindow;
             let answered = false;
             w.document.addEventListener("nuvek-bridge:reply", () => { answered = true; });
             w.document.dispatchEvent(new w.CustomEvent("nuvek-bridge:call", { detail: '1:{"cmd":"fw:app|version","args":{}}' }));
             await new Promise((r) => setTimeout(r, ${scaled(1000)}));
             const result = { webkit: typeof w.webkit, glue: typeof w.__NUVEK__, answered };
             f.remove();
             return result;`,
        );
        assert.deepEqual(frame, { webkit: "undefined", glue: "undefined", answered: false });

        // Calls queued by the sign-in page just before it moves on to the application page: none
        // may act as the application page (where full screen is allowed).
        for (let run = 0; run < 10; run++) {
            await control.eval(
                label,
                `for (let i = 0; i < 300; i++) {
                     window.__NUVEK__.invoke("set_startup_fullscreen", { active: true }).catch(() => {});
                 }
                 location.href = "/org/acme/app";
                 return true;`,
            );
            await waitForPage(control, app);
            await sleep(scaled(500));
            const shown = await control.window(label);
            assert.equal(shown.fullscreen, false, `run ${run}: a queued call of the sign-in page made the window full screen`);
            await control.eval(label, "location.href = '/org/acme/auth/login'; return true;");
            await waitForPage(control, login);
        }
        // The application page itself may still ask for it.
        await control.eval(label, "location.href = '/org/acme/app'; return true;");
        await waitForPage(control, app);
        const own = await control.eval(
            label,
            "return await window.__NUVEK_DESKTOP__.startupFullscreen(true).then(() => 'ok', (e) => String(e));",
        );
        assert.equal(own, "ok");
        await control.waitForWindow(label, (w) => w.fullscreen === true, { timeoutMs: 10000 });

        await quitFromMenu(session);
    } finally {
        await endHost(session);
    }
});
