// Control window by keyboard and for assistive technology: Tab cycles through the page's controls,
// the recovery panel comes into view with its action focused (unless the user is typing in a field),
// no browser context menu, the update banner's button on one line and the heading levels without a gap.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { page_suite } from "./desktop/harness.mjs";

const with_page = page_suite({ started: true });

// The web view's part of the control window at its default size of 820 x 640 (the menu bar above).
const DEFAULT_VIEW = { width: 820, height: 610 };

const active = (page) =>
    page.page.evaluate(() => {
        const el = document.activeElement;
        return el.id || el.dataset.org || (el.type === "submit" ? "open" : el.tagName);
    });

async function tab_through(page, key, presses) {
    const seen = [];
    for (let i = 0; i < presses; i += 1) {
        await page.page.keyboard.press(key);
        seen.push(await active(page));
    }
    return seen;
}

describe("keyboard and assistive use of the control page", () => {
    test("Tab and Shift+Tab cycle through the shown controls", async () => {
        await with_page({}, async (page) => {
            const cycle = ["workspace-tab", "update-tab", "about-tab", "zem-corp", "zem", "slug", "open"];
            assert.deepEqual(await tab_through(page, "Tab", 15), [...cycle, ...cycle, cycle[0]]);
            assert.deepEqual(await tab_through(page, "Shift+Tab", 8), [...cycle].reverse().concat("open"));

            // Controls that are hidden or disabled are left out of the cycle.
            await page.page.click("#update-tab");
            await page.page.focus("#automatic");
            const after_automatic = await tab_through(page, "Tab", 2);
            assert.deepEqual(after_automatic, ["workspace-tab", "update-tab"]);
            await page.page.evaluate(() => {
                document.getElementById("automatic").disabled = true;
                document.getElementById("check-update").focus();
            });
            const update_cycle = await tab_through(page, "Tab", 3);
            assert.equal(update_cycle[0], "BUTTON", "NUVEK Downloads follows Check Again");
            assert.deepEqual(update_cycle.slice(1), ["workspace-tab", "update-tab"]);
        });
    });

    // Where the focus is when the report comes; where it is afterwards.
    const focus_cases = [
        ["[data-org=zem]", "recover-workspace"],
        ["#check-update", "recover-workspace"],
        ["#slug", "slug"],
    ];
    for (const [from, to] of focus_cases) {
        test(`the recovery panel scrolls into view; the focus at ${from} goes to ${to}`, async () => {
            await with_page({}, async (page) => {
                await page.page.setViewportSize(DEFAULT_VIEW);
                if (from === "#check-update") {
                    await page.page.click("#update-tab");
                }
                await page.page.focus(from);
                await page.page.keyboard.type("ac");
                await page.emit("nuvek:workspace-failed", { label: "workspace-zem-corp", kind: 0 });
                const seen = await page.until(() => {
                    const panel = document.getElementById("workspace-recovery").getBoundingClientRect();
                    return document.getElementById("workspace-recovery").hidden
                        ? null
                        : {
                              focused: document.activeElement.id || document.activeElement.dataset.org,
                              inside: panel.top >= 0 && panel.bottom <= innerHeight,
                              scrolled: scrollY > 0,
                              typing_shown: (({ top, bottom }) => top >= 0 && bottom <= innerHeight)(
                                  document.getElementById("slug").getBoundingClientRect()
                              ),
                          };
                });
                const { typing_shown, ...where } = seen;
                assert.deepEqual(where, { focused: to, inside: true, scrolled: true });
                if (from === "#slug") {
                    assert.equal(typing_shown, true, "the field being typed in stays in view");
                }
                // Typing goes on where it went before.
                await page.page.keyboard.type("me");
                assert.equal(await page.page.inputValue("#slug"), from === "#slug" ? "acme" : "");
            });
        });
    }

    test("a right click offers no browser context menu", async () => {
        await with_page({}, async (page) => {
            await page.page.evaluate(() => {
                window.__menus = [];
                window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
            });
            await page.page.click("#slug", { button: "right" });
            await page.page.click(".brand-logo", { button: "right" });
            assert.deepEqual(await page.page.evaluate(() => window.__menus), [true, true]);
        });
    });

    test("Review Update… keeps one line at the default width", async () => {
        await with_page({}, async (page) => {
            await page.page.setViewportSize(DEFAULT_VIEW);
            const lines = await page.page.evaluate(() => {
                document.getElementById("update-notice").hidden = false;
                document.getElementById("update-notice-detail").textContent =
                    "NUVEK 4.19.0 is ready to download. It brings faster sign-in and many fixes.";
                const range = document.createRange();
                range.selectNodeContents(document.getElementById("review-update"));
                return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
            });
            assert.equal(lines, 1);
        });
    });

    test("headings descend without a gap in every section", async () => {
        await with_page({}, async (page) => {
            const levels = await page.page.evaluate(() =>
                [...document.querySelectorAll("main h1, main h2, main h3, main h4")].map((h) => [
                    h.closest("section").id,
                    Number(h.tagName[1]),
                    h.textContent,
                ])
            );
            let previous = 0;
            for (const [section, level, text] of levels) {
                assert.ok(level <= previous + 1, `${section}: "${text}" (h${level}) follows h${previous}`);
                previous = level;
            }
            assert.deepEqual(
                levels.filter(([section]) => section === "updates").map(([, level]) => level),
                [1, 2, 3]
            );
        });
    });
});
