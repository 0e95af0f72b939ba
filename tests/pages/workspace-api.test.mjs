// The injected workspace script: its guard, its start-up and the page API's shape and arguments.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Script } from "node:vm";
import { fillScript, host, noSession, origin, scriptText, useHarness } from "./workspace/harness.mjs";

const withPage = useHarness();

describe("script text", () => {
    test("holds the placeholders where the host fills them and stays a plain script", () => {
        const count = (pattern) => scriptText.match(pattern)?.length ?? 0;
        assert.equal(count(/__WORKSPACE_SLUG__/g), 1);
        assert.equal(count(/=\s*__WORKSPACE_SLUG__\s*;/g), 1, "slug placeholder is a bare token");
        assert.equal(count(/__RENDERING_MODE__/g), 2);
        assert.equal(count(/"__RENDERING_MODE__"/g), 2);
        assert.equal(count(/__SERVICE_ORIGIN__/g), 1);
        assert.equal(count(/"__SERVICE_ORIGIN__"/g), 1);
        assert.equal(count(/"__NUVEK_VERSION__"/g), 1, "the version comes from the build, written nowhere here");
        assert.equal(count(/\d+\.\d+\.\d+/g), 0);
        const filled = fillScript({ slug: "acme", rendering: "software" });
        assert.doesNotMatch(filled, /__(SERVICE_ORIGIN|WORKSPACE_SLUG|RENDERING_MODE|NUVEK_VERSION)__/);
        // Parsed as a classic script: import/export would fail here, as they would in the web view.
        assert.doesNotThrow(() => new Script(filled));
    });
});

describe("start-up", () => {
    for (const rendering of ["system", "software"]) {
        test(`marks the document "${rendering}" and resumes once after DOMContentLoaded`, async () => {
            await withPage("/org/acme/app", { rendering, ...noSession }, async (ws) => {
                const seen = await ws.page.evaluate(() => ({
                    atParse: window.__atParse,
                    mark: document.documentElement.dataset.nuvekRendering,
                    keys: Object.keys(window.__NUVEK_DESKTOP__),
                    version: window.__NUVEK_DESKTOP__.version,
                    slug: window.__NUVEK_DESKTOP__.workspaceSlug,
                    rendering: window.__NUVEK_DESKTOP__.rendering,
                }));
                // The API exists from document start; the mark and the resume wait for the parsed document.
                assert.deepEqual(seen.atParse, { api: "object", calls: 0, rendering: null });
                assert.equal(seen.mark, rendering);
                assert.equal(seen.rendering, rendering);
                assert.equal(seen.version, "4.18.0");
                assert.equal(seen.slug, "acme");
                assert.deepEqual(seen.keys, [
                    "version", "workspaceSlug", "rendering", "startupFullscreen", "openControls",
                    "openSoftwareUpdate", "getRenderingPreferences", "setGpuAcceleration",
                    "restartForRendering", "replyToRestart", "resumeSession", "acceptSession",
                    "ensureSession", "forgetSession", "saveFile",
                ]);
                assert.deepEqual(await ws.calls(), [
                    { cmd: "resume_desktop_session", args: {}, hasArgs: false },
                ]);
            });
        });
    }
});

