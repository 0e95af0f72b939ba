// Test double of the host bridge, added as an init script so it exists before the page's module runs.
// Every call is recorded in window.__double.calls; answers are scriptable per operation:
//   { value }  resolve with value      { error }  reject with the text      { hold: true }  stay pending
// A list of answers is used in order, the last one sticks. Held calls are settled with release().
// It also counts the page's fetches that have not settled yet (the request, then a body read), so
// that the test can tell a quiet page from one whose request is still on its way.
(function install_double(config) {
    const defaults = {
        get_installation: { value: { platform: "windows", automaticUpdates: true } },
        get_workspaces: { value: [] },
        open_workspace: { value: null },
        recover_workspace: { value: null },
        prepare_restart: { value: "5f0c5a4e-7d1b-4c8e-9a51-0b6f1c2d3e4f" },
        cancel_restart: { value: null },
        open_downloads: { value: null },
        "app.getVersion": { value: "4.18.0" },
        "event.listen": { value: true },
        "updater.check": { value: null },
        "update.download": { value: null },
        "update.install": { value: null },
        "update.close": { value: null },
        "process.restart": { hold: true },
    };
    const answers = { ...defaults, ...(config.answers || {}) };
    const calls = [];
    const held = [];
    const listeners = new Map();
    let on_download_event = null;
    let next_update = 1;

    function take_answer(op) {
        const spec = answers[op];
        if (Array.isArray(spec)) {
            return spec.length > 1 ? spec.shift() : spec[0];
        }
        return spec ?? { value: null };
    }

    function settle(spec, resolve, reject, make_value) {
        if ("error" in spec) {
            reject(spec.error);
        } else {
            resolve(make_value ? make_value(spec.value) : spec.value);
        }
    }

    function answer(op, args, make_value) {
        calls.push({ op, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        const spec = take_answer(op);
        return new Promise((resolve, reject) => {
            if (spec.hold) {
                held.push({ op, resolve, reject, make_value });
                return;
            }
            settle(spec, resolve, reject, make_value);
        });
    }

    function make_update(descriptor) {
        if (descriptor === null || descriptor === undefined) {
            return null;
        }
        const rid = next_update++;
        return {
            version: descriptor.version,
            currentVersion: "4.18.0",
            date: descriptor.date ?? null,
            body: descriptor.body,
            rid,
            download(on_event, options) {
                on_download_event = on_event;
                const spec = answers["update.download"];
                const first = Array.isArray(spec) ? spec[0] : spec;
                for (const event of (first && first.events) || []) {
                    on_event(event);
                }
                return answer("update.download", { rid, options });
            },
            install() {
                return answer("update.install", { rid });
            },
            close() {
                return answer("update.close", { rid });
            },
        };
    }

    const bridge = Object.freeze({
        invoke(cmd, args = {}) {
            return answer(cmd, args);
        },
        event: Object.freeze({
            listen(name, handler) {
                return answer("event.listen", { name }, () => {
                    const list = listeners.get(name) ?? [];
                    list.push(handler);
                    listeners.set(name, list);
                    return () => {
                        listeners.set(name, (listeners.get(name) ?? []).filter((h) => h !== handler));
                        return Promise.resolve();
                    };
                });
            },
        }),
        app: Object.freeze({
            getVersion() {
                return answer("app.getVersion");
            },
        }),
        updater: Object.freeze({
            check(options) {
                return answer("updater.check", options, make_update);
            },
        }),
        process: Object.freeze({
            restart() {
                return answer("process.restart");
            },
        }),
    });

    const network = { pending: 0 };
    function tracked(promise) {
        network.pending += 1;
        const done = () => {
            network.pending -= 1;
        };
        promise.then(done, done);
        return promise;
    }
    const real_fetch = window.fetch.bind(window);
    window.fetch = (...args) =>
        tracked(
            real_fetch(...args).then((response) => {
                for (const name of ["json", "text"]) {
                    const read = response[name].bind(response);
                    response[name] = () => tracked(read());
                }
                return response;
            })
        );

    Object.defineProperty(window, "__NUVEK__", { value: bridge, writable: false, configurable: false });

    window.__double = {
        calls,
        network,
        ops(op) {
            return calls.filter((c) => c.op === op);
        },
        set(op, spec) {
            answers[op] = spec;
        },
        held(op) {
            return held.filter((h) => h.op === op).length;
        },
        release(op, spec) {
            const index = held.findIndex((h) => h.op === op);
            if (index < 0) {
                throw new Error(`no held call of ${op}`);
            }
            const [call] = held.splice(index, 1);
            settle(spec, call.resolve, call.reject, call.make_value);
        },
        emit(name, payload) {
            const list = listeners.get(name) ?? [];
            for (const handler of list) {
                handler({ event: name, payload });
            }
            return list.length;
        },
        progress(event) {
            on_download_event(event);
        },
    };
})
