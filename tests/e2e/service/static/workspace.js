// Page code of the service's workspace pages. It uses the desktop host's page API when the page
// runs in NUVEK, and tells the service what it saw (POST /_test/report) so tests can check the
// host from the page's side.
(() => {
    "use strict";
    const root = document.documentElement;
    const slug = root.dataset.org;
    const page = root.dataset.page;
    const desktop = window.__NUVEK_DESKTOP__;

    function report(kind, data = {}) {
        const body = JSON.stringify({ kind, slug, page, path: location.pathname + location.search, ...data });
        return fetch("/_test/report", {
            method: "POST",
            headers: { "content-type": "application/json" },
            body,
            keepalive: true,
        }).catch(() => {});
    }

    function describeApi() {
        const descriptor = Object.getOwnPropertyDescriptor(window, "__NUVEK_DESKTOP__");
        if (!descriptor) return null;
        return {
            writable: descriptor.writable,
            configurable: descriptor.configurable,
            enumerable: descriptor.enumerable,
            frozen: Object.isFrozen(desktop),
            members: Object.keys(desktop),
            version: desktop.version,
            workspaceSlug: desktop.workspaceSlug,
            rendering: desktop.rendering,
        };
    }

    function storedProfile() {
        try {
            return JSON.parse(localStorage.getItem("nuvek_user_profile_" + slug) ?? "null");
        } catch {
            return null;
        }
    }

    function showUser() {
        const profile = storedProfile();
        const user = document.getElementById("user");
        if (user && profile) user.textContent = profile.name ?? profile.id;
    }

    window.addEventListener("nuvek:session-restored", () => {
        showUser();
        report("session-restored", {
            token: localStorage.getItem("nuvek_session_token_" + slug),
            profile: storedProfile(),
            orgContext: localStorage.getItem("nuvek_org_context"),
        });
    });
    window.addEventListener("nuvek:desktop-auth", (event) =>
        report("desktop-auth", { detail: event.detail }),
    );
    window.addEventListener("nuvek:rendering-restart-cancelled", () => report("rendering-restart-cancelled"));

    // The host asks before it closes, quits or restarts; the service decides per test whether
    // this page has unsaved work (GET /_test/quit-policy) and answers through the page API.
    window.addEventListener("nuvek:desktop-prepare-quit", async (event) => {
        const id = event.detail ? event.detail.id : undefined;
        let policy = { allowed: true, reply: true, delayMs: 0 };
        try {
            const answer = await fetch("/_test/quit-policy?slug=" + encodeURIComponent(slug), {
                cache: "no-store",
            });
            policy = await answer.json();
        } catch {
            // Without the service's word the page has nothing unsaved.
        }
        await report("prepare-quit", { id, policy });
        if (!policy.reply || !desktop) return;
        if (policy.delayMs) await new Promise((resolve) => setTimeout(resolve, policy.delayMs));
        try {
            await desktop.replyToRestart(id, policy.allowed === true);
            report("prepare-quit-replied", { id, allowed: policy.allowed === true });
        } catch (error) {
            report("prepare-quit-reply-failed", { id, error: String(error) });
        }
    });

    function start() {
        report("load", {
            desktop: Boolean(desktop),
            api: describeApi(),
            renderingMark: root.dataset.nuvekRendering ?? null,
            storedToken: localStorage.getItem("nuvek_session_token_" + slug) !== null,
            title: document.title,
        });
        showUser();
        const status = document.getElementById("status");
        if (page !== "app" || !desktop) {
            if (page === "app" && status) status.textContent = "Open this workspace in NUVEK.";
            return;
        }
        desktop.ensureSession().then(
            (ok) => {
                if (status) status.textContent = ok ? "Ready." : "Not signed in.";
                report("ensure-session", { ok });
            },
            (error) => {
                if (status) status.textContent = String(error);
                report("ensure-session", { error: String(error) });
            },
        );
    }

    // After "load", so that what the host's own script does on DOMContentLoaded (the rendering
    // mark) is in place when the page reports.
    if (document.readyState !== "complete") window.addEventListener("load", start, { once: true });
    else start();
})();
