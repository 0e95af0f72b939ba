// The bridge's own end in the page, injected at document start into the top frame only, in a script
// world of its own: it shares the document with the page but none of its JavaScript objects, so no
// page script or sub-frame reaches the key or the message handler. A call comes from the page's
// glue as a DOM event whose detail is "<call id>:<call JSON>"; it goes to the host framed as
// "<key>\n<this document's address>\n<call JSON>" (a long one in pieces, below), and the answer
// goes back as "<call id>:<reply>". Nothing the page made is read but that one string. The @…@
// strings are filled in by the host (glue_script.cpp).
(() => {
    "use strict";
    const KEY = "@BRIDGE_KEY@";
    const HANDLER = "@MESSAGE_HANDLER@";
    const WORLD = "@SCRIPT_WORLD@";
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[HANDLER];
    const doc = document;
    const unavailable = JSON.stringify({ ok: false, error: "The host bridge is unavailable." });
    // A call longer than this (in the page's UTF-16 characters) goes to the host in pieces: the
    // engine copies a message's text several times on the way, a piece's copies are short-lived.
    const PIECE = 1 << 20;
    let long = Promise.resolve();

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
        const body = location.href + "\n" + text.slice(colon + 1);
        if (body.length <= PIECE) {
            post(KEY + "\n" + body).then((reply) => answer(id, reply));
            return;
        }
        // One long call at a time, so that the host puts together one at a time per window.
        long = long
            .then(() => postInPieces(body))
            .then(
                (reply) => answer(id, reply),
                () => answer(id, unavailable)
            );
    });

    // The host's answer (a JSON object) arrives as the rejection's message: see the host's bridge
    // end for why. Anything else that rejects is the engine's own failure.
    function post(framed) {
        return handler.postMessage(framed).then(
            () => unavailable,
            (e) => {
                const message = e && typeof e.message === "string" ? e.message : String(e);
                return message.startsWith("{") ? message : JSON.stringify({ ok: false, error: message });
            }
        );
    }

    // The host keeps each piece but the last and answers it with an ok; the last one's answer is
    // the call's. A piece never ends inside a surrogate pair.
    async function postInPieces(body) {
        const ends = [];
        for (let at = 0; at < body.length; ) {
            let end = Math.min(body.length, at + PIECE);
            const last = body.charCodeAt(end - 1);
            if (end < body.length && last >= 0xd800 && last <= 0xdbff) {
                end--;
            }
            ends.push(end);
            at = end;
        }
        let reply = unavailable;
        for (let i = 0, at = 0; i < ends.length; at = ends[i++]) {
            reply = await post(KEY + "\n*" + i + "/" + ends.length + "\n" + body.slice(at, ends[i]));
            if (i + 1 < ends.length && JSON.parse(reply).ok !== true) {
                break;
            }
        }
        return reply;
    }
})();
