// Small helpers shared by the end-to-end cases.
import path from "node:path";

export const SKIP_CODE = 77;

// One factor for every wait of a run: tests/e2e/run sets E2E_WAIT_FACTOR (the caller's, or one
// derived from the machine's load by tests/machine-load). A wait is an upper bound for something
// that is to happen eventually, and on a busy machine everything happens later; bounds on the
// host's own timing (a waiter that must not fire before its time) are not waits and stay as they are.
export const WAIT_FACTOR = (() => {
    const factor = Number(process.env.E2E_WAIT_FACTOR);
    return Number.isFinite(factor) && factor > 1 ? factor : 1;
})();

// A wait of ms on a quiet machine, for this run.
export const scaled = (ms) => Math.round(ms * WAIT_FACTOR);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends the case as skipped (CTest SKIP_RETURN_CODE) with the reason on stdout.
export function skip(reason) {
    console.log(`SKIP: ${reason}`);
    process.exit(SKIP_CODE);
}

// Polls fn until it returns a truthy value (which is returned) or the time is up (timeoutMs, scaled).
export async function waitFor(fn, { timeoutMs = 15000, intervalMs = 100, what = "condition" } = {}) {
    const limit = scaled(timeoutMs);
    const deadline = Date.now() + limit;
    let last;
    for (;;) {
        try {
            const value = await fn();
            if (value) return value;
            last = value;
        } catch (error) {
            last = error;
        }
        if (Date.now() >= deadline) {
            const detail = last instanceof Error ? last.message : JSON.stringify(last);
            throw new Error(`timed out after ${limit} ms waiting for ${what} (last: ${detail})`);
        }
        await sleep(intervalMs);
    }
}

export function artifact(name) {
    const dir = process.env.E2E_ARTIFACTS;
    if (!dir) throw new Error("E2E_ARTIFACTS is not set: run cases through tests/e2e/run");
    return path.join(dir, name);
}

export const serviceHost = () => process.env.NUVEK_SERVICE_HOST ?? "nuvek.zem.space";
export const serviceOrigin = () => `https://${serviceHost()}`;
// Another website, served by the same test service.
export const otherSiteOrigin = () => `https://${process.env.E2E_OTHER_SITE_HOST ?? "other-site.example.net"}`;

// Rejects when promise has not settled within ms (scaled).
export async function within(promise, ms, what = "operation") {
    let timer;
    const limit = scaled(ms);
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} did not happen within ${limit} ms`)), limit);
    });
    try {
        return await Promise.race([promise, timeout]);
    } finally {
        clearTimeout(timer);
    }
}
