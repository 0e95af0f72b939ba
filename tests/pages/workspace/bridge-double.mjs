// Page-side stand-in for the host's glue. It runs as an init script before the workspace script, so
// it must be self-contained: Playwright serialises the function's source and calls it in the page.
//
// Every invoke is recorded and left pending unless `config.auto[command]` answers it at once; the
// test answers pending calls through window.__bridgeTest.
export function installBridgeDouble(config) {
    const auto = (config && config.auto) || {};
    const calls = [];
    const unhandled = [];
    window.addEventListener("unhandledrejection", (event) => unhandled.push(String(event.reason)));

    function invoke(cmd, args = {}) {
        const call = { cmd, args, hasArgs: arguments.length > 1 };
        call.promise = new Promise((resolve, reject) => {
            call.resolve = resolve;
            call.reject = reject;
        });
        calls.push(call);
        if (Object.prototype.hasOwnProperty.call(auto, cmd)) {
            const answer = auto[cmd];
            // The glue rejects with the error text itself, not with an Error.
            if ("error" in answer) call.reject(answer.error);
            else call.resolve(answer.value);
        }
        return call.promise;
    }

    const unavailable = () => Promise.reject("not available in workspace pages");
    const glue = Object.freeze({
        invoke,
        event: Object.freeze({ listen: unavailable }),
        app: Object.freeze({ getVersion: () => Promise.resolve("4.18.0") }),
        updater: Object.freeze({ check: unavailable }),
        process: Object.freeze({ restart: () => new Promise(() => {}) }),
    });
    Object.defineProperty(window, "__NUVEK__", { value: glue, writable: false, configurable: false });
    Object.defineProperty(window, "__bridgeTest", {
        value: {
            // When the scripts of this document started, on the page's (possibly fake) clock.
            startedAt: Date.now(),
            calls,
            unhandled,
            summary: () => calls.map((c) => ({ cmd: c.cmd, args: c.args, hasArgs: c.hasArgs })),
        },
    });
}
