// Control window: the software-update flow (release status, updater check, download, the restart
// handshake and install), its automatic checks with back-off and what the page shows for each step.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { START_TIME, page_suite } from "./desktop/harness.mjs";

const with_page = page_suite({ started: true });

const MANUAL = { "nuvek-desktop-automatic": "false" };
const UPDATE = { version: "4.19.0", body: "Faster sign-in.\nFixes." };
const REQUEST_ID = "0b9a7c1e-3f4d-4e5a-8b6c-7d8e9f0a1b2c";
const SECOND_ID = "7e1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b";
const MINUTE = 60000;
// The page clock stands still at this moment until a test moves it.
const NOW = START_TIME + 1000;

const ROW = {
    checking: ["Checking for Updates…", "Connecting to the NUVEK release service.", "…", "normal"],
    unpublished: [
        "Desktop Preview",
        "The desktop update service has not been published yet. Your current installation remains available.",
        "i",
        "preview",
    ],
    preview: ["Desktop Preview", "Automatic updates will be available when the first desktop release is published.", "i", "preview"],
    found: ["An Update Is Available", "NUVEK 4.19.0 is ready to download.", "✓", "normal"],
    current: ["NUVEK is up to date", "You’re using the current desktop release.", "✓", "normal"],
    failed: [
        "Unable to Check for Updates",
        "Check your connection and try again. Your current installation remains available.",
        "!",
        "error",
    ],
    downloading: ["Downloading Update…", "You can keep working while NUVEK downloads the update.", "…", "normal"],
    ready: ["Ready to Install", "NUVEK 4.19.0 has been downloaded and its signature verified.", "✓", "normal"],
    not_downloaded: [
        "Update Not Downloaded",
        "The download or signature check failed. Nothing was installed. Try again.",
        "!",
        "error",
    ],
    preparing: ["Preparing to Restart…", "Return to any open workspace to save or discard unfinished changes.", "…", "normal"],
    paused: ["Installation Paused", "Save or close your open work, then choose Install and Restart again.", "✓", "normal"],
    installing: ["Installing Update…", "NUVEK will restart when installation is complete.", "…", "normal"],
    not_installed: ["Update Not Installed", "Your current installation remains available. Try again.", "!", "error"],
};

// Waits for the row, then compares what the page shows with it.
async function assert_row(page, row, message) {
    await page
        .until((expected) => document.getElementById("update-title").textContent === expected, row[0], `row "${row[0]}"`)
        .catch(() => {});
    const s = await page.update_state();
    assert.deepEqual([s.title, s.detail, s.glyph, s.state], row, message);
    return s;
}

// HTMLElement.click() does nothing on a disabled button, as a user's click would.
function click(page, id) {
    return page.page.evaluate((target) => document.getElementById(target).click(), id);
}

async function toggle_automatic(page) {
    await click(page, "automatic");
    await page.settle();
}

function stored_setting(page) {
    return page.page.evaluate(() => localStorage.getItem("nuvek-desktop-automatic"));
}

// The release-status requests so far, once the page is quiet.
function checks(page) {
    return page.requests();
}

// A check that is due may take a while to reach the service on a busy machine: wait for it, then
// make sure that no other follows.
async function assert_checks(page, expected, message) {
    assert.equal(await page.requests(expected), expected, message);
}

