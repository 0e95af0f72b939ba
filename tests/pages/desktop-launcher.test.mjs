// Control window: the page as served, start-up, the launcher, the open-workspace list, the status
// line and the recovery panel.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { page_suite } from "./desktop/harness.mjs";

const with_page = page_suite();

const LISTENED = [
    "nuvek:workspaces-changed",
    "nuvek:native-section",
    "nuvek:workspace-boundary",
    "nuvek:workspace-failed",
    "nuvek:restart-ready",
    "nuvek:close-blocked",
];

function rendered(page) {
    return page.page.evaluate(() => {
        const shown = (id) => {
            const node = document.getElementById(id);
            return getComputedStyle(node).display !== "none" && node.getClientRects().length > 0;
        };
        return {
            regions: ["update-notice", "workspaces", "updates", "about", "open-workspaces", "workspace-recovery"].filter(
                shown
            ),
            windows: [...document.querySelectorAll("#workspace-windows > *")].map((n) => [
                n.tagName,
                n.className,
                n.textContent,
            ]),
            message: document.getElementById("message").textContent,
            error: document.body.classList.contains("error"),
        };
    });
}

function line(page) {
    return page.page.evaluate(() => ({
        message: document.getElementById("message").textContent,
        error: document.body.classList.contains("error"),
    }));
}

describe("the page before its script runs", () => {
    test("shows only Workspaces, no open workspaces and version 4.18.0", async () => {
        await with_page({ block_script: true }, async (page) => {
            const view = await rendered(page);
            assert.deepEqual(view.regions, ["workspaces", "open-workspaces"]);
            assert.deepEqual(view.windows, [["P", "caption", "No workspaces are open."]]);
            assert.equal(view.message, "");
            for (const id of ["sidebar-version", "installed-version", "about-version"]) {
                assert.equal(await page.text(`#${id}`), "Version 4.18.0");
            }
            assert.equal(await page.page.title(), "NUVEK");
            assert.equal(await page.page.getAttribute("#workspace-tab", "aria-current"), "page");
            const layout = await page.page.evaluate(() => ({
                grid: getComputedStyle(document.querySelector(".system-window")).gridTemplateColumns.split(" ")[0],
                logos: [...document.querySelectorAll("img")].map((img) => [img.naturalWidth, img.alt]),
                message_height: document.getElementById("message").getBoundingClientRect().height,
            }));
            assert.equal(layout.grid, "190px");
            assert.deepEqual(layout.logos, [
                [512, ""],
                [512, ""],
                [512, "NUVEK"],
            ]);
            assert.ok(layout.message_height >= 24);
            assert.deepEqual(page.problems.filter((p) => !/desktop\.js/.test(p)), []);
        });
    });

    test("the form accepts only organization addresses", async () => {
        await with_page({ block_script: true }, async (page) => {
            const valid = await page.page.evaluate(() => {
                const input = document.getElementById("slug");
                return ["acme", "acme-labs-", "a1", "Acme", "a", "9lives", " acme", "acme_labs", ""].map((value) => {
                    input.value = value;
                    return [value, input.checkValidity()];
                });
            });
            assert.deepEqual(valid, [
                ["acme", true],
                ["acme-labs-", true],
                ["a1", true],
                ["Acme", false],
                ["a", false],
                ["9lives", false],
                [" acme", false],
                ["acme_labs", false],
                ["", false],
            ]);
            assert.equal(await page.page.getAttribute("#slug", "maxlength"), "64");
        });
    });
});

