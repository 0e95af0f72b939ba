// Default answers of the hosted service, used whenever no scripted rule takes a request.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { appPage, appPathFor, isValidSlug, loginPage, plainPage, workspacePage } from "./pages.mjs";

const STATIC_DIR = path.join(path.dirname(new URL(import.meta.url).pathname), "static");
const PROFILE = { id: "user-e2e-1", name: "E2E Test User", email: "e2e.user@example.test" };

// Each handler returns { status, headers, body } (body: string, Buffer or JSON value).
export function defaultAnswer(state, req) {
    const { method, path: p } = req;
    const page = method === "GET" ? workspacePage(p) : null;
    if (page) {
        const html = page.page === "app" ? appPage(page.slug, p) : loginPage(page.slug, p);
        return htmlAnswer(200, html);
    }
    if (method === "GET" && p === "/static/workspace.js") {
        return {
            status: 200,
            headers: { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" },
            body: fs.readFileSync(path.join(STATIC_DIR, "workspace.js")),
        };
    }
    const route = ROUTES[`${method} ${p}`];
    if (route) return route(state, req);
    if (method === "GET" && p.startsWith("/api/desktop/updates/")) return updateFeed(state, req);
    if (method === "GET" && p.startsWith("/_downloads/")) return updatePackage(state, req);
    if (method === "GET" && (p.startsWith("/help/") || p.startsWith("/docs/"))) {
        return htmlAnswer(200, plainPage("NUVEK Help", p));
    }
    return jsonAnswer(404, { error: "not found" });
}

const ROUTES = {
    "GET /download": () => htmlAnswer(200, plainPage("NUVEK Downloads", "Desktop downloads.")),
    "GET /downloads": () => htmlAnswer(200, plainPage("NUVEK Downloads", "Desktop downloads.")),
    "GET /_test/probe": () => htmlAnswer(200, plainPage("Probe", "The test service answers.")),
    "GET /_test/quit-policy": (state, req) =>
        jsonAnswer(200, state.quitPolicy(firstParam(req, "slug") ?? "")),
    "POST /_test/report": (state, req) => {
        const report = parseJson(req.body);
        if (report === undefined) return jsonAnswer(400, { error: "report must be JSON" });
        state.reports.push({ seq: state.reports.length + 1, time: Date.now(), ...report });
        return { status: 204, headers: {}, body: "" };
    },
    "GET /api/desktop/status": () => jsonAnswer(200, { published: true, message: "" }),
    "GET /api/auth/desktop/ready": (state, req) => {
        const org = firstParam(req, "org") ?? "";
        return isValidSlug(org)
            ? jsonAnswer(200, { ready: true })
            : jsonAnswer(400, { error: "unknown organization" });
    },
    "GET /api/auth/qav/authorize": authorize,
    "POST /api/auth/qav/exchange": exchange,
    "POST /api/auth/desktop/session": session,
    "DELETE /api/auth/desktop/session": revokeSession,
};

// The user's browser arrives here with the host's request id and challenge; signing in as the
// user marks that request approved, so the next exchange with the matching proof succeeds.
function authorize(state, req) {
    const org = firstParam(req, "org") ?? "zem";
    const request = firstParam(req, "desktop_request");
    const challenge = firstParam(req, "desktop_challenge");
    if (!request || !challenge)
        return htmlAnswer(400, plainPage("Sign-in failed", "Start sign-in from NUVEK."));
    const approved = state.signinPolicy.approve !== false;
    state.signIns.set(request, { org, challenge, approved, exchanged: false });
    const text = approved ? "You are signed in. Return to NUVEK." : "Waiting for you to sign in.";
    return htmlAnswer(200, plainPage("QAV sign-in", text));
}

function exchange(state, req) {
    const body = parseJson(req.body);
    if (typeof body !== "object" || body === null) return jsonAnswer(400, { error: "invalid request" });
    const signIn = state.signIns.get(body.id);
    if (!signIn || !signIn.approved) return jsonAnswer(404, { error: "pending" });
    if (signIn.exchanged) return jsonAnswer(410, { error: "already exchanged" });
    const expected = crypto
        .createHash("sha256")
        .update(String(body.proof ?? ""))
        .digest("base64url");
    if (body.kind !== "desktop" || body.tenant !== signIn.org || expected !== signIn.challenge) {
        return jsonAnswer(400, { error: "proof, kind or tenant does not match the request" });
    }
    signIn.exchanged = true;
    const token = crypto.randomBytes(32).toString("hex");
    const target = state.signinPolicy.target ?? appPathFor(signIn.org);
    state.issueToken({ slug: signIn.org, token, target, profile: state.signinPolicy.profile ?? PROFILE });
    return jsonAnswer(200, { tenant: signIn.org, token, target });
}

function bearer(req) {
    const m = /^Bearer ([^ ]+)$/.exec(req.headers.authorization ?? "");
    return m ? m[1] : null;
}

function session(state, req) {
    const slug = req.headers["x-org-slug"];
    const entry = state.tokens.get(bearer(req));
    if (!entry || entry.revoked || entry.slug !== slug) return jsonAnswer(401, { error: "unauthorized" });
    return jsonAnswer(200, {
        tenant: entry.slug,
        token: bearer(req),
        target: entry.target ?? appPathFor(entry.slug),
        expiresAt: new Date(Date.now() + 3600_000).toISOString(),
        profile: entry.profile ?? PROFILE,
    });
}

function revokeSession(state, req) {
    const entry = state.tokens.get(bearer(req));
    if (entry && entry.slug === req.headers["x-org-slug"]) entry.revoked = true;
    return { status: 204, headers: {}, body: "" };
}

// "/api/desktop/updates/{target}/{arch}/{version}": 204 unless a test published an update.
function updateFeed(state, req) {
    const parts = req.path.split("/").slice(4);
    if (parts.length !== 3 || parts.some((s) => s === "")) return jsonAnswer(404, { error: "not found" });
    const update = state.update;
    if (!update || update.version === parts[2]) return { status: 204, headers: {}, body: "" };
    const [target, arch] = parts;
    const name = update.name ?? `nuvek-${update.version}-${target}-${arch}`;
    return jsonAnswer(200, {
        version: update.version,
        notes: update.notes ?? "",
        pub_date: update.pub_date ?? new Date().toISOString(),
        url: update.url ?? `https://${state.host}/_downloads/${name}`,
        signature: update.signature ?? "",
    });
}

function updatePackage(state, req) {
    const update = state.update;
    if (!update || update.packageBase64 === undefined) return jsonAnswer(404, { error: "not found" });
    return {
        status: 200,
        headers: { "content-type": "application/octet-stream" },
        body: Buffer.from(update.packageBase64, "base64"),
    };
}

export function firstParam(req, name) {
    const pair = req.params.find(([n]) => n === name);
    return pair ? pair[1] : undefined;
}

export function parseJson(text) {
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

export function htmlAnswer(status, html) {
    return {
        status,
        headers: { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" },
        body: html,
    };
}

export function jsonAnswer(status, value) {
    return { status, headers: { "content-type": "application/json" }, body: JSON.stringify(value) };
}