describe("page API property", () => {
    test("cannot be reassigned, redefined or deleted, nor can its members change", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            const seen = await ws.page.evaluate(() => {
                "use strict";
                const api = window.__NUVEK_DESKTOP__;
                const errorOf = (f) => {
                    try {
                        f();
                        return "no error";
                    } catch (e) {
                        return e.name;
                    }
                };
                return {
                    descriptor: (({ writable, enumerable, configurable }) => ({
                        writable,
                        enumerable,
                        configurable,
                    }))(Object.getOwnPropertyDescriptor(window, "__NUVEK_DESKTOP__")),
                    frozen: Object.isFrozen(api),
                    listed: Object.keys(window).includes("__NUVEK_DESKTOP__"),
                    strict: {
                        assign: errorOf(() => {
                            window.__NUVEK_DESKTOP__ = {};
                        }),
                        redefine: errorOf(() =>
                            Object.defineProperty(window, "__NUVEK_DESKTOP__", { value: {} })
                        ),
                        remove: errorOf(() => delete window.__NUVEK_DESKTOP__),
                        member: errorOf(() => {
                            api.openControls = () => "hijacked";
                        }),
                        memberRedefine: errorOf(() => Object.defineProperty(api, "version", { value: "0" })),
                        memberAdd: errorOf(() => {
                            api.extra = 1;
                        }),
                    },
                    // Sloppy code gets no error but no effect either.
                    sloppy: new Function(
                        "api",
                        "window.__NUVEK_DESKTOP__ = {}; delete window.__NUVEK_DESKTOP__; api.version = '0';" +
                            "return window.__NUVEK_DESKTOP__ === api && api.version === '4.18.0';"
                    )(api),
                    same: window.__NUVEK_DESKTOP__ === api,
                };
            });
            assert.deepEqual(seen.descriptor, { writable: false, enumerable: false, configurable: false });
            assert.equal(seen.frozen, true);
            assert.equal(seen.listed, false);
            assert.deepEqual(seen.strict, {
                assign: "TypeError",
                redefine: "TypeError",
                remove: "TypeError",
                member: "TypeError",
                memberRedefine: "TypeError",
                memberAdd: "TypeError",
            });
            assert.equal(seen.sloppy, true);
            assert.equal(seen.same, true);
        });
    });
});

// What a document that must get nothing does with the triggers the script would answer.
async function pokeTriggers(frame) {
    await frame.evaluate(() => {
        window.dispatchEvent(new FocusEvent("focus"));
        document.dispatchEvent(new Event("visibilitychange"));
        window.dispatchEvent(
            new CustomEvent("nuvek:desktop-auth", { detail: { state: "waiting", message: "m" } })
        );
    });
    return frame.evaluate(() => ({
        glue: typeof window.__NUVEK__,
        api: typeof window.__NUVEK_DESKTOP__,
        calls: window.__bridgeTest.calls.length,
        mark: document.documentElement.getAttribute("data-nuvek-rendering"),
        overlay: document.getElementById("nuvek-native-sign-in") !== null,
    }));
}

const nothing = { glue: "object", api: "undefined", calls: 0, mark: null, overlay: false };

describe("guard", () => {
    test("a sub-frame at the service origin gets nothing", async () => {
        await withPage("/org/acme/app?frame=/org/acme/app", noSession, async (ws) => {
            const frame = ws.page.frames().find((f) => f !== ws.page.mainFrame());
            assert.ok(frame, "the page has its sub-frame");
            await frame.waitForLoadState("load");
            assert.equal(new URL(frame.url()).origin, origin);
            assert.deepEqual(await pokeTriggers(frame), nothing);
            // The top frame still got its API and its single start-up resume.
            assert.equal(await ws.page.evaluate(() => typeof window.__NUVEK_DESKTOP__), "object");
            assert.equal((await ws.calls()).length, 1);
        });
    });

    for (const url of [`https://www.${host}/org/acme/app`, `https://${host}:8443/org/acme/app`]) {
        test(`a top document of ${new URL(url).origin} gets nothing`, async () => {
            await withPage(url, noSession, async (ws) => {
                assert.equal(new URL(ws.page.url()).origin, new URL(url).origin);
                assert.deepEqual(await pokeTriggers(ws.page), nothing);
            });
        });
    }

    test("about:blank reached from a workspace page gets nothing", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            await ws.page.evaluate(() => {
                location.href = "about:blank";
            });
            await ws.page.waitForURL("about:blank");
            assert.deepEqual(await pokeTriggers(ws.page), nothing);
        });
    });
});