describe("start-up", () => {
    test("subscribes in order, writes the version and runs under the policy without violations", async () => {
        await with_page({ answers: { "app.getVersion": { value: "4.19.2" } } }, async (page) => {
            await page.started();
            await page.settle();
            const listened = (await page.ops("event.listen")).map((c) => c.args.name);
            assert.deepEqual(listened, LISTENED);
            const first = await page.page.evaluate(() => window.__double.calls[0].op);
            assert.equal(first, "get_installation");
            for (const id of ["sidebar-version", "installed-version", "about-version"]) {
                assert.equal(await page.text(`#${id}`), "Version 4.19.2");
            }
            assert.equal(await page.count("get_workspaces"), 1);
            const actions = await page.page.evaluate(() =>
                [...document.querySelectorAll(".update-actions button")].map((b) => b.textContent)
            );
            assert.deepEqual(actions, ["Check Again", "Install and Restart…", "Download Update", "NUVEK Downloads"]);
            assert.deepEqual(page.problems, []);
        });
    });

    test("NUVEK Downloads asks the host and reports nothing when that fails", async () => {
        await with_page({ answers: { open_downloads: { error: "Your browser could not be opened." } } }, async (page) => {
            await page.started();
            await page.page.click("#update-tab");
            await page.page.evaluate(() => [...document.querySelectorAll(".update-actions button")].at(-1).click());
            await page.settle();
            assert.equal(await page.count("open_downloads"), 1);
            assert.equal(await page.text("#message"), "");
            assert.deepEqual(page.problems, []);
        });
    });

    // Each case: the step that fails, then what must and must not have been set up.
    const failures = [
        {
            name: "get_installation",
            answers: { get_installation: { error: "This action belongs to Software Update." } },
            listens: 0,
            tabs_work: false,
            lists: 0,
        },
        {
            name: "the third subscription",
            answers: { "event.listen": [{ value: 1 }, { value: 1 }, { error: "not allowed" }, { value: 1 }] },
            listens: 3,
            tabs_work: true,
            lists: 0,
        },
        {
            name: "the application version",
            answers: { "app.getVersion": { error: "not allowed" } },
            listens: 6,
            tabs_work: true,
            lists: 1,
        },
    ];
    for (const c of failures) {
        test(`a failure of ${c.name} stops start-up there`, async () => {
            await with_page({ answers: c.answers }, async (page) => {
                await page.until(() => window.__double.calls.length > 0);
                await page.settle();
                assert.equal(await page.count("event.listen"), c.listens);
                assert.equal(await page.count("get_workspaces"), c.lists);
                await page.page.click("#about-tab");
                assert.equal(await page.hidden("#about"), !c.tabs_work);
                // Nothing after the version line runs: no first check, and the tick starts none either.
                await page.run_for(120000);
                assert.equal(page.status.requests.length, 0);
                assert.equal(await page.text("#sidebar-version"), "Version 4.18.0");
            });
        });
    }
});

describe("launcher", () => {
    test("one launch at a time, with the controls disabled while it runs", async () => {
        await with_page({ answers: { open_workspace: { hold: true } } }, async (page) => {
            await page.started();
            await page.settle();
            const controls = () =>
                [...document.querySelectorAll("[data-org], #other-org button")].map((b) => b.disabled);
            await page.page.click("[data-org='zem-corp']");
            assert.equal(await page.text("#message"), "Opening workspace…");
            assert.deepEqual(await page.page.evaluate(controls), [true, true, true]);
            await page.page.evaluate(() => {
                document.querySelector("[data-org='zem']").disabled = false;
                document.querySelector("[data-org='zem']").click();
                window.dispatchEvent(new Event("focus"));
            });
            await page.settle();
            assert.deepEqual(await page.ops("open_workspace"), [{ op: "open_workspace", args: { slug: "zem-corp" } }]);
            const lists_before = await page.count("get_workspaces");

            await page.release("open_workspace", { value: null });
            await page.settle();
            assert.equal(await page.text("#message"), "Workspace opened.");
            assert.deepEqual(await page.page.evaluate(controls), [false, false, false]);
            assert.equal(await page.count("get_workspaces"), lists_before + 1);
            assert.equal((await rendered(page)).error, false);
        });
    });

    test("a refused launch shows the page's own error text", async () => {
        await with_page({ answers: { open_workspace: { error: "Enter a valid organization address." } } }, async (page) => {
            await page.started();
            await page.page.click("[data-org='zem']");
            await page.settle();
            const view = await rendered(page);
            assert.equal(view.message, "The workspace could not be opened. Check its organization address and try again.");
            assert.equal(view.error, true);
            assert.deepEqual(await page.ops("open_workspace"), [{ op: "open_workspace", args: { slug: "zem" } }]);
            assert.equal(await page.page.isEnabled("[data-org='zem']"), true);
        });
    });

    test("the address form opens only valid addresses and does not navigate", async () => {
        await with_page({}, async (page) => {
            await page.started();
            const url = page.page.url();
            await page.page.fill("#slug", "Acme");
            await page.page.click("#other-org button");
            await page.page.fill("#slug", "acme-labs");
            await page.page.press("#slug", "Enter");
            await page.settle();
            assert.deepEqual(await page.ops("open_workspace"), [{ op: "open_workspace", args: { slug: "acme-labs" } }]);
            assert.equal(page.page.url(), url);
        });
    });

    test("a refused address shows the input's own validation message until the address changes", async () => {
        await with_page({ answers: { open_workspace: { error: "Enter a valid organization address." } } }, async (page) => {
            await page.started();
            await page.settle();
            const refusal = () => page.page.evaluate(() => document.getElementById("slug").validationMessage);

            await page.page.fill("#slug", "Bad Slug!");
            await page.page.press("#slug", "Enter");
            const mismatch = await refusal();
            assert.notEqual(mismatch, "");
            assert.deepEqual(await line(page), { message: mismatch, error: true });
            await page.page.press("#slug", "Backspace");
            assert.deepEqual(await line(page), { message: "", error: false });

            await page.page.fill("#slug", "");
            await page.page.click("#other-org button");
            const missing = await refusal();
            assert.notEqual(missing, mismatch);
            assert.deepEqual(await line(page), { message: missing, error: true });
            await page.page.type("#slug", "a");
            assert.deepEqual(await line(page), { message: "", error: false });
            assert.deepEqual(await page.ops("open_workspace"), [], "a refused form opens nothing");

            // Another message stays while the address is edited.
            await page.page.fill("#slug", "acme-");
            await page.page.press("#slug", "Enter");
            await page.settle();
            const failed = "The workspace could not be opened. Check its organization address and try again.";
            assert.deepEqual(await line(page), { message: failed, error: true });
            await page.page.type("#slug", "x");
            assert.deepEqual(await line(page), { message: failed, error: true });
        });
    });
});

