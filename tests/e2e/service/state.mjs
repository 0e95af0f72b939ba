// Everything the test service remembers during one run: the request log, the scripted rules,
// the sign-ins and tokens, the reports of the service's own pages and of the test browser.
import fs from "node:fs";

const DEFAULT_QUIT_POLICY = { allowed: true, reply: true, delayMs: 0 };
const DEFAULT_SIGNIN_POLICY = { approve: true, target: null, profile: null };

export class ServiceState {
    constructor({ host, logFile }) {
        this.host = host;
        this.logFile = logFile;
        this.reset();
    }

    reset() {
        this.seq = 0;
        this.requests = [];
        this.rules = [];
        this.nextRuleId = 1;
        this.reports = [];
        this.browser = [];
        this.signIns = new Map(); // desktop_request -> { org, challenge, approved, exchanged }
        this.tokens = new Map(); // token -> { slug, target, profile, revoked }
        this.quitPolicies = new Map(); // slug ('*' for every workspace) -> policy
        this.signinPolicy = { ...DEFAULT_SIGNIN_POLICY };
        this.update = null;
    }

    logRequest(record) {
        record.seq = ++this.seq;
        this.requests.push(record);
        return record;
    }

    // The JSONL file is for people reading a failed run; tests ask the control endpoint.
    persist(record) {
        if (!this.logFile) return;
        try {
            fs.appendFileSync(this.logFile, JSON.stringify(record) + "\n");
        } catch {
            // A full disk must not take the service down mid-test.
        }
    }

    addRule(rule) {
        if (typeof rule !== "object" || rule === null || typeof rule.response !== "object") {
            throw new Error('a rule needs an object "response"');
        }
        if (rule.path === undefined && rule.pathPrefix === undefined && rule.pathRegex === undefined) {
            throw new Error('a rule needs "path", "pathPrefix" or "pathRegex"');
        }
        const stored = { ...rule, id: this.nextRuleId++, hits: 0 };
        if (stored.pathRegex !== undefined) stored.compiled = new RegExp(stored.pathRegex);
        this.rules.push(stored);
        return stored;
    }

    removeRule(id) {
        const before = this.rules.length;
        this.rules = this.rules.filter((r) => r.id !== id);
        return this.rules.length !== before;
    }

    // The newest matching rule wins; a rule with "times" retires after that many uses.
    takeRule(method, path, params, host = this.host) {
        for (let i = this.rules.length - 1; i >= 0; i--) {
            const rule = this.rules[i];
            if (!ruleMatches(rule, method, path, params, host, this.host)) continue;
            rule.hits++;
            if (rule.times !== undefined && rule.hits >= rule.times) this.rules.splice(i, 1);
            return rule;
        }
        return null;
    }

    quitPolicy(slug) {
        return {
            ...DEFAULT_QUIT_POLICY,
            ...(this.quitPolicies.get("*") ?? {}),
            ...(this.quitPolicies.get(slug) ?? {}),
        };
    }

    setQuitPolicy({ slug = "*", ...policy }) {
        this.quitPolicies.set(slug, policy);
    }

    setSigninPolicy(policy) {
        this.signinPolicy = { ...DEFAULT_SIGNIN_POLICY, ...policy };
    }

    // Sign-ins left waiting (signin-policy approve false) that the user now completes.
    approveSignIns(request) {
        let approved = 0;
        for (const [id, signIn] of this.signIns) {
            if (signIn.approved || (request !== undefined && id !== request)) continue;
            signIn.approved = true;
            approved++;
        }
        return approved;
    }

    issueToken({ slug, token, target, profile }) {
        this.tokens.set(token, { slug, target, profile, revoked: false });
        return token;
    }

    publicRules() {
        return this.rules.map(({ compiled, ...rule }) => rule);
    }

    snapshot() {
        return {
            signIns: Object.fromEntries(this.signIns),
            tokens: Object.fromEntries(this.tokens),
            quitPolicies: Object.fromEntries(this.quitPolicies),
            signinPolicy: this.signinPolicy,
            update: this.update && { ...this.update, packageBase64: undefined },
        };
    }
}

// A rule answers for the service host unless it names another host ("host").
function ruleMatches(rule, method, path, params, host, serviceHost) {
    if ((rule.host ?? serviceHost) !== host) return false;
    if (rule.method !== undefined && rule.method.toUpperCase() !== method) return false;
    if (rule.path !== undefined && rule.path !== path) return false;
    if (rule.pathPrefix !== undefined && !path.startsWith(rule.pathPrefix)) return false;
    if (rule.compiled !== undefined && !rule.compiled.test(path)) return false;
    if (rule.query !== undefined) {
        for (const [name, value] of Object.entries(rule.query)) {
            const found = params.find(([n]) => n === name);
            if (value === null ? found !== undefined : !found || found[1] !== value) return false;
        }
    }
    return true;
}
