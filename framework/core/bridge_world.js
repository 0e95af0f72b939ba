// The bridge's own end in the page, injected at document start into the top frame only, in a script
// world of its own: it shares the document with the page but none of its JavaScript objects, so no
// page script or sub-frame reaches the key or the message handler. A call comes from the page's
// glue as a DOM event whose detail is "<call id>:<call JSON>"; it goes to the host framed as
// "<key>\n<this document's address>\n<call JSON>", and the answer goes back as "<call id>:<reply>".
// Nothing the page made is read but that one string. The @…@ strings are filled in by the host
// (glue_script.cpp).
(() => {
    "use strict";
    const KEY = "@BRIDGE_KEY@";
    const HANDLER = "@MESSAGE_HANDLER@";
    const WORLD = "@SCRIPT_WORLD@";
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[HANDLER];
    const doc = document;
    const unavailable = JSON.stringify({ ok: false, error: "The host bridge is unavailable." });

    function answer(id, reply) {
        doc.dispatchEvent(new CustomEvent(WORLD + ":reply", { detail: id + ":" + reply }));
    }

    doc.addEventListener(WORLD + ":call", (event) => {
        const text = event.detail;
        if (typeof text !== "string") {
            return;
        }
        const colon = text.indexOf(":");
        const id = text.slice(0, colon < 0 ? 0 : colon);
        if (!/^[1-9][0-9]{0,15}$/.test(id)) {
            return;
        }
        if (!handler) {
            answer(id, unavailable);
            return;
        }
        // The address is read here, in this world, where the page cannot redefine it.
        // The host's answer (a JSON object) arrives as the rejection's message: see the host's
        // bridge end for why. Anything else that rejects is the engine's own failure.
        handler.postMessage(KEY + "\n" + location.href + "\n" + text.slice(colon + 1)).then(
            () => answer(id, unavailable),
            (e) => {
                const message = e && typeof e.message === "string" ? e.message : String(e);
                answer(id, message.startsWith("{") ? message : JSON.stringify({ ok: false, error: message }));
            }
        );
    });
})();
