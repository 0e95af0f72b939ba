// The sign-in overlay driven by "nuvek:desktop-auth" statuses, and its Cancel button.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { noSession, session, useHarness } from "./workspace/harness.mjs";

const waiting = "Complete QAV sign-in in your browser. This workspace will open automatically.";
const finishing = "Sign-in is finishing. Please wait.";
const cancelButton = "#nuvek-native-sign-in button";

const withPage = useHarness();

function overlayState(ws) {
    return ws.page.evaluate(() => {
        const all = document.querySelectorAll("#nuvek-native-sign-in");
        const overlay = all[0];
        if (!overlay) return { count: 0 };
        const message = overlay.querySelector('[data-message="true"]');
        return { count: all.length, message: message.textContent, messageChildren: message.children.length };
    });
}

async function cancelCalls(ws) {
    return (await ws.callsOf("cancel_desktop_sign_in")).length;
}

describe("sign-in overlay", () => {
    test("a waiting status shows the overlay built from elements", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            await ws.sendAuthStatus("waiting", waiting);
            const seen = await ws.page.evaluate(() => {
                const section = document.getElementById("nuvek-native-sign-in");
                const [h1, p, button] = section.children;
                const css = (el, names) => {
                    const style = getComputedStyle(el);
                    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
                };
                return {
                    section: {
                        tag: section.tagName,
                        parent: section.parentElement.tagName,
                        role: section.getAttribute("role"),
                        modal: section.getAttribute("aria-modal"),
                        label: section.getAttribute("aria-label"),
                        children: [...section.children].map((c) => c.tagName),
                    },
                    h1: h1.textContent,
                    p: { message: p.dataset.message, role: p.getAttribute("role"), text: p.textContent },
                    button: button.textContent,
                    sectionStyle: css(section, [
                        "position", "top", "right", "bottom", "left", "z-index", "background-color", "color",
                        "display", "flex-direction", "align-items", "justify-content", "gap", "padding",
                        "font-family", "text-align",
                    ]),
                    h1Style: css(h1, ["font-size"]),
                    buttonStyle: css(button, [
                        "padding", "border-top-width", "border-top-style", "border-top-color",
                        "border-radius", "color", "background-color",
                    ]),
                };
            });
            assert.deepEqual(seen.section, {
                tag: "SECTION",
                parent: "BODY",
                role: "dialog",
                modal: "true",
                label: "Sign In with QAV",
                children: ["H1", "P", "BUTTON"],
            });
            assert.equal(seen.h1, "Sign In with QAV");
            assert.deepEqual(seen.p, { message: "true", role: "status", text: waiting });
            assert.equal(seen.button, "Cancel");
            assert.deepEqual(seen.sectionStyle, {
                position: "fixed",
                top: "0px",
                right: "0px",
                bottom: "0px",
                left: "0px",
                "z-index": "2147483647",
                "background-color": "rgba(10, 16, 25, 0.93)",
                color: "rgb(241, 245, 250)",
                display: "flex",
                "flex-direction": "column",
                "align-items": "center",
                "justify-content": "center",
                gap: "20px",
                padding: "40px",
                "font-family": "system-ui",
                "text-align": "center",
            });
            assert.deepEqual(seen.h1Style, { "font-size": "24px" });
            assert.deepEqual(seen.buttonStyle, {
                padding: "10px 24px",
                "border-top-width": "1px",
                "border-top-style": "solid",
                "border-top-color": "rgb(125, 146, 166)",
                "border-radius": "8px",
                color: "rgb(255, 255, 255)",
                "background-color": "rgb(36, 54, 74)",
            });
        });
    });

    test("a later status updates the one overlay with its message as text, never markup", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            await ws.sendAuthStatus("waiting", waiting);
            const tricky = `Say "hi" \\ now\n<img src=x onerror="window.__pwned=1"></script><b>bold</b>`;
            await ws.sendAuthStatus("waiting", tricky);
            assert.deepEqual(await overlayState(ws), { count: 1, message: tricky, messageChildren: 0 });
            await ws.settle();
            assert.equal(await ws.page.evaluate(() => window.__pwned), undefined);
        });
    });

    for (const closer of ["complete", "cancelled", "accepted session"]) {
        test(`the overlay goes away on ${closer}`, async () => {
            await withPage("/org/acme/app", noSession, async (ws) => {
                await ws.sendAuthStatus("waiting", waiting);
                assert.equal((await overlayState(ws)).count, 1);
                if (closer === "accepted session") {
                    await ws.page.evaluate((s) => window.__NUVEK_DESKTOP__.acceptSession(s), session());
                } else {
                    const message = closer === "complete" ? "Opening your workspace…" : "Sign-in cancelled.";
                    await ws.sendAuthStatus(closer, message);
                }
                assert.deepEqual(await overlayState(ws), { count: 0 });
                assert.equal(await cancelCalls(ws), 0);
            });
        });
    }

    test("Cancel asks the host and closes the overlay only when the host agrees", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            await ws.sendAuthStatus("waiting", waiting);
            await ws.page.click(cancelButton);
            const [first] = await ws.callsOf("cancel_desktop_sign_in");
            assert.deepEqual(first, { cmd: "cancel_desktop_sign_in", args: {}, hasArgs: false });

            await ws.fail((await ws.calls()).length - 1, finishing);
            await ws.settle();
            assert.deepEqual(await overlayState(ws), { count: 1, message: waiting, messageChildren: 0 });
            assert.deepEqual(await ws.page.evaluate(() => window.__bridgeTest.unhandled), []);

            await ws.page.click(cancelButton);
            assert.equal(await cancelCalls(ws), 2);
            await ws.answer((await ws.calls()).length - 1, null);
            await ws.settle();
            assert.deepEqual(await overlayState(ws), { count: 0 });
        });
    });

    // Once a sign-in failed, Cancel only closes, even when a waiting status follows the failure.
    for (const sequence of [["failed"], ["waiting", "failed"], ["waiting", "failed", "waiting"]]) {
        test(`after ${sequence.join(", ")} Cancel closes without asking the host`, async () => {
            await withPage("/org/acme/app", noSession, async (ws) => {
                let last;
                for (const [i, state] of sequence.entries()) {
                    last = state === "failed" ? `Unable to connect (${i}).` : waiting;
                    await ws.sendAuthStatus(state, last);
                }
                assert.deepEqual(await overlayState(ws), { count: 1, message: last, messageChildren: 0 });
                await ws.page.click(cancelButton);
                assert.deepEqual(await overlayState(ws), { count: 0 });
                await ws.settle();
                assert.equal(await cancelCalls(ws), 0);
            });
        });
    }

    // A modal dialog for assistive technology: the focus moves to Cancel and stays in the overlay
    // whichever way it would leave, until the overlay closes.
    test("the overlay takes the focus on Cancel and keeps Tab inside", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            const focused = () => ws.page.evaluate(() => document.activeElement.textContent || document.activeElement.tagName);
            await ws.page.evaluate(() => {
                const input = document.createElement("input");
                input.id = "page-field";
                document.body.prepend(input);
                input.focus();
            });
            await ws.sendAuthStatus("waiting", waiting);
            assert.equal(await focused(), "Cancel");
            for (const key of ["Tab", "Shift+Tab", "Tab", "Tab"]) {
                await ws.page.keyboard.press(key);
                assert.equal(await focused(), "Cancel", `after ${key}`);
            }
            await ws.page.evaluate(() => document.getElementById("page-field").focus());
            assert.equal(await focused(), "Cancel", "a page script cannot take the focus away");
            await ws.sendAuthStatus("waiting", waiting);
            assert.equal(await focused(), "Cancel");

            await ws.sendAuthStatus("cancelled", "");
            await ws.page.evaluate(() => document.getElementById("page-field").focus());
            assert.equal(await ws.page.evaluate(() => document.activeElement.id), "page-field", "free once closed");
        });
    });
});