describe("check results", () => {
    const long = "x".repeat(12001);
    // status: the release-status answer; updater: the updater check's answer; then the row shown.
    const cases = [
        { name: "status 404", status: { status: 404 }, row: ROW.unpublished, updater_calls: 0, read: false },
        {
            name: "published false with an empty message",
            status: { status: 200, json: { published: false, message: "" } },
            row: ROW.preview,
            updater_calls: 0,
            read: true,
        },
        {
            name: "published false without a message",
            status: { status: 200, json: { published: false } },
            row: ROW.preview,
            updater_calls: 0,
            read: true,
        },
        {
            name: "published false with a message",
            status: { status: 200, json: { published: false, message: "Releases resume on Monday." } },
            row: ["Desktop Preview", "Releases resume on Monday.", "i", "preview"],
            updater_calls: 0,
            read: true,
        },
        {
            name: "published false with an over-long message",
            status: { status: 200, json: { published: false, message: long } },
            row: ["Desktop Preview", long.slice(0, 12000), "i", "preview"],
            updater_calls: 0,
            read: true,
        },
        {
            name: "published true, no update",
            status: { status: 200, json: { published: true } },
            row: ROW.current,
            updater_calls: 1,
            read: true,
        },
        { name: "an answer without published", status: { status: 200, json: {} }, row: ROW.current, updater_calls: 1, read: true },
        {
            name: "published true, an update",
            status: { status: 200, json: { published: true } },
            updater: { value: UPDATE },
            row: ROW.found,
            updater_calls: 1,
            read: true,
            notes: UPDATE.body,
        },
        { name: "status 500", status: { status: 500, body: "{}" }, row: ROW.failed, updater_calls: 0, read: false },
        { name: "status 403", status: { status: 403, body: "{}" }, row: ROW.failed, updater_calls: 0, read: false },
        { name: "a body that is not JSON", status: { status: 200, body: "<html>" }, row: ROW.failed, updater_calls: 0, read: false },
        { name: "no connection", status: { abort: true }, row: ROW.failed, updater_calls: 0, read: false },
        {
            name: "an updater failure",
            status: { status: 200, json: { published: true } },
            updater: { error: "error sending request" },
            row: ROW.failed,
            updater_calls: 1,
            read: true,
        },
    ];
    for (const c of cases) {
        test(c.name, async () => {
            const answers = c.updater ? { "updater.check": c.updater } : {};
            await with_page({ storage: MANUAL, status: [c.status], answers }, async (page) => {
                await page.page.evaluate(() => {
                    document.getElementById("release-notes").textContent = "old notes";
                });
                await click(page, "check-update");
                await page.settle();
                await assert_row(page, c.row);
                assert.equal(page.status.requests.length, 1);
                assert.equal(page.status.requests[0].method(), "GET");
                const updater = await page.ops("updater.check");
                assert.equal(updater.length, c.updater_calls);
                if (c.updater_calls) {
                    assert.deepEqual(updater[0].args, { timeout: 30000 });
                }
                const last = await page.text("#last-checked");
                if (c.read) {
                    const local = await page.page.evaluate(() => new Date(Date.now()).toLocaleString());
                    assert.equal(last, `Last checked: ${local}`);
                } else {
                    assert.equal(last, "Updates have not been checked yet.");
                }
                if (c.updater_calls && c.row !== ROW.failed) {
                    assert.equal(await page.text("#release-notes"), c.notes ?? "");
                }
                assert.equal((await page.update_state()).check_disabled, false);
            });
        });
    }

    test("a check in flight, and its 15 s abort", async () => {
        await with_page({ storage: MANUAL, status: [{ hold: true }] }, async (page) => {
            await click(page, "check-update");
            await page.settle();
            const s = await assert_row(page, ROW.checking);
            assert.equal(s.check_disabled, true);
            await page.run_for(14999);
            await assert_row(page, ROW.checking);
            await page.run_for(1);
            await assert_row(page, ROW.failed);
            assert.equal(await page.count("updater.check"), 0);
        });
    });

    test("over-long release notes are cut at 12,000 characters", async () => {
        const body = `${"n".repeat(11999)}😀tail`;
        await with_page({ storage: MANUAL, answers: { "updater.check": { value: { ...UPDATE, body } } } }, async (page) => {
            await click(page, "check-update");
            await page.settle();
            assert.equal(await page.text("#release-notes"), body.slice(0, 12000));
        });
    });
});

