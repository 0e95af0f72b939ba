// The command bridge in the real host: the control page gets its answers, a call without the
// right key is refused, and a workspace page at the service origin gets only its own commands.
import assert from "node:assert/strict";
import { test } from "node:test";
import { HostControl } from "../lib/control.mjs";
import { hostOutput, killHost, skipWithoutHost, startHost, waitForExit } from "../lib/host.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();

test("bridge answers, refusals and the workspace window", { timeout: scaled(240000) }, async () => {
    await service.reset();
    const host = startHost({ name: "nuvek-bridge" });
    let control;
    try {
        control = await HostControl.connect(undefined, { timeoutMs: 30000 });
        await control.waitForEval("controls", "return typeof window.__NUVEK__ === 'object' ? true : null;", {
            what: "the bridge glue",
        });

        const installation = await control.eval(
            "controls",
            "return JSON.stringify(await window.__NUVEK__.invoke('get_installation'));",
        );
        assert.equal(installation, '{"platform":"linux","automaticUpdates":true}');

        // (The host answers through the reply's error text, which the bridge world reads as its answer.)
        // The page's world has no way to the host but the glue; the bridge's own world refuses a
        // message with the wrong key, and one that is not a call.
        assert.equal(await control.eval("controls", "typeof window.webkit"), "undefined");
        const wrongKey = await control.evalInBridgeWorld(
            "controls",
            `return await window.webkit.messageHandlers.nuvek.postMessage(
                 "00000000000000000000000000000000\\n" + location.href + '\\n{"cmd":"get_installation","args":{}}')
                 .then(() => "resolved", (e) => e.message);`,
        );
        assert.deepEqual(JSON.parse(wrongKey), { ok: false, error: "bridge call refused" });
        const notJson = await control.evalInBridgeWorld(
            "controls",
            "return await window.webkit.messageHandlers.nuvek.postMessage('not json').then(() => 'resolved', (e) => e.message);",
        );
        assert.equal(JSON.parse(notJson).ok, false);
        const refused = await control.eval(
            "controls",
            "return await window.__NUVEK__.invoke('acknowledge_restart', { id: 'x', allowed: true }).then(() => 'resolved', (e) => String(e));",
        );
        assert.match(refused, /not allowed/);

        // Opening a workspace from the control page builds its window on the sign-in page.
        const opened = await control.eval(
            "controls",
            "return await window.__NUVEK__.invoke('open_workspace', { slug: 'acme' }).then((v) => v, (e) => 'error: ' + e);",
        );
        assert.equal(opened, null);
        const ws = await control.waitForWindow(
            "workspace-acme",
            (w) => w.url.endsWith("/org/acme/auth/login"),
            { timeoutMs: 60000 },
        );
        assert.ok(ws.url.startsWith("https://"));
        await control.waitForEval("workspace-acme", "return location.pathname === '/org/acme/auth/login' && document.readyState === 'complete' ? true : null;", {
            what: "the workspace sign-in page",
        });
        // The service page may call its own commands but none of the control window's.
        const fromWorkspace = await control.eval(
            "workspace-acme",
            `const refused = await window.__NUVEK__.invoke('get_installation').then(() => 'resolved', (e) => String(e));
             const own = await window.__NUVEK__.invoke('get_rendering_preferences').then(() => 'resolved', (e) => String(e));
             return { refused, own, api: typeof window.__NUVEK_DESKTOP__ };`,
        );
        assert.match(fromWorkspace.refused, /not allowed/);
        // Reached the host (the page is not on its application page, so the host's own rule answers).
        assert.equal(fromWorkspace.own, "Open Settings in an NUVEK workspace.");
        assert.equal(fromWorkspace.api, "object");

        await control.menu("quit-nuvek");
        const exit = await waitForExit(host, 60000);
        assert.deepEqual(exit, { code: 0, signal: null }, `host: ${hostOutput(host)}`);
    } finally {
        control?.close();
        await killHost(host);
    }
});
