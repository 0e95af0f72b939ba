// Page-side bridge glue, injected at document start into the top frame of every window. It holds
// no key and cannot reach the host itself: each call goes as a DOM event with a JSON text to the
// bridge's own script world (bridge_world.js), which adds the key and this document's address.
// The @…@ strings are filled in by the host (glue_script.cpp).
(() => {
    "use strict";
    const API = "@PAGE_API_GLOBAL@";
    const DELIVER = "@PAGE_DELIVERY_GLOBAL@";
    const WORLD = "@SCRIPT_WORLD@";
    if (window.top !== window || Object.prototype.hasOwnProperty.call(window, API)) {
        return;
    }
    // Take what the glue relies on before any page script can replace it.
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const freeze = Object.freeze;
    const define = Object.defineProperty;
    const PromiseCtor = Promise;
    const EventCtor = CustomEvent;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const listenOn = EventTarget.prototype.addEventListener;
    const call = Function.prototype.call;
    const doc = document;
    const channels = new Map();
    const pending = new Map();
    let nextChannel = 1;
    let nextCall = 1;

    // Replies come back as "<call id>:<reply JSON>".
    call.call(listenOn, doc, WORLD + ":reply", (event) => {
        const text = event.detail;
        if (typeof text !== "string") {
            return;
        }
        const colon = text.indexOf(":");
        const id = Number(text.slice(0, colon));
        const waiting = pending.get(id);
        if (colon < 1 || !waiting) {
            return;
        }
        pending.delete(id);
        let answer;
        try {
            answer = parse(text.slice(colon + 1));
        } catch (e) {
            waiting.reject("The host's answer could not be read.");
            return;
        }
        if (answer.ok) {
            waiting.resolve(answer.value);
        } else {
            waiting.reject(answer.error);
        }
    });

    function invoke(cmd, args) {
        let message;
        try {
            message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
            return PromiseCtor.reject("The command arguments could not be sent.");
        }
        const id = nextCall++;
        return new PromiseCtor((resolve, reject) => {
            pending.set(id, { resolve, reject });
            call.call(dispatch, doc, new EventCtor(WORLD + ":call", { detail: id + ":" + message }));
        });
    }

    function channel(fn) {
        const id = nextChannel++;
        channels.set(id, fn);
        return id;
    }

    define(window, DELIVER, {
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
    define(window, API, { value: api, writable: false, configurable: false, enumerable: false });
})();
