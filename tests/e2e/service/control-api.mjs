// Control endpoint of the test service (plain HTTP on loopback). Tests script the service's
// answers and read what it saw; the test browser reports the URLs it was given.
//
//   GET  /health                       {ok:true}
//   POST /reset                        forget everything (rules, logs, sign-ins, tokens, policies)
//   POST /rules  {method?, host?, path | pathPrefix | pathRegex, query?, times?, response}
//                                      (host: another host name served here, the attacker's)
//                response: {status, headers, body | bodyBase64, delayMs, hang, close,
//                           passthrough (default answer after delayMs), stallBodyMs,
//                           contentLength (announced in place of the body's length)}   -> {id}
//   GET  /rules, DELETE /rules, DELETE /rules/{id}
//   GET  /requests?method=&path=&pathPrefix=&since=   request log (seq, time, method, path,
//                                      query, params, headers, body, connection (the number of
//                                      the TLS connection it came on), rule, status, outcome)
//   GET  /reports?kind=&slug=&since=   what the service's pages reported
//   POST /quit-policy {slug?, allowed, reply, delayMs}   how pages answer a prepare-quit
//   POST /signin-policy {approve, target, profile}        how the browser sign-in ends
//   POST /sign-ins/approve {request?}  the user finishes signing in in the browser: approves that
//                                      open sign-in (every open one without "request") -> {approved}
//   POST /tokens {slug, token?, target?, profile?}        a session token the service accepts
//   GET  /state                        sign-ins, tokens, policies, update
//   POST /update {version, notes?, pub_date?, signature?, url?, name?, packageBase64?}
//   DELETE /update
//   POST /browser {...}, GET /browser  URLs the test browser was launched with
import crypto from "node:crypto";

function send(res, status, value) {
    const body = value === undefined ? "" : JSON.stringify(value);
    res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(body) });
    res.end(body);
}

function filterBySeq(list, url, fields) {
    const since = Number(url.searchParams.get("since") ?? 0);
    return list.filter((item) => {
        if (item.seq <= since) return false;
        for (const field of fields) {
            const wanted = url.searchParams.get(field);
            if (wanted !== null && String(item[field]) !== wanted) return false;
        }
        const prefix = url.searchParams.get("pathPrefix");
        return prefix === null || (item.path ?? "").startsWith(prefix);
    });
}

export async function handleControl(state, req, res, readBody) {
    const url = new URL(req.url, "http://control");
    let input;
    try {
        const raw = (await readBody(req)).toString("utf8");
        input = raw === "" ? {} : JSON.parse(raw);
    } catch {
        return send(res, 400, { error: "body must be JSON" });
    }
    const route = `${req.method} ${url.pathname}`;
    try {
        switch (route) {
            case "GET /health":
                return send(res, 200, { ok: true });
            case "POST /reset":
                state.reset();
                return send(res, 200, { ok: true });
            case "POST /rules":
                return send(res, 200, { id: state.addRule(input).id });
            case "GET /rules":
                return send(res, 200, state.publicRules());
            case "DELETE /rules":
                state.rules = [];
                return send(res, 200, { ok: true });
            case "GET /requests":
                return send(res, 200, filterBySeq(state.requests, url, ["method", "path"]));
            case "GET /reports":
                return send(res, 200, filterBySeq(state.reports, url, ["kind", "slug"]));
            case "POST /quit-policy":
                state.setQuitPolicy(input);
                return send(res, 200, { ok: true });
            case "POST /signin-policy":
                state.setSigninPolicy(input);
                return send(res, 200, { ok: true });
            case "POST /sign-ins/approve":
                return send(res, 200, { approved: state.approveSignIns(input.request) });
            case "POST /tokens": {
                if (typeof input.slug !== "string") return send(res, 400, { error: '"slug" required' });
                const token = input.token ?? crypto.randomBytes(32).toString("hex");
                state.issueToken({ slug: input.slug, token, target: input.target, profile: input.profile });
                return send(res, 200, { token });
            }
            case "GET /state":
                return send(res, 200, state.snapshot());
            case "POST /update":
                if (typeof input.version !== "string") return send(res, 400, { error: '"version" required' });
                state.update = input;
                return send(res, 200, { ok: true });
            case "DELETE /update":
                state.update = null;
                return send(res, 200, { ok: true });
            case "POST /browser":
                state.browser.push({ seq: state.browser.length + 1, time: Date.now(), ...input });
                return send(res, 200, { ok: true });
            case "GET /browser":
                return send(res, 200, filterBySeq(state.browser, url, []));
        }
        const rule = /^\/rules\/(\d+)$/.exec(url.pathname);
        if (req.method === "DELETE" && rule) {
            return send(res, state.removeRule(Number(rule[1])) ? 200 : 404, { ok: true });
        }
        return send(res, 404, { error: `no control route ${route}` });
    } catch (error) {
        return send(res, 400, { error: String(error.message ?? error) });
    }
}