describe("automatic checks", () => {
    test("failures before the status is read back off 60, 300, 900 s, then every 3,600 s", async () => {
        // A status answer that is read resets the count and keeps the tick quiet for 360 minutes, so
        // only the retry timer starts these checks; the updater failure after it counts as the first.
        const status = [{ status: 200, json: { published: true } }, { abort: true }];
        const answers = { "updater.check": { error: "error sending request" } };
        await with_page({ status, answers }, async (page) => {
            await assert_checks(page, 1);
            for (const delay of [60, 300, 900, 3600, 3600]) {
                const before_retry = await checks(page);
                await page.run_for(delay * 1000 - 1);
                await assert_checks(page, before_retry, `nothing before ${delay} s`);
                await page.run_for(1);
                await assert_checks(page, before_retry + 1, `retry after ${delay} s`);
                await assert_row(page, ROW.failed);
            }
            assert.equal(page.status.requests.length, 6);
        });
    });

    test("without a status answer read, every minute's tick checks", async () => {
        for (const status of [{ status: 404 }, { abort: true }]) {
            await with_page({ status: [status] }, async (page) => {
                await assert_checks(page, 1);
                await page.run_for(MINUTE - 1);
                await assert_checks(page, 1);
                for (let minute = 1; minute <= 3; minute += 1) {
                    await page.run_for(minute === 1 ? 1 : MINUTE);
                    await assert_checks(page, 1 + minute, JSON.stringify(status));
                }
            });
        }
    });

    test("after a status answer, the tick checks again once 360 minutes have passed", async () => {
        await with_page({ status: [{ status: 200, json: { published: false } }] }, async (page) => {
            await assert_checks(page, 1);
            await page.run_for(359 * MINUTE);
            await assert_checks(page, 1);
            await page.run_for(MINUTE);
            await assert_checks(page, 2);
        });
    });

    test("manual mode never retries and never checks on its own", async () => {
        await with_page({ storage: MANUAL, status: [{ abort: true }] }, async (page) => {
            await assert_checks(page, 0);
            assert.equal(await page.page.isChecked("#automatic"), false);
            await click(page, "check-update");
            await assert_checks(page, 1);
            await page.page.evaluate(() => {
                window.dispatchEvent(new Event("focus"));
                window.dispatchEvent(new Event("online"));
            });
            await page.run_for(7 * 3600000);
            await assert_checks(page, 1);
        });
    });

    test("unchecking cancels the retry, checking again starts a check at once; both are stored", async () => {
        const status = [{ status: 200, json: { published: true } }, { abort: true }];
        const answers = { "updater.check": { error: "error sending request" } };
        await with_page({ status, answers }, async (page) => {
            await assert_checks(page, 1);
            await toggle_automatic(page);
            assert.equal(await stored_setting(page), "false");
            await page.run_for(2 * 3600000);
            await assert_checks(page, 1);
            await toggle_automatic(page);
            assert.equal(await stored_setting(page), "true");
            await assert_checks(page, 2);
        });
    });

    const stored = [
        { name: "a stored false turns automatic checks off", storage: MANUAL, checked: false },
        { name: "any other stored value leaves them on", storage: { "nuvek-desktop-automatic": "no" }, checked: true },
    ];
    for (const c of stored) {
        test(c.name, async () => {
            await with_page({ storage: c.storage, answers: c.answers }, async (page) => {
                assert.equal(await page.page.isChecked("#automatic"), c.checked);
                await assert_checks(page, c.checked ? 1 : 0);
            });
        });
    }

    // A package-managed or system-wide installation cannot replace itself: the page says where the
    // update comes from and never downloads it or asks the workspaces to get ready for an install.
    test("an installation that does not update itself checks only when asked", async () => {
        const answers = {
            get_installation: { value: { platform: "linux", automaticUpdates: false } },
            "updater.check": { value: UPDATE },
        };
        await with_page({ answers, status: [{ status: 200, json: { published: true } }] }, async (page) => {
            assert.equal(await page.page.isChecked("#automatic"), false, "the stored setting is not read");
            assert.equal(await page.page.isDisabled("#automatic"), true);
            await page.run_for(2 * 3600000);
            await page.page.evaluate(() => window.dispatchEvent(new Event("online")));
            await page.settle();
            await assert_checks(page, 0, "no automatic check");

            await click(page, "check-update");
            await page.settle();
            const s = await assert_row(page, [
                "An Update Is Available",
                "NUVEK 4.19.0 is available. This installation is updated by its package manager or administrator.",
                "✓",
                "normal",
            ]);
            assert.equal(s.download_hidden, true);
            assert.equal(s.install_hidden, true);
            await click(page, "download-update");
            await click(page, "install-update");
            await page.run_for(MINUTE);
            assert.equal(await page.count("update.download"), 0);
            assert.equal(await page.count("prepare_restart"), 0);
            assert.equal(await page.count("update.install"), 0);
        });
    });

    test("focus checks when due, online checks unless downloaded", async () => {
        await with_page({ status: [{ status: 200, json: { published: true } }] }, async (page) => {
            await assert_checks(page, 1);
            await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
            await assert_checks(page, 1, "focus: the last answer is recent");
            await page.page.evaluate(() => window.dispatchEvent(new Event("online")));
            await assert_checks(page, 2, "online checks regardless of the last answer");
            await page.page.clock.setSystemTime(NOW + 360 * MINUTE);
            await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
            await assert_checks(page, 3, "focus: due again");
            await page.page.clock.setSystemTime(NOW - MINUTE);
            await page.page.evaluate(() => window.dispatchEvent(new Event("focus")));
            await assert_checks(page, 4, "focus: the clock went back");
        });
    });

    test("the Software Update tab and the native section check; the banner button does not", async () => {
        await with_page({ storage: MANUAL, answers: { "updater.check": { value: UPDATE } } }, async (page) => {
            await click(page, "update-tab");
            await assert_checks(page, 1);
            await assert_row(page, ROW.found);
            await click(page, "update-tab");
            await assert_checks(page, 1, "not while an update is pending");
            await click(page, "about-tab");
            await click(page, "review-update");
            assert.equal(await page.hidden("#updates"), false);
            await assert_checks(page, 1);
            await page.emit("nuvek:native-section", "updates");
            await assert_checks(page, 2);
        });
    });
});