describe("command members", () => {
    const none = { args: {}, hasArgs: false };
    const sent = (args) => ({ args, hasArgs: true });
    const cases = [
        ["startupFullscreen(true)", "set_startup_fullscreen", sent({ active: true })],
        ["startupFullscreen(1)", "set_startup_fullscreen", sent({ active: false })],
        ["startupFullscreen()", "set_startup_fullscreen", sent({ active: false })],
        ["openControls()", "show_controls", none],
        ["openSoftwareUpdate()", "show_controls", sent({ section: "updates" })],
        ["getRenderingPreferences()", "get_rendering_preferences", none],
        ["setGpuAcceleration(true)", "set_gpu_acceleration", sent({ enabled: true })],
        ['setGpuAcceleration("true")', "set_gpu_acceleration", sent({ enabled: false })],
        ["restartForRendering()", "restart_for_rendering", none],
        ['replyToRestart("q-7", true)', "acknowledge_restart", sent({ id: "q-7", allowed: true })],
        ['replyToRestart("q-7")', "acknowledge_restart", sent({ id: "q-7", allowed: false })],
        ['replyToRestart("q-7", "yes")', "acknowledge_restart", sent({ id: "q-7", allowed: false })],
        ["forgetSession()", "forget_desktop_session", none],
        ['saveFile("notes.txt", "hi")', "save_workspace_file",
            sent({ name: "notes.txt", content: "hi", encoding: "utf8" })],
        ['saveFile("a.bin", "aGk=", "base64")', "save_workspace_file",
            sent({ name: "a.bin", content: "aGk=", encoding: "base64" })],
    ];

    test("send coerced arguments and hand back the bridge's own promise", async () => {
        await withPage("/org/acme/app", noSession, async (ws) => {
            for (const [call, cmd, expected] of cases) {
                const seen = await ws.page.evaluate((expression) => {
                    const calls = window.__bridgeTest.calls;
                    const before = calls.length;
                    const api = window.__NUVEK_DESKTOP__;
                    const returned = new Function("api", `return api.${expression};`)(api);
                    const made = calls.slice(before);
                    return {
                        count: made.length,
                        cmd: made[0]?.cmd,
                        args: made[0]?.args,
                        hasArgs: made[0]?.hasArgs,
                        same: made.length === 1 && returned === made[0].promise,
                    };
                }, call);
                assert.deepEqual(seen, { count: 1, cmd, ...expected, same: true }, call);
            }
        });
    });

    // What the host refuses by length alone goes as empty texts (the host answers those the same
    // way); a wrong type stays, for the host's argument error; texts at the limits go as they are.
    test("saveFile sends texts longer than the host takes as empty ones", async () => {
        const long = (n) => `"x".repeat(${n})`;
        const saves = [
            [`saveFile("n.txt", ${long(16_000_001)})`, { name: "", content: "", encoding: "" }],
            [`saveFile("n.txt", ${long(16_000_001)}, "base64")`, { name: "", content: "", encoding: "" }],
            [`saveFile("n.txt", ${long(16_000_001)}, null)`, { name: "", content: "", encoding: null }],
            [`saveFile(${long(181)}, "hi", "base64")`, { name: "", content: "", encoding: "" }],
            [`saveFile(42, ${long(16_000_001)})`, { name: 42, content: "", encoding: "" }],
            [`saveFile(${long(181)}, 7, 8)`, { name: "", content: 7, encoding: 8 }],
            [`saveFile(${long(181)})`, { name: "", encoding: "" }],
            ['saveFile("n.txt", "hi", "base64-")', { name: "n.txt", content: "hi", encoding: "" }],
            [
                `saveFile(${long(180)}, ${long(16_000_000)}, "base64")`,
                { name: { length: 180 }, content: { length: 16_000_000 }, encoding: "base64" },
            ],
        ];
        await withPage("/org/acme/app", noSession, async (ws) => {
            for (const [call, expected] of saves) {
                const seen = await ws.page.evaluate((expression) => {
                    const calls = window.__bridgeTest.calls;
                    const before = calls.length;
                    const returned = new Function("api", `return api.${expression};`)(window.__NUVEK_DESKTOP__);
                    const made = calls.slice(before);
                    // Long texts come back as their length only.
                    const args = JSON.parse(
                        JSON.stringify(made[0]?.args ?? null, (key, value) =>
                            typeof value === "string" && value.length > 100 ? { length: value.length } : value
                        )
                    );
                    return { count: made.length, cmd: made[0]?.cmd, args, same: returned === made[0]?.promise };
                }, call);
                assert.deepEqual(seen, { count: 1, cmd: "save_workspace_file", args: expected, same: true }, call);
            }
        });
    });
});
