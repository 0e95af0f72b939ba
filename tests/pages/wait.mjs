// One factor for every wait of the page tests, as for the end-to-end cases: E2E_WAIT_FACTOR when the
// caller gives it, otherwise derived once from the machine's load (tests/machine-load). A wait is an
// upper bound for something that is to happen eventually; on a busy machine everything happens later.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

// The same cap as the end-to-end runner's: a hung page must not hold a run for long.
const MAX = Number(process.env.E2E_WAIT_FACTOR_MAX) || 5;

function wait_factor() {
    let factor = Number(process.env.E2E_WAIT_FACTOR);
    if (!(Number.isFinite(factor) && factor >= 1)) {
        factor = Number(execFileSync(path.join(here, "..", "machine-load"), ["wait-factor"], { encoding: "utf8" }));
    }
    return Number.isFinite(factor) && factor > 1 ? Math.min(factor, MAX) : 1;
}

export const WAIT_FACTOR = wait_factor();

// A wait of ms on a quiet machine, for this run.
export const scaled = (ms) => Math.round(ms * WAIT_FACTOR);
