// The hosted service for end-to-end tests: HTTPS for the service host on 127.0.0.1:443, and a
// plain-HTTP control endpoint on 127.0.0.1:8444 through which a test scripts answers and reads
// the request log (control-api.mjs). Node's own https, no framework.
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import { parseArgs } from "node:util";
import { handleControl } from "./control-api.mjs";
import { defaultAnswer } from "./routes.mjs";
import { ServiceState } from "./state.mjs";

const { values: opts } = parseArgs({
    options: {
        host: { type: "string", default: "nuvek.zem.space" },
        cert: { type: "string" },
        key: { type: "string" },
        bind: { type: "string", default: "127.0.0.1" },
        port: { type: "string", default: "443" },
        "control-port": { type: "string", default: "8444" },
        log: { type: "string" },
    },
});

const state = new ServiceState({ host: opts.host, logFile: opts.log });
const sockets = new Set();

function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        req.on("data", (c) => chunks.push(c));
        req.on("end", () => resolve(Buffer.concat(chunks)));
        req.on("error", reject);
    });
}

function splitQuery(query) {
    return query
        .split("&")
        .filter((piece) => piece !== "")
        .map((piece) => {
            const eq = piece.indexOf("=");
            const [name, value] = eq < 0 ? [piece, ""] : [piece.slice(0, eq), piece.slice(eq + 1)];
            const decode = (s) => {
                try {
                    return decodeURIComponent(s.replace(/\+/g, " "));
                } catch {
                    return s;
                }
            };
            return [decode(name), decode(value)];
        });
}

// The host's control page lives at the custom-scheme origin and fetches the release status
// cross-origin: the desktop endpoints answer CORS for whatever origin asks.
function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !req.path.startsWith("/api/desktop/")) return {};
    return {
        "access-control-allow-origin": origin,
        "access-control-allow-methods": "GET, OPTIONS",
        "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "",
        vary: "Origin",
    };
}

function ruleAnswer(rule) {
    const r = rule.response;
    const headers = { ...(r.headers ?? {}) };
    let body = "";
    if (r.bodyBase64 !== undefined) body = Buffer.from(r.bodyBase64, "base64");
    else if (typeof r.body === "string") body = r.body;
    else if (r.body !== undefined) {
        body = JSON.stringify(r.body);
        if (!Object.keys(headers).some((h) => h.toLowerCase() === "content-type")) {
            headers["content-type"] = "application/json";
        }
    }
    return { status: r.status ?? 200, headers, body };
}

// The host name a request was made for (its Host header, without the port).
function requestHost(req) {
    const header = String(req.headers.host ?? opts.host);
    return header.replace(/:\d+$/, "").toLowerCase();
}

async function handleService(req, res) {
    const url = new URL(req.url, `https://${opts.host}`);
    const body = await readBody(req);
    const host = requestHost(req);
    const record = {
        time: Date.now(),
        host,
        method: req.method,
        path: url.pathname,
        query: url.search.startsWith("?") ? url.search.slice(1) : "",
        params: splitQuery(url.search.slice(1)),
        headers: req.headers,
        body: body.toString("utf8"),
        connection: req.socket.connectionId,
    };
    const view = {
        method: req.method,
        path: url.pathname,
        params: record.params,
        headers: req.headers,
        body: record.body,
    };
    const rule = state.takeRule(req.method, url.pathname, record.params, host);
    if (rule) record.rule = rule.id;
    state.logRequest(record);

    const r = rule ? rule.response : {};
    if (r.delayMs) await new Promise((resolve) => setTimeout(resolve, r.delayMs));
    if (r.hang) {
        record.outcome = "hang";
        state.persist(record);
        return; // never answered; the socket stays open until the client or the run ends
    }
    if (r.close) {
        record.outcome = "closed";
        state.persist(record);
        req.socket.destroy();
        return;
    }
    let answer;
    if (rule && !r.passthrough) answer = ruleAnswer(rule);
    // Other sites at this address (the attacker's) have only the pages that rules make.
    else if (host !== opts.host) {
        answer = { status: 404, headers: { "content-type": "text/plain" }, body: "not found" };
    } else if (req.method === "OPTIONS" && url.pathname.startsWith("/api/desktop/")) {
        answer = { status: 204, headers: {}, body: "" };
    } else answer = defaultAnswer(state, view);
    record.status = answer.status;
    record.outcome = "answered";
    state.persist(record);
    const headers = { ...corsHeaders(view), ...answer.headers };
    const payload = typeof answer.body === "string" ? Buffer.from(answer.body) : answer.body;
    // A Content-Length that differs from the body sent (all of it is written either way).
    const announced = Number.isInteger(r.contentLength) ? r.contentLength : payload.length;
    if (r.stallBodyMs) {
        // Headers and half the body now, the rest later: a slow body after a prompt status.
        res.writeHead(answer.status, { ...headers, "content-length": announced });
        res.write(payload.subarray(0, payload.length >> 1));
        setTimeout(() => res.end(payload.subarray(payload.length >> 1)), r.stallBodyMs);
        return;
    }
    res.writeHead(answer.status, { ...headers, "content-length": announced });
    res.end(payload);
    // Bytes past the announced length make the connection unusable for another request.
    if (announced < payload.length) res.on("finish", () => req.socket.end());
}

function track(server) {
    server.on("connection", (socket) => {
        sockets.add(socket);
        socket.on("close", () => sockets.delete(socket));
    });
    return server;
}

const service = track(
    https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) }, (req, res) => {
        handleService(req, res).catch((error) => {
            console.error("service error:", error);
            if (!res.headersSent) res.writeHead(500).end();
        });
    }),
);
// The TLS connection event fires for the raw socket; keep secure sockets too for shutdown. Each
// one is numbered (never reset, across resets of the state too) for the request log, which tells
// what came on a connection of its own and what shared one.
let connections = 0;
service.on("secureConnection", (socket) => {
    socket.connectionId = ++connections;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
});
const control = track(http.createServer((req, res) => handleControl(state, req, res, readBody)));

service.listen(Number(opts.port), opts.bind, () =>
    console.log(`service https://${opts.host}:${opts.port} on ${opts.bind}`),
);
control.listen(Number(opts["control-port"]), opts.bind, () =>
    console.log(`control http://${opts.bind}:${opts["control-port"]}`),
);

function shutdown() {
    service.close();
    control.close();
    for (const socket of sockets) socket.destroy();
    setTimeout(() => process.exit(0), 200).unref();
}
process.on("SIGTERM", shutdown);
process.on("SIGINT", shutdown);