describe("banner, tab and title", () => {
    test("a pending update shows on every tab unless the status is an error", async () => {
        const answers = { "updater.check": { value: UPDATE }, "update.download": [{ error: "signature" }, { value: null }] };
        await with_page({ storage: MANUAL, answers }, async (page) => {
            let s = await page.update_state();
            assert.deepEqual([s.banner, s.tab, s.document_title], [false, "Software Update", "NUVEK"]);

            await click(page, "check-update");
            await page.settle();
            s = await assert_row(page, ROW.found);
            assert.deepEqual(
                [s.banner, s.banner_title, s.banner_detail, s.tab, s.document_title],
                [true, "An update is available.", ROW.found[1], "Software Update · 1", "Update Available — NUVEK"]
            );
            assert.deepEqual([s.download_hidden, s.install_hidden], [false, true]);
            for (const tab of ["about-tab", "workspace-tab"]) {
                await click(page, tab);
                assert.equal(await page.page.isVisible("#update-notice"), true, tab);
            }

            await click(page, "download-update");
            await page.settle();
            s = await assert_row(page, ROW.not_downloaded);
            assert.deepEqual([s.banner, s.tab, s.document_title], [false, "Software Update", "NUVEK"]);
            assert.deepEqual([s.download_hidden, s.install_hidden, s.progress_hidden], [false, true, true]);

            await click(page, "download-update");
            await page.settle();
            s = await assert_row(page, ROW.ready);
            assert.deepEqual(
                [s.banner, s.banner_title, s.banner_detail, s.tab, s.document_title],
                [true, "An update is ready to install.", ROW.ready[1], "Software Update · 1", "Update Available — NUVEK"]
            );
            assert.deepEqual([s.download_hidden, s.install_hidden], [true, false]);
        });
    });

    test("a failed check drops the pending update and closes it", async () => {
        const status = [{ status: 200, json: { published: true } }, { abort: true }];
        await with_page({ storage: MANUAL, status, answers: { "updater.check": { value: UPDATE } } }, async (page) => {
            await click(page, "check-update");
            await page.settle();
            await click(page, "check-update");
            await page.settle();
            const s = await assert_row(page, ROW.failed);
            assert.deepEqual([s.banner, s.tab, s.download_hidden], [false, "Software Update", true]);
            assert.deepEqual(await page.ops("update.close"), [{ op: "update.close", args: { rid: 1 } }]);
        });
    });

    test("a new check closes the previous update object before the updater runs", async () => {
        const answers = { "updater.check": { value: UPDATE }, "update.download": { error: "signature" } };
        await with_page({ storage: MANUAL, answers }, async (page) => {
            await click(page, "check-update");
            await page.settle();
            await click(page, "download-update");
            await page.settle();
            await click(page, "check-update");
            await page.settle();
            const order = await page.page.evaluate(() =>
                window.__double.calls
                    .filter((c) => c.op.startsWith("update") || c.op === "updater.check")
                    .map((c) => `${c.op}${c.args && c.args.rid ? `#${c.args.rid}` : ""}`)
            );
            assert.deepEqual(order, ["updater.check", "update.download#1", "update.close#1", "updater.check"]);
            await assert_row(page, ROW.found);
        });
    });
});

describe("download", () => {
    test("starts by itself in automatic mode, shows progress and then offers the install", async () => {
        const answers = { "updater.check": { value: UPDATE }, "update.download": { hold: true } };
        await with_page({ answers }, async (page) => {
            let s = await assert_row(page, ROW.downloading);
            assert.deepEqual(
                [s.banner, s.banner_title, s.check_disabled, s.download_hidden, s.install_hidden, s.progress_hidden],
                [true, "An update is available.", true, true, true, false]
            );
            assert.deepEqual((await page.ops("update.download"))[0].args, { rid: 1, options: { timeout: 120000 } });

            const bar = () => {
                const p = document.getElementById("download-progress");
                return [p.hasAttribute("value"), p.position];
            };
            const steps = [
                [{ event: "Started", data: { contentLength: 0 } }, [false, -1]],
                [{ event: "Progress", data: { chunkLength: 500 } }, [false, -1]],
                [{ event: "Started", data: { contentLength: 1000 } }, [true, 0]],
                [{ event: "Progress", data: { chunkLength: 254 } }, [true, 0.25]],
                [{ event: "Progress", data: { chunkLength: 2000 } }, [true, 1]],
                [{ event: "Finished" }, [true, 1]],
                [{ event: "Unknown" }, [true, 1]],
            ];
            for (const [event, expected] of steps) {
                await page.progress(event);
                assert.deepEqual(await page.page.evaluate(bar), expected, JSON.stringify(event));
            }

            await page.release("update.download", { value: null });
            await page.settle();
            s = await assert_row(page, ROW.ready);
            assert.deepEqual(
                [s.check_disabled, s.download_hidden, s.install_hidden, s.progress_hidden],
                [false, true, false, true]
            );

            // Once downloaded no trigger checks again until the restart.
            const before_triggers = await checks(page);
            await click(page, "check-update");
            await page.emit("nuvek:native-section", "updates");
            await page.page.evaluate(() => window.dispatchEvent(new Event("online")));
            await page.page.clock.setSystemTime(NOW + 400 * MINUTE);
            await page.run_for(2 * MINUTE);
            await assert_checks(page, before_triggers);
        });
    });

    test("a failed download leaves the update pending with Download Update offered again", async () => {
        const answers = { "updater.check": { value: UPDATE }, "update.download": { error: "signature mismatch" } };
        await with_page({ answers }, async (page) => {
            const s = await assert_row(page, ROW.not_downloaded);
            assert.deepEqual([s.download_hidden, s.install_hidden, s.check_disabled], [false, true, false]);
            await page.set("update.download", { value: null });
            await click(page, "download-update");
            await page.settle();
            await assert_row(page, ROW.ready);
        });
    });
});

describe("install and restart", () => {
    // Automatic mode with an update and a download that succeed: the page is ready to install.
    const downloaded = (extra = {}) => ({ answers: { "updater.check": { value: UPDATE }, ...extra } });

    test("a restart-ready that arrives before prepare_restart answers is used at once", async () => {
        await with_page(downloaded({ prepare_restart: { hold: true } }), async (page) => {
            await assert_row(page, ROW.ready);
            await click(page, "install-update");
            await page.settle();
            let s = await assert_row(page, ROW.preparing);
            assert.equal(await page.page.isDisabled("#install-update"), true);
            assert.equal(s.check_disabled, true);

            await page.emit("nuvek:restart-ready", { id: REQUEST_ID, allowed: true });
            await page.release("prepare_restart", { value: REQUEST_ID });
            await page.settle();
            s = await assert_row(page, ROW.installing);
            assert.deepEqual(await page.ops("update.install"), [{ op: "update.install", args: { rid: 1 } }]);
            assert.equal(await page.count("process.restart"), 1);
            await page.run_for(47000);
            assert.equal(await page.count("cancel_restart"), 0);
        });
    });

    test("a later restart-ready for this request decides; one for another request does not", async () => {
        await with_page(downloaded({ prepare_restart: { value: REQUEST_ID } }), async (page) => {
            await click(page, "install-update");
            await page.settle();
            await page.emit("nuvek:restart-ready", { id: "another", allowed: true });
            await page.run_for(45000);
            await assert_row(page, ROW.preparing);
            await page.emit("nuvek:restart-ready", { id: REQUEST_ID, allowed: true });
            await page.settle();
            await assert_row(page, ROW.installing);
            await page.run_for(2000);
            assert.equal(await page.count("cancel_restart"), 0, "the timer stopped");
        });
    });

    test("with no decision within 46 s the page cancels the request and pauses", async () => {
        const prepare = { prepare_restart: [{ value: REQUEST_ID }, { value: SECOND_ID }] };
        await with_page(downloaded(prepare), async (page) => {
            await click(page, "install-update");
            await page.settle();
            await page.run_for(45999);
            await assert_row(page, ROW.preparing);
            assert.equal(await page.count("cancel_restart"), 0);
            await page.run_for(1);
            const s = await assert_row(page, ROW.paused);
            assert.deepEqual(await page.ops("cancel_restart"), [{ op: "cancel_restart", args: { id: REQUEST_ID } }]);
            assert.equal(await page.count("update.install"), 0);
            assert.deepEqual([s.install_hidden, s.banner, s.tab], [false, true, "Software Update · 1"]);
            assert.equal(await page.page.isEnabled("#install-update"), true);

            // A late decision changes nothing; choosing Install again asks the host again.
            await page.emit("nuvek:restart-ready", { id: REQUEST_ID, allowed: true });
            await page.settle();
            await assert_row(page, ROW.paused);
            assert.equal(await page.count("update.install"), 0);
            await click(page, "install-update");
            await page.settle();
            assert.equal(await page.count("prepare_restart"), 2);
            await assert_row(page, ROW.preparing);
            await page.emit("nuvek:restart-ready", { id: SECOND_ID, allowed: true });
            await page.settle();
            await assert_row(page, ROW.installing);
        });
    });

    for (const allowed of [false, "true", 1, undefined]) {
        test(`"allowed" ${JSON.stringify(allowed) ?? "missing"} pauses the install`, async () => {
            await with_page(downloaded({ prepare_restart: { value: REQUEST_ID } }), async (page) => {
                await click(page, "install-update");
                await page.settle();
                const payload = allowed === undefined ? { id: REQUEST_ID } : { id: REQUEST_ID, allowed };
                await page.emit("nuvek:restart-ready", payload);
                await page.settle();
                await assert_row(page, ROW.paused);
                assert.equal(await page.count("update.install"), 0);
                await page.run_for(47000);
                assert.equal(await page.count("cancel_restart"), 0);
            });
        });
    }

    const failures = [
        {
            name: "a refused prepare_restart",
            extra: { prepare_restart: { error: "Finish the open save or close request first." } },
            installs: 0,
        },
        { name: "a failed install", extra: { "update.install": { error: "installer failed" } }, installs: 1 },
        { name: "a failed restart", extra: { "process.restart": { error: "restart failed" } }, installs: 1 },
    ];
    for (const c of failures) {
        test(`${c.name} shows Update Not Installed`, async () => {
            const extra = { prepare_restart: { value: REQUEST_ID }, ...c.extra };
            await with_page(downloaded(extra), async (page) => {
                await page.emit("nuvek:restart-ready", { id: REQUEST_ID, allowed: true });
                await click(page, "install-update");
                await page.settle();
                const s = await assert_row(page, ROW.not_installed);
                assert.equal(await page.count("update.install"), c.installs);
                assert.deepEqual([s.install_hidden, s.banner, s.document_title], [false, false, "NUVEK"]);
                assert.equal(await page.page.isEnabled("#install-update"), true);
            });
        });
    }
});