describe("open workspaces", () => {
    const three = [
        { slug: "acme", title: "acme", state: "sign-in" },
        { slug: "zem", title: "ZEM Group", state: "needs-attention" },
        { slug: "zem-corp", title: "ZEM Corporation", state: "desktop" },
    ];

    test("lists the host's entries in its order and opens one on click", async () => {
        await with_page({ answers: { get_workspaces: { value: three } } }, async (page) => {
            await page.started();
            await page.settle();
            assert.deepEqual((await rendered(page)).windows, [
                ["BUTTON", "workspace-window", "acmeSign-in window"],
                ["BUTTON", "workspace-window", "ZEM GroupNeeds attention"],
                ["BUTTON", "workspace-window", "ZEM CorporationDesktop open"],
            ]);
            const parts = await page.page.evaluate(() =>
                [...document.querySelectorAll(".workspace-window")].map((b) => [
                    b.type,
                    [...b.children].map((c) => c.tagName),
                ])
            );
            assert.deepEqual(parts[0], ["button", ["STRONG", "SPAN"]]);
            await page.page.click(".workspace-window >> nth=1");
            await page.settle();
            assert.deepEqual(await page.ops("open_workspace"), [{ op: "open_workspace", args: { slug: "zem" } }]);
        });
    });

    test("an unknown state reads as a sign-in window", async () => {
        const entries = [{ slug: "acme", title: "acme", state: "launching" }];
        await with_page({ answers: { get_workspaces: { value: entries } } }, async (page) => {
            await page.started();
            await page.settle();
            assert.deepEqual((await rendered(page)).windows, [["BUTTON", "workspace-window", "acmeSign-in window"]]);
        });
    });

    test("empty and failed answers; every trigger lists again", async () => {
        await with_page({ answers: { get_workspaces: { value: three } } }, async (page) => {
            await page.started();
            await page.settle();

            await page.set("get_workspaces", { error: "This action belongs to Software Update." });
            await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
            await page.settle();
            let view = await rendered(page);
            assert.equal(view.windows.length, 3, "a failed answer keeps the list");
            assert.equal(view.message, "Open workspaces could not be listed. Try opening Workspaces again.");
            assert.equal(view.error, true);

            await page.set("get_workspaces", { value: [] });
            await page.emit("nuvek:workspaces-changed", null);
            await page.settle();
            view = await rendered(page);
            assert.deepEqual(view.windows, [["P", "caption", "No workspaces are open."]]);

            const before_section = await page.count("get_workspaces");
            await page.page.click("#about-tab");
            await page.emit("nuvek:native-section", "workspaces");
            await page.settle();
            assert.equal(await page.count("get_workspaces"), before_section + 1);
            assert.deepEqual((await rendered(page)).regions, ["workspaces", "open-workspaces"]);
        });
    });
});

