// Client of the test build's control channel: a Unix socket (path in NUVEK_TEST_CONTROL) that
// takes one JSON request per line and answers each with one JSON line, in order.
//
//   {"op":"eval","label":L,"script":S}  -> {"ok":true,"value":V} | {"ok":false,"error":E}
//     (with "world":W the script runs in the named script world instead of the page's)
//   {"op":"windows"}                    -> {"ok":true,"value":[{label,url,visible,focused}]}
//   {"op":"menu","id":ID}               -> {"ok":true}
//   {"op":"close","label":L}            -> {"ok":true}
import fs from "node:fs";
import net from "node:net";
import { scaled, sleep, waitFor } from "./util.mjs";

export class HostControlError extends Error {}

export class HostControl {
    // Connects once the host has opened the socket (it appears some time after start-up);
    // timeoutMs is scaled, as every wait below.
    static async connect(path = process.env.NUVEK_TEST_CONTROL, { timeoutMs = 30000 } = {}) {
        if (!path) throw new HostControlError("NUVEK_TEST_CONTROL is not set");
        const limit = scaled(timeoutMs);
        const deadline = Date.now() + limit;
        for (;;) {
            try {
                const socket = await openSocket(path);
                return new HostControl(socket);
            } catch (error) {
                if (Date.now() >= deadline) {
                    throw new HostControlError(
                        `no control channel at ${path} after ${limit} ms: ${error.message}`,
                    );
                }
                await sleep(100);
            }
        }
    }

    constructor(socket) {
        this.socket = socket;
        this.pending = [];
        this.buffer = "";
        this.broken = null;
        socket.setEncoding("utf8");
        socket.on("data", (chunk) => this.onData(chunk));
        socket.on("error", (error) => this.fail(`control channel error: ${error.message}`));
        socket.on("close", () => this.fail("control channel closed"));
    }

    onData(chunk) {
        this.buffer += chunk;
        let nl;
        while ((nl = this.buffer.indexOf("\n")) >= 0) {
            const line = this.buffer.slice(0, nl);
            this.buffer = this.buffer.slice(nl + 1);
            if (line.trim() === "") continue;
            const waiter = this.pending.shift();
            if (!waiter) {
                this.fail(`unexpected answer from the host: ${line}`);
                return;
            }
            clearTimeout(waiter.timer);
            try {
                waiter.resolve(JSON.parse(line));
            } catch {
                waiter.reject(new HostControlError(`answer is not JSON: ${line}`));
            }
        }
    }

    fail(reason) {
        if (!this.broken) this.broken = reason;
        for (const waiter of this.pending.splice(0)) {
            clearTimeout(waiter.timer);
            waiter.reject(new HostControlError(reason));
        }
    }

    // Sends one request and resolves with the host's raw answer object.
    request(message, { timeoutMs = 20000 } = {}) {
        if (this.broken) return Promise.reject(new HostControlError(this.broken));
        const limit = scaled(timeoutMs);
        return new Promise((resolve, reject) => {
            const waiter = { resolve, reject, timer: null };
            // Answers come in order: after a lost answer the channel cannot be trusted again.
            waiter.timer = setTimeout(() => {
                this.fail(`no answer to ${JSON.stringify(message)} within ${limit} ms`);
                this.socket.destroy();
            }, limit);
            this.pending.push(waiter);
            this.socket.write(JSON.stringify(message) + "\n");
        });
    }

    async expectOk(message, options) {
        const answer = await this.request(message, options);
        if (answer.ok !== true) {
            throw new HostControlError(`${message.op} failed: ${answer.error ?? JSON.stringify(answer)}`);
        }
        return answer.value;
    }

    // script: a JS expression, or an async function body whose top level returns the value (the
    // host takes any script that contains "return" for a body, so write those as bodies).
    eval(label, script, options) {
        return this.expectOk({ op: "eval", label, script }, options);
    }

    // As eval, in the bridge's own script world (where its key and message handler are).
    evalInBridgeWorld(label, script, options) {
        return this.expectOk({ op: "eval", label, script, world: "nuvek-bridge" }, options);
    }

    windows(options) {
        return this.expectOk({ op: "windows" }, options);
    }

    menu(id, options) {
        return this.expectOk({ op: "menu", id }, options);
    }

    closeWindow(label, options) {
        return this.expectOk({ op: "close", label }, options);
    }

    async window(label) {
        return (await this.windows()).find((w) => w.label === label);
    }

    async waitForWindow(label, pred = () => true, { timeoutMs = 20000 } = {}) {
        return waitFor(
            async () => {
                const found = await this.window(label);
                return found && pred(found) ? found : null;
            },
            { timeoutMs, what: `window ${label}` },
        );
    }

    // Re-evaluates script in the window until it yields a truthy value.
    async waitForEval(label, script, { timeoutMs = 20000, what } = {}) {
        return waitFor(() => this.eval(label, script), { timeoutMs, what: what ?? `${label}: ${script}` });
    }

    close() {
        this.socket.end();
    }
}

function openSocket(path) {
    return new Promise((resolve, reject) => {
        if (!fs.existsSync(path)) {
            reject(new Error("socket not there yet"));
            return;
        }
        const socket = net.createConnection(path);
        socket.once("connect", () => {
            socket.removeAllListeners("error");
            resolve(socket);
        });
        socket.once("error", reject);
    });
}
