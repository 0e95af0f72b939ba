// The update-restart handshake of the control page in the real host: with no workspace the
// restart is allowed at once; a workspace page at its application page is asked and its answer
// decides; a refusal keeps the host running; the control page can cancel an open request.
import assert from "node:assert/strict";
import { test } from "node:test";
import { skipWithoutHost } from "../lib/host.mjs";
import {
    controlEvents,
    endHost,
    invokeIn,
    openWorkspaceAtApp,
    quitFromMenu,
    recordControlEvent,
    startControlledHost,
    waitForControlEvent,
} from "../lib/host-session.mjs";
import { ServiceControl } from "../lib/service.mjs";
import { scaled } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const READY = "nuvek:restart-ready";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const REQUEST_OPEN = "Finish the open save or close request first.";

// prepare_restart from the control page; returns the request id it answered.
async function prepareRestart(control) {
    const answer = await invokeIn(control, "controls", "prepare_restart");
    assert.equal(answer.ok, true, `prepare_restart: ${JSON.stringify(answer)}`);
    assert.match(answer.value, UUID_V4);
    return answer.value;
}

// The decision of request id as the control page received it, in its wire form.
async function readyFor(control, id) {
    const payload = await waitForControlEvent(control, READY, (p) => p.id === id, { timeoutMs: 30000 });
    return JSON.stringify(payload);
}

test("update restart: allowed, refused and cancelled", { timeout: scaled(200000) }, async () => {
    await service.reset();
    const run = await startControlledHost("nuvek-restart-handshake");
    const { host, control } = run;
    try {
        await recordControlEvent(control, READY);

        // No workspace window: nothing to ask, the restart is allowed at once.
        const alone = await prepareRestart(control);
        assert.equal(await readyFor(control, alone), `{"id":"${alone}","allowed":true}`);

        // One workspace at its application page whose page allows.
        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        const { label } = await openWorkspaceAtApp(control, service, "acme");
        const allowed = await prepareRestart(control);
        assert.notEqual(allowed, alone);
        const asked = await service.waitForReport(
            { kind: "prepare-quit", slug: "acme" },
            { pred: (r) => r.id === allowed },
        );
        assert.equal(asked.path, "/org/acme/app");
        assert.equal(await readyFor(control, allowed), `{"id":"${allowed}","allowed":true}`);
        await service.waitForReport(
            { kind: "prepare-quit-replied", slug: "acme" },
            { pred: (r) => r.id === allowed && r.allowed === true },
        );

        // The same page refuses: the control page hears it and the host keeps running.
        await service.setQuitPolicy({ slug: "acme", allowed: false, reply: true, delayMs: 0 });
        const refused = await prepareRestart(control);
        assert.equal(await readyFor(control, refused), `{"id":"${refused}","allowed":false}`);
        await service.waitForReport(
            { kind: "prepare-quit-replied", slug: "acme" },
            { pred: (r) => r.id === refused && r.allowed === false },
        );
        assert.equal(host.proc.exitCode, null, "the host is still running");
        const labels = (await control.windows()).map((w) => w.label).sort();
        assert.deepEqual(labels, ["controls", label]);

        // A page that does not answer keeps the request open until the control page cancels it.
        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: false, delayMs: 0 });
        const open = await prepareRestart(control);
        await service.waitForReport({ kind: "prepare-quit", slug: "acme" }, { pred: (r) => r.id === open });
        assert.deepEqual(await invokeIn(control, "controls", "prepare_restart"), {
            ok: false,
            error: REQUEST_OPEN,
        });
        // Only the control window may cancel, and only the open request's id cancels it.
        const fromPage = await invokeIn(control, label, "cancel_restart", { id: open });
        assert.equal(fromPage.ok, false);
        assert.match(fromPage.error, /not allowed/);
        assert.deepEqual(
            await invokeIn(control, "controls", "cancel_restart", { id: "not-the-open-request" }),
            { ok: true, value: null },
        );
        assert.deepEqual(await invokeIn(control, "controls", "prepare_restart"), {
            ok: false,
            error: REQUEST_OPEN,
        });
        assert.equal(
            (await controlEvents(control, READY)).some((p) => p.id === open),
            false,
            "still undecided",
        );

        assert.deepEqual(await invokeIn(control, "controls", "cancel_restart", { id: open }), {
            ok: true,
            value: null,
        });
        assert.equal(await readyFor(control, open), `{"id":"${open}","allowed":false}`);
        // Cancelled means closed: the next request opens and is decided by the page again.
        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        const after = await prepareRestart(control);
        assert.equal(await readyFor(control, after), `{"id":"${after}","allowed":true}`);

        const decided = (await controlEvents(control, READY)).map((p) => p.id);
        assert.deepEqual(decided, [alone, allowed, refused, open, after], "each request was decided once");

        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
