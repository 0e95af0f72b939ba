// Client of the test service's control endpoint (service/control-api.mjs).
import fs from "node:fs";
import https from "node:https";
import { scaled, waitFor } from "./util.mjs";

export class ServiceControl {
    constructor(base = process.env.E2E_CONTROL_URL ?? "http://127.0.0.1:8444") {
        this.base = base;
    }

    async call(method, path, body) {
        const res = await fetch(this.base + path, {
            method,
            headers: body === undefined ? {} : { "content-type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const text = await res.text();
        const value = text === "" ? null : JSON.parse(text);
        if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
        return value;
    }

    reset() {
        return this.call("POST", "/reset");
    }

    // rule: {method?, path | pathPrefix | pathRegex, query?, times?, response: {...}}
    async addRule(rule) {
        return (await this.call("POST", "/rules", rule)).id;
    }

    removeRule(id) {
        return this.call("DELETE", `/rules/${id}`);
    }

    clearRules() {
        return this.call("DELETE", "/rules");
    }

    requests(filter = {}) {
        return this.call("GET", "/requests?" + new URLSearchParams(filter));
    }

    reports(filter = {}) {
        return this.call("GET", "/reports?" + new URLSearchParams(filter));
    }

    browserLaunches(filter = {}) {
        return this.call("GET", "/browser?" + new URLSearchParams(filter));
    }

    setQuitPolicy(policy) {
        return this.call("POST", "/quit-policy", policy);
    }

    setSigninPolicy(policy) {
        return this.call("POST", "/signin-policy", policy);
    }

    // Completes open browser sign-ins left waiting by the sign-in policy; resolves with their count.
    async approveSignIns(request) {
        const body = request === undefined ? {} : { request };
        return (await this.call("POST", "/sign-ins/approve", body)).approved;
    }

    async issueToken(entry) {
        return (await this.call("POST", "/tokens", entry)).token;
    }

    state() {
        return this.call("GET", "/state");
    }

    publishUpdate(update) {
        return this.call("POST", "/update", update);
    }

    withdrawUpdate() {
        return this.call("DELETE", "/update");
    }

    // Waits until the log holds a request matching filter (and pred); returns the first one.
    async waitForRequest(filter, { pred = () => true, timeoutMs = 15000 } = {}) {
        return waitFor(async () => (await this.requests(filter)).find(pred), {
            timeoutMs,
            what: `a service request ${JSON.stringify(filter)}`,
        });
    }

    async waitForReport(filter, { pred = () => true, timeoutMs = 15000 } = {}) {
        return waitFor(async () => (await this.reports(filter)).find(pred), {
            timeoutMs,
            what: `a page report ${JSON.stringify(filter)}`,
        });
    }

    async waitForBrowser({ pred = () => true, timeoutMs = 15000 } = {}) {
        return waitFor(async () => (await this.browserLaunches()).find(pred), {
            timeoutMs,
            what: "a test browser launch",
        });
    }
}

// One HTTPS request to the service as a plain client would make it, trusting the system bundle
// (which inside the test namespace holds the test CA). Resolves { status, headers, body };
// rejects on transport failures (error.code: ECONNRESET, ETIMEDOUT, ...).
export function serviceRequest(method, path, { headers = {}, body, timeoutMs = 15000 } = {}) {
    const host = process.env.NUVEK_SERVICE_HOST ?? "nuvek.zem.space";
    return new Promise((resolve, reject) => {
        const req = https.request(
            {
                host,
                port: 443,
                method,
                path,
                headers,
                ca: fs.readFileSync("/etc/ssl/certs/ca-certificates.crt"),
            },
            (res) => {
                const chunks = [];
                res.on("data", (c) => chunks.push(c));
                res.on("end", () =>
                    resolve({
                        status: res.statusCode,
                        headers: res.headers,
                        body: Buffer.concat(chunks).toString("utf8"),
                    }),
                );
                res.on("error", reject);
            },
        );
        req.setTimeout(scaled(timeoutMs), () =>
            req.destroy(Object.assign(new Error("timed out"), { code: "ETIMEDOUT" })),
        );
        req.on("error", reject);
        req.end(body);
    });
}
