(function () {
    "use strict";

    var serviceOrigin = "__SERVICE_ORIGIN__";
    // Only the service's own top-level documents get the page API; sub-frames and anything the
    // navigation rules let through from elsewhere (about:blank, other origins) get nothing.
    if (window.location.origin !== serviceOrigin || window.top !== window.self) {
        return;
    }

    var slug = __WORKSPACE_SLUG__;
    var bridge = window.__NUVEK__;
    var overlayId = "nuvek-native-sign-in";
    var mismatch = "The sign-in did not match this workspace.";
    var restoring = null;
    var expiresAt = 0;

    // The host refuses a name or document longer than these with "Invalid document" (after its
    // checks of the argument types and of the caller), and a text longer in the page's UTF-16
    // characters is longer in UTF-8 too. Such a call goes with empty texts in their place, which the
    // host refuses the same way: a document longer than one bridge message may be would never reach
    // it. An encoding longer than any the host knows goes as "", which it refuses as it would that.
    var nameLimit = 180;
    var contentLimit = 16000000;

    function isText(value) {
        return typeof value === "string";
    }

    function saveArguments(name, content, encoding) {
        if (encoding === undefined) {
            encoding = "utf8";
        }
        if ((isText(name) && name.length > nameLimit) || (isText(content) && content.length > contentLimit)) {
            return {
                name: isText(name) ? "" : name,
                content: isText(content) ? "" : content,
                encoding: isText(encoding) ? "" : encoding,
            };
        }
        if (isText(encoding) && encoding.length > "base64".length) {
            encoding = "";
        }
        return { name: name, content: content, encoding: encoding };
    }

    function invoke(command, args) {
        return arguments.length > 1 ? bridge.invoke(command, args) : bridge.invoke(command);
    }

    function ignore() {}

    function isObject(value) {
        return typeof value === "object" && value !== null;
    }

    function targetAllowed(target) {
        if (typeof target !== "string" || target.charAt(0) !== "/" || target.charAt(1) === "/") {
            return false;
        }
        var url;
        try {
            url = new URL(target, serviceOrigin);
        } catch (e) {
            return false;
        }
        if (url.origin !== serviceOrigin) {
            return false;
        }
        if (slug === "zem") {
            return ["/app", "/distress", "/admin/organizations"].indexOf(url.pathname) !== -1;
        }
        return url.pathname === "/org/" + slug + "/app";
    }

    function removeOverlay() {
        var overlay = document.getElementById(overlayId);
        if (overlay) {
            overlay.remove();
        }
    }

    // While the overlay is shown it is modal: the focus stays on its Cancel button, whether it
    // would leave by Tab, by a click on the page below or by a page script.
    function keepFocusInOverlay(event) {
        var overlay = document.getElementById(overlayId);
        if (!overlay) {
            return;
        }
        var button = overlay.querySelector("button");
        if (event.type === "keydown") {
            // WebKitGTK reports Shift+Tab with the key "Unidentified"; its code is "Tab".
            if ((event.key === "Tab" || event.code === "Tab") && button) {
                event.preventDefault();
                button.focus();
            }
        } else if (button && !overlay.contains(event.target)) {
            button.focus();
        }
    }

    function acceptSession(data, navigate) {
        if (!isObject(data)) {
            throw new Error(mismatch);
        }
        // Each member is read once, so a getter cannot answer the checks and the writes differently.
        var tenant = data.tenant;
        var token = data.token;
        var target = data.target;
        var expiry = data.expiresAt;
        var profile = data.profile;
        var valid = tenant === slug && typeof token === "string" && /^[0-9a-f]{64}$/.test(token) &&
            isObject(profile) && typeof profile.id === "string" && targetAllowed(target);
        if (!valid) {
            throw new Error(mismatch);
        }

        var profileText = JSON.stringify(profile);
        var entries = [
            ["nuvek_session_token_" + slug, token],
            ["nuvek_user_profile_" + slug, profileText],
            ["nuvek_session_token", token],
            ["nuvek_user_profile", profileText],
            ["nuvek_org_context", JSON.stringify({ slug: slug, name: slug === "zem" ? "ZEM Group" : slug })],
        ];
        var storage = window.localStorage;
        var previous = entries.map(function (entry) {
            return storage.getItem(entry[0]);
        });
        try {
            entries.forEach(function (entry) {
                storage.setItem(entry[0], entry[1]);
            });
        } catch (error) {
            // All or nothing: the page must never see one workspace's token beside another's profile.
            entries.forEach(function (entry, i) {
                try {
                    if (previous[i] === null) {
                        storage.removeItem(entry[0]);
                    } else {
                        storage.setItem(entry[0], previous[i]);
                    }
                } catch (ignored) {}
            });
            throw error;
        }

        window.dispatchEvent(new CustomEvent("nuvek:session-restored"));
        var parsed = Date.parse(expiry);
        expiresAt = isFinite(parsed) ? parsed : 0;
        removeOverlay();
        if (navigate === true) {
            window.location.replace(target);
        }
    }

    // One command call at a time: triggers that fire together share the call in flight.
    function resume() {
        if (restoring) {
            return restoring;
        }
        restoring = invoke("resume_desktop_session")
            .then(function (session) {
                if (session === null) {
                    return false;
                }
                acceptSession(session, /\/auth\/login$/.test(window.location.pathname));
                return true;
            })
            .then(
                function (restored) {
                    restoring = null;
                    return restored;
                },
                function (error) {
                    restoring = null;
                    throw error;
                }
            );
        return restoring;
    }

    function resumeQuietly() {
        resume().catch(ignore);
    }

    function ensureSession() {
        if (expiresAt > Date.now() + 120000) {
            return Promise.resolve(true);
        }
        return resume();
    }

    function cancelSignIn() {
        invoke("cancel_desktop_sign_in").then(removeOverlay, ignore);
    }

    function buildOverlay() {
        var section = document.createElement("section");
        section.id = overlayId;
        section.setAttribute("role", "dialog");
        section.setAttribute("aria-modal", "true");
        section.setAttribute("aria-label", "Sign In with QAV");
        Object.assign(section.style, {
            position: "fixed",
            inset: "0",
            zIndex: "2147483647",
            background: "#0a1019ed",
            color: "#f1f5fa",
            display: "flex",
            flexDirection: "column",
            alignItems: "center",
            justifyContent: "center",
            gap: "20px",
            padding: "40px",
            fontFamily: "system-ui",
            textAlign: "center",
        });
        var heading = document.createElement("h1");
        heading.textContent = "Sign In with QAV";
        heading.style.fontSize = "24px";
        var message = document.createElement("p");
        message.dataset.message = "true";
        message.setAttribute("role", "status");
        var button = document.createElement("button");
        button.type = "button";
        button.textContent = "Cancel";
        Object.assign(button.style, {
            padding: "10px 24px",
            border: "1px solid #7d92a6",
            borderRadius: "8px",
            color: "white",
            background: "#24364a",
        });
        button.onclick = cancelSignIn;
        section.append(heading, message, button);
        return section;
    }

    function onDesktopAuth(event) {
        var detail = isObject(event.detail) ? event.detail : {};
        var state = detail.state;
        if (state === "complete" || state === "cancelled") {
            removeOverlay();
            return;
        }
        var overlay = document.getElementById(overlayId);
        if (!overlay) {
            overlay = buildOverlay();
            document.body.appendChild(overlay);
            overlay.querySelector("button").focus();
        }
        var message = overlay.querySelector('[data-message="true"]');
        if (message) {
            message.textContent = detail.message == null ? "" : String(detail.message);
        }
        var button = overlay.querySelector("button");
        if (state === "failed" && button) {
            // The sign-in is over: Cancel has nothing left to cancel and only closes the overlay.
            button.onclick = removeOverlay;
        }
    }

    function start() {
        var root = document.documentElement;
        if (root) {
            root.setAttribute("data-nuvek-rendering", "__RENDERING_MODE__");
        }
        resumeQuietly();
    }

    Object.defineProperty(window, "__NUVEK_DESKTOP__", {
        value: Object.freeze({
            version: "__NUVEK_VERSION__",
            workspaceSlug: slug,
            rendering: "__RENDERING_MODE__",
            startupFullscreen: function (active) {
                return invoke("set_startup_fullscreen", { active: active === true });
            },
            openControls: function () {
                return invoke("show_controls");
            },
            openSoftwareUpdate: function () {
                return invoke("show_controls", { section: "updates" });
            },
            getRenderingPreferences: function () {
                return invoke("get_rendering_preferences");
            },
            setGpuAcceleration: function (enabled) {
                return invoke("set_gpu_acceleration", { enabled: enabled === true });
            },
            restartForRendering: function () {
                return invoke("restart_for_rendering");
            },
            replyToRestart: function (id, allowed) {
                return invoke("acknowledge_restart", { id: id, allowed: allowed === true });
            },
            resumeSession: function () {
                return resume();
            },
            acceptSession: acceptSession,
            ensureSession: ensureSession,
            forgetSession: function () {
                return invoke("forget_desktop_session");
            },
            saveFile: function (name, content, encoding) {
                return invoke("save_workspace_file", saveArguments(name, content, encoding));
            },
        }),
        writable: false,
        configurable: false,
        enumerable: false,
    });

    window.addEventListener("nuvek:desktop-auth", onDesktopAuth);
    document.addEventListener("keydown", keepFocusInOverlay, true);
    document.addEventListener("focusin", keepFocusInOverlay, true);
    window.addEventListener("focus", resumeQuietly);
    document.addEventListener("visibilitychange", function () {
        if (document.visibilityState === "visible") {
            resumeQuietly();
        }
    });
    setInterval(resumeQuietly, 600000);

    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", start, { once: true });
    } else {
        start();
    }
})();
