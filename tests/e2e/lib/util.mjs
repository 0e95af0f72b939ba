// Small helpers shared by the end-to-end cases.
import path from "node:path";

export const SKIP_CODE = 77;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends the case as skipped (CTest SKIP_RETURN_CODE) with the reason on stdout.
export function skip(reason) {
    console.log(`SKIP: ${reason}`);
    process.exit(SKIP_CODE);
}

// Polls fn until it returns a truthy value (which is returned) or the time is up.
export async function waitFor(fn, { timeoutMs = 15000, intervalMs = 100, what = "condition" } = {}) {
    const deadline = Date.now() + timeoutMs;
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
            throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${detail})`);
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

// Rejects when promise has not settled within ms.
export async function within(promise, ms, what = "operation") {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} did not happen within ${ms} ms`)), ms);
    });
    try {
        return await Promise.race([promise, timeout]);
    } finally {
        clearTimeout(timer);
    }
}
