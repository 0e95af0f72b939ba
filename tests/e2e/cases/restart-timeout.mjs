// A workspace page that never answers: the update restart is refused when the request's waiter
// wakes, 45 seconds after the page was asked, and the waiter of an earlier, already decided
// request changes nothing about the request open when it wakes.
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
import { scaled, sleep } from "../lib/util.mjs";

skipWithoutHost();

const service = new ServiceControl();
const READY = "nuvek:restart-ready";
const WAIT_MS = 45000;
// Between the two requests, so that the first one's waiter wakes well before the second one's.
const GAP_MS = 20000;

async function prepareRestart(control) {
    const answer = await invokeIn(control, "controls", "prepare_restart");
    assert.equal(answer.ok, true, `prepare_restart: ${JSON.stringify(answer)}`);
    return answer.value;
}

test("an unanswered restart is refused by its waiter", { timeout: scaled(200000) }, async () => {
    await service.reset();
    await service.setQuitPolicy({ slug: "acme", allowed: true, reply: false, delayMs: 0 });
    const run = await startControlledHost("nuvek-restart-timeout");
    const { host, control } = run;
    try {
        await recordControlEvent(control, READY);
        await openWorkspaceAtApp(control, service, "acme");

        // The first request is decided at once by the control page; its waiter keeps sleeping.
        const firstAsked = Date.now();
        const first = await prepareRestart(control);
        await service.waitForReport({ kind: "prepare-quit", slug: "acme" }, { pred: (r) => r.id === first });
        assert.deepEqual(await invokeIn(control, "controls", "cancel_restart", { id: first }), {
            ok: true,
            value: null,
        });
        await waitForControlEvent(control, READY, (p) => p.id === first && p.allowed === false);

        await sleep(GAP_MS);
        const secondAsked = Date.now();
        const second = await prepareRestart(control);
        await service.waitForReport({ kind: "prepare-quit", slug: "acme" }, { pred: (r) => r.id === second });

        // Past the first waiter's wake-up: the second request is still open and undecided.
        await sleep(Math.max(0, firstAsked + WAIT_MS + 5000 - Date.now()));
        assert.ok(Date.now() < secondAsked + WAIT_MS, "the probe comes before the second waiter wakes");
        assert.deepEqual(await invokeIn(control, "controls", "prepare_restart"), {
            ok: false,
            error: "Finish the open save or close request first.",
        });
        assert.deepEqual(
            (await controlEvents(control, READY)).map((p) => p.id),
            [first],
        );

        // The second waiter refuses it, and not before its 45 seconds are up.
        const refused = await waitForControlEvent(control, READY, (p) => p.id === second, {
            timeoutMs: 60000,
        });
        assert.equal(JSON.stringify(refused), `{"id":"${second}","allowed":false}`);
        assert.ok(Date.now() - secondAsked >= WAIT_MS, `refused after ${Date.now() - secondAsked} ms`);
        assert.equal(host.proc.exitCode, null, "the host is still running");
        assert.deepEqual(
            (await controlEvents(control, READY)).map((p) => p.id),
            [first, second],
        );

        await service.setQuitPolicy({ slug: "acme", allowed: true, reply: true, delayMs: 0 });
        await quitFromMenu(run);
    } finally {
        await endHost(run);
    }
});