describe("status line and sections", () => {
    test("boundary and close-blocked texts; a tab clears the line and keeps the recovery panel", async () => {
        await with_page({}, async (page) => {
            await page.started();
            await page.emit("nuvek:workspace-boundary", "acme");
            let view = await rendered(page);
            assert.equal(
                view.message,
                "This window belongs to a different organization. Choose its workspace from the launcher."
            );
            assert.equal(view.error, true);

            await page.emit("nuvek:close-blocked", null);
            view = await rendered(page);
            assert.equal(view.message, "The workspace is still open. Save or discard its changes before closing.");
            assert.equal(view.error, false);

            await page.emit("nuvek:workspace-failed", { label: "workspace-zem", kind: 1 });
            await page.page.click("#update-tab");
            view = await rendered(page);
            assert.equal(view.message, "");
            assert.deepEqual(view.regions, ["updates", "workspace-recovery"]);
            const tabs = await page.page.evaluate(() =>
                ["workspace-tab", "update-tab", "about-tab"].map((id) =>
                    document.getElementById(id).getAttribute("aria-current")
                )
            );
            assert.deepEqual(tabs, [null, "page", null]);
            // The pointer still rests on the tab it clicked: the current tab keeps its look under hover.
            const look = await page.page.evaluate(() => {
                const style = getComputedStyle(document.getElementById("update-tab"));
                return [style.color, style.backgroundImage.includes("rgb(127, 153, 175)")];
            });
            assert.deepEqual(look, ["rgb(255, 255, 255)", true]);
        });
    });

    test("native sections: about shows only About, an unknown name hides all three", async () => {
        await with_page({}, async (page) => {
            await page.started();
            await page.settle();
            const checks = page.status.requests.length;
            await page.emit("nuvek:native-section", "about");
            assert.deepEqual((await rendered(page)).regions, ["about"]);
            await page.emit("nuvek:native-section", "settings");
            assert.deepEqual((await rendered(page)).regions, []);
            await page.settle();
            assert.equal(page.status.requests.length, checks, "only the updates section starts a check");
        });
    });
});

describe("recovery panel", () => {
    const reports = [
        [{ label: "workspace-zem-corp", kind: 1 }, "ZEM Corporation"],
        [{ label: "workspace-zem", kind: 4 }, "ZEM Group"],
        [{ label: "workspace-acme-", kind: 1 }, "acme-"],
        [{ label: "acme", kind: 1 }, "acme"],
        [{ label: "workspace-workspace-zem", kind: 1 }, "workspace-zem"],
        [{ label: "workspace-a", kind: 1 }, null],
        [{ label: "workspace-Acme", kind: 1 }, null],
        [{ label: "workspace-9lives", kind: 1 }, null],
        [{ label: `workspace-a${"b".repeat(64)}`, kind: 1 }, null],
        [{ label: 7, kind: 1 }, null],
        [{ kind: 1 }, null],
        [null, null],
    ];

    test("accepts a report only for a valid workspace name", async () => {
        await with_page({}, async (page) => {
            await page.started();
            await page.settle();
            for (const [payload, name] of reports) {
                await page.page.evaluate(() => {
                    document.getElementById("workspace-recovery").hidden = true;
                    document.getElementById("recovery-detail").textContent = "";
                });
                const lists = await page.count("get_workspaces");
                await page.emit("nuvek:workspace-failed", payload);
                await page.settle();
                const shown = !(await page.hidden("#workspace-recovery"));
                const what = JSON.stringify(payload);
                assert.equal(shown, name !== null, what);
                assert.equal(await page.count("get_workspaces"), lists + (name === null ? 0 : 1), what);
                if (name !== null) {
                    assert.equal(
                        await page.text("#recovery-detail"),
                        `${name} reported a rendering failure. Your other workspaces remain open.`,
                        what
                    );
                }
            }
        });
    });

    test("reopens the last reported workspace; a failed reopen keeps the panel", async () => {
        await with_page({ answers: { recover_workspace: { hold: true } } }, async (page) => {
            await page.started();
            await page.page.evaluate(() => document.getElementById("recover-workspace").click());
            await page.settle();
            assert.equal(await page.count("recover_workspace"), 0, "nothing to reopen yet");

            await page.emit("nuvek:workspace-failed", { label: "workspace-zem", kind: 1 });
            await page.emit("nuvek:workspace-failed", { label: "workspace-zem-corp", kind: 1 });
            await page.page.click("#recover-workspace");
            assert.equal(await page.page.isDisabled("#recover-workspace"), true);
            await page.release("recover_workspace", { error: "Workspace recovery could not be attached." });
            await page.settle();
            let view = await rendered(page);
            assert.equal(view.message, "The failed workspace could not be reopened. Close NUVEK and open it again.");
            assert.equal(view.error, true);
            assert.ok(view.regions.includes("workspace-recovery"));
            assert.equal(await page.page.isEnabled("#recover-workspace"), true);

            const lists = await page.count("get_workspaces");
            await page.page.click("#recover-workspace");
            await page.release("recover_workspace", { value: null });
            await page.settle();
            view = await rendered(page);
            assert.equal(view.message, "Workspace reopened. Sign in to continue.");
            assert.equal(view.error, false);
            assert.ok(!view.regions.includes("workspace-recovery"));
            assert.equal(await page.count("get_workspaces"), lists + 1);
            assert.deepEqual(
                (await page.ops("recover_workspace")).map((c) => c.args),
                [{ slug: "zem-corp" }, { slug: "zem-corp" }]
            );

            await page.page.evaluate(() => document.getElementById("recover-workspace").click());
            await page.settle();
            assert.equal(await page.count("recover_workspace"), 2, "the slug is forgotten after a reopen");
        });
    });
});
