// Page-side bridge glue, injected at document start into the top frame of every window.
(() => {
    "use strict";
    if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__NUVEK__")) {
        return;
    }
    const KEY = "__NUVEK_BRIDGE_KEY__";
    // Take what the glue relies on before any page script can replace it.
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const freeze = Object.freeze;
    const define = Object.defineProperty;
    const PromiseCtor = Promise;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.nuvek;
    const post = handler ? handler.postMessage.bind(handler) : null;
    const channels = new Map();
    let nextChannel = 1;

    function invoke(cmd, args) {
        if (!post) {
            return PromiseCtor.reject("The host bridge is unavailable.");
        }
        let message;
        try {
            message = stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
            return PromiseCtor.reject("The command arguments could not be sent.");
        }
        return post(message).then(
            (reply) => {
                const answer = parse(reply);
                if (answer.ok) {
                    return answer.value;
                }
                throw answer.error;
            },
            (e) => {
                throw String((e && e.message) || e);
            }
        );
    }

    function channel(fn) {
        const id = nextChannel++;
        channels.set(id, fn);
        return id;
    }

    define(window, "__NUVEK_DELIVER__", {
        value: (id, payload) => {
            const fn = channels.get(id);
            if (fn) {
                fn(payload);
            }
        },
    });

    function listen(event, fn) {
        const id = channel((payload) => fn({ event, payload }));
        return invoke("fw:event|listen", { event, handler: id }).then(
            (eventId) => () => {
                channels.delete(id);
                return invoke("fw:event|unlisten", { event, eventId });
            },
            (e) => {
                channels.delete(id);
                throw e;
            }
        );
    }

    function makeUpdate(info) {
        let bytesRid = null;
        return freeze({
            version: info.version,
            currentVersion: info.currentVersion,
            date: info.date,
            body: info.body,
            rid: info.rid,
            download(onEvent, options) {
                const id = channel((event) => {
                    if (typeof onEvent === "function") {
                        onEvent(event);
                    }
                });
                const timeout = options && options.timeout;
                return invoke("fw:updater|download", { rid: info.rid, onEvent: id, timeout }).then(
                    (rid) => {
                        channels.delete(id);
                        bytesRid = rid;
                    },
                    (e) => {
                        channels.delete(id);
                        throw e;
                    }
                );
            },
            install() {
                if (bytesRid === null) {
                    return PromiseCtor.reject("The update has not been downloaded.");
                }
                return invoke("fw:updater|install", { rid: info.rid, bytesRid }).then(() => undefined);
            },
            close() {
                const closing = [invoke("fw:resources|close", { rid: info.rid })];
                if (bytesRid !== null) {
                    closing.push(invoke("fw:resources|close", { rid: bytesRid }));
                    bytesRid = null;
                }
                return PromiseCtor.all(closing).then(() => undefined);
            },
        });
    }

    const api = freeze({
        invoke,
        event: freeze({ listen }),
        app: freeze({ getVersion: () => invoke("fw:app|version", {}) }),
        updater: freeze({
            check: (options) =>
                invoke("fw:updater|check", { timeout: options && options.timeout }).then((info) =>
                    info === null ? null : makeUpdate(info)
                ),
        }),
        process: freeze({ restart: () => invoke("fw:process|restart", {}) }),
    });
    define(window, "__NUVEK__", { value: api, writable: false, configurable: false, enumerable: false });
})();
