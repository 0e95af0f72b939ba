// Control window of the NUVEK desktop: workspace launcher, open-workspace list, recovery of a failed
// workspace and the software-update flow. Runs only in the window "controls"; everything it does goes
// through the host bridge or one plain request to the release-status endpoint.
const SERVICE_ORIGIN = "https://nuvek.zem.space";

const AUTOMATIC_KEY = "nuvek-desktop-automatic";
const RELEASE_STATUS_TIMEOUT_MS = 15000;
const UPDATER_CHECK_TIMEOUT_MS = 30000;
const UPDATER_DOWNLOAD_TIMEOUT_MS = 120000;
const CHECK_INTERVAL_MS = 60000;
// The host refuses an unanswered restart request after 45 s; wait one second longer before cancelling.
const RESTART_READY_TIMEOUT_MS = 46000;
const CHECK_DUE_AFTER_MS = 21600000;
const RETRY_DELAYS_MS = [60000, 300000, 900000, 3600000];
const NOTES_LIMIT = 12000;
const SLUG_PATTERN = /^[a-z][a-z0-9-]{1,63}$/;

const bridge = window.__NUVEK__;

const element = (id) => document.getElementById(id);

const sections = [
    ["workspaces", "workspace-tab"],
    ["updates", "update-tab"],
    ["about", "about-tab"],
];

const organization_names = new Map([
    ["zem-corp", "ZEM Corporation"],
    ["zem", "ZEM Group"],
]);

const state_texts = new Map([
    ["desktop", "Desktop open"],
    ["needs-attention", "Needs attention"],
]);

const ui = {
    automatic: element("automatic"),
    message: element("message"),
    windows: element("workspace-windows"),
    recovery: element("workspace-recovery"),
    recovery_detail: element("recovery-detail"),
    recover: element("recover-workspace"),
    update_tab: element("update-tab"),
    notice: element("update-notice"),
    notice_title: element("update-notice-title"),
    notice_detail: element("update-notice-detail"),
    icon: element("update-icon"),
    title: element("update-title"),
    detail: element("update-detail"),
    progress: element("download-progress"),
    last_checked: element("last-checked"),
    notes: element("release-notes"),
    check: element("check-update"),
    download: element("download-update"),
    install: element("install-update"),
};

let installation = null;
let launch_busy = false;
let recovery_slug = null;
// The status line shows the address input's validation message (see show_refusal).
let showing_refusal = false;

const flow = {
    pending: null,
    checking: false,
    downloading: false,
    downloaded: false,
    installing: false,
    last_check: 0,
    failures: 0,
    retry_timer: null,
};

const early_restart_replies = new Map();
const restart_waiters = new Map();

// ---- workspaces ----

function set_message(text, error = false) {
    document.body.classList.toggle("error", error === true);
    ui.message.textContent = text;
    showing_refusal = false;
}

// WebKitGTK refuses a form that fails its validation without showing why: the status line says it
// instead, until the address changes.
function show_refusal(event) {
    set_message(event.target.validationMessage, true);
    showing_refusal = true;
}

function clear_refusal() {
    if (showing_refusal) {
        set_message("");
    }
}

// Where a key press writes text: the recovery panel must not take the focus from there.
function is_text_field(node) {
    if (node instanceof HTMLTextAreaElement || node?.isContentEditable === true) {
        return true;
    }
    const not_text = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];
    return node instanceof HTMLInputElement && !not_text.includes(node.type);
}

function select_section(name) {
    for (const [section, tab] of sections) {
        const chosen = section === name;
        element(section).hidden = !chosen;
        if (chosen) {
            element(tab).setAttribute("aria-current", "page");
        } else {
            element(tab).removeAttribute("aria-current");
        }
    }
    set_message("");
    element("open-workspaces").hidden = name !== "workspaces";
}

function launcher_controls() {
    return document.querySelectorAll("[data-org], #other-org button");
}

async function launch_workspace(slug) {
    if (launch_busy) {
        return;
    }
    launch_busy = true;
    for (const control of launcher_controls()) {
        control.disabled = true;
    }
    set_message("Opening workspace…");
    try {
        await bridge.invoke("open_workspace", { slug });
        set_message("Workspace opened.");
    } catch {
        set_message("The workspace could not be opened. Check its organization address and try again.", true);
    } finally {
        launch_busy = false;
        for (const control of launcher_controls()) {
            control.disabled = false;
        }
    }
    await refresh_open_workspaces();
}

function workspace_button(entry) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "workspace-window";
    const title = document.createElement("strong");
    title.textContent = entry.title;
    const state = document.createElement("span");
    state.textContent = state_texts.get(entry.state) ?? "Sign-in window";
    button.append(title, state);
    button.addEventListener("click", () => launch_workspace(entry.slug));
    return button;
}

async function refresh_open_workspaces() {
    let entries;
    try {
        entries = await bridge.invoke("get_workspaces");
        if (!Array.isArray(entries)) {
            throw new TypeError("workspace list is not an array");
        }
    } catch {
        set_message("Open workspaces could not be listed. Try opening Workspaces again.", true);
        return;
    }
    ui.windows.replaceChildren();
    if (entries.length === 0) {
        const caption = document.createElement("p");
        caption.className = "caption";
        caption.textContent = "No workspaces are open.";
        ui.windows.append(caption);
        return;
    }
    for (const entry of entries) {
        ui.windows.append(workspace_button(entry));
    }
}

function on_workspace_failed(event) {
    const label = event?.payload?.label;
    let slug = typeof label === "string" ? label : "";
    if (slug.startsWith("workspace-")) {
        slug = slug.slice("workspace-".length);
    }
    if (!SLUG_PATTERN.test(slug)) {
        return;
    }
    recovery_slug = slug;
    ui.recovery.hidden = false;
    const name = organization_names.get(slug) ?? slug;
    ui.recovery_detail.textContent = `${name} reported a rendering failure. Your other workspaces remain open.`;
    // The panel sits below the visible area at the window's default size: bring it and its one action
    // to the user, also to a keyboard or screen-reader user, unless the user is typing somewhere.
    if (!is_text_field(document.activeElement)) {
        ui.recover.focus({ preventScroll: true });
    }
    ui.recovery.scrollIntoView({ block: "nearest" });
    refresh_open_workspaces();
}

async function reopen_workspace() {
    if (recovery_slug === null) {
        return;
    }
    const slug = recovery_slug;
    ui.recover.disabled = true;
    try {
        await bridge.invoke("recover_workspace", { slug });
        recovery_slug = null;
        ui.recovery.hidden = true;
        set_message("Workspace reopened. Sign in to continue.");
    } catch {
        set_message("The failed workspace could not be reopened. Close NUVEK and open it again.", true);
    } finally {
        ui.recover.disabled = false;
    }
    await refresh_open_workspaces();
}

function on_native_section(event) {
    const name = event?.payload;
    select_section(name);
    if (name === "updates") {
        check_for_updates();
    } else if (name === "workspaces") {
        refresh_open_workspaces();
    }
}

// ---- update flow: pure rules ----

function is_check_due(last, now) {
    return !Number.isFinite(last) || last <= 0 || now < last || now - last >= CHECK_DUE_AFTER_MS;
}

function retry_delay(failures) {
    return RETRY_DELAYS_MS[Math.min(3, Math.max(0, failures - 1))];
}

function clip_text(value) {
    return typeof value === "string" ? value.slice(0, NOTES_LIMIT) : "";
}

function track_download_progress(event, record) {
    switch (event?.event) {
        case "Started":
            return { total: event.data?.contentLength || 0, downloaded: 0, finished: false };
        case "Progress":
            return { ...record, downloaded: record.downloaded + (event.data?.chunkLength || 0) };
        case "Finished":
            return { ...record, finished: true };
        default:
            return record;
    }
}

function download_percent(record) {
    if (record.total === 0) {
        return null;
    }
    return Math.min(100, Math.round((record.downloaded / record.total) * 100));
}

function may_install(downloaded, checking, installing, approval) {
    return downloaded && !checking && !installing && approval === true;
}

// ---- update flow: presentation ----

function set_update_status(title, detail) {
    ui.title.textContent = title;
    ui.detail.textContent = detail;
    const error = ["Unable", "Not Downloaded", "Not Installed"].some((word) => title.includes(word));
    const busy = ["Checking", "Downloading", "Preparing", "Installing"].some((word) => title.includes(word));
    const preview = title === "Desktop Preview";
    ui.icon.textContent = error ? "!" : busy ? "…" : preview ? "i" : "✓";
    ui.icon.dataset.state = error ? "error" : preview ? "preview" : "normal";

    const banner = flow.pending !== null && !error;
    ui.notice.hidden = !banner;
    ui.notice_title.textContent = flow.downloaded ? "An update is ready to install." : "An update is available.";
    ui.notice_detail.textContent = detail;
    ui.update_tab.textContent = banner ? "Software Update · 1" : "Software Update";
    document.title = banner ? "Update Available — NUVEK" : "NUVEK";
}

// False for an installation that the host cannot replace (a package-managed or system-wide one):
// checks are then only made on request, and nothing is downloaded or installed.
function updates_itself() {
    return installation?.automaticUpdates !== false;
}

function sync_update_buttons() {
    ui.check.disabled = flow.checking || flow.downloading || flow.installing;
    ui.download.hidden = !updates_itself() || flow.pending === null || flow.downloaded || flow.downloading;
    ui.download.disabled = flow.installing || flow.checking;
    ui.install.hidden = !flow.downloaded;
    ui.install.disabled = flow.installing || flow.checking;
}

// ---- update flow: state changes ----

// Every update object holds framework resources, so one that is dropped is closed first.
function drop_pending_update() {
    const update = flow.pending;
    flow.pending = null;
    if (update === null) {
        return;
    }
    try {
        Promise.resolve(update.close()).catch(() => {});
    } catch {
        // A handle that cannot be released is no concern of the user's.
    }
}

function clear_retry() {
    if (flow.retry_timer !== null) {
        clearTimeout(flow.retry_timer);
        flow.retry_timer = null;
    }
}

function store_automatic(checked) {
    try {
        localStorage.setItem(AUTOMATIC_KEY, checked ? "true" : "false");
    } catch {
        // Without storage the setting lasts as long as the page.
    }
}

function read_automatic() {
    try {
        return localStorage.getItem(AUTOMATIC_KEY) !== "false";
    } catch {
        return null;
    }
}

async function read_release_status() {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), RELEASE_STATUS_TIMEOUT_MS);
    try {
        const response = await fetch(`${SERVICE_ORIGIN}/api/desktop/status`, {
            cache: "no-store",
            signal: controller.signal,
        });
        if (response.status === 404) {
            return { unpublished: true };
        }
        if (response.status < 200 || response.status > 299) {
            throw new Error(`release status ${response.status}`);
        }
        return { answer: await response.json() };
    } finally {
        clearTimeout(timer);
    }
}

async function check_for_updates() {
    if (flow.checking || flow.downloading || flow.installing || flow.downloaded) {
        return;
    }
    clear_retry();
    flow.checking = true;
    sync_update_buttons();
    set_update_status("Checking for Updates…", "Connecting to the NUVEK release service.");

    let may_download = false;
    try {
        const status = await read_release_status();
        if (status.unpublished) {
            drop_pending_update();
            set_update_status(
                "Desktop Preview",
                "The desktop update service has not been published yet. Your current installation remains available."
            );
            return;
        }
        const now = Date.now();
        flow.last_check = now;
        flow.failures = 0;
        ui.last_checked.textContent = `Last checked: ${new Date(now).toLocaleString()}`;

        const answer = status.answer;
        const is_object = answer !== null && typeof answer === "object";
        if (is_object && answer.published === false) {
            drop_pending_update();
            set_update_status(
                "Desktop Preview",
                clip_text(answer.message) ||
                    "Automatic updates will be available when the first desktop release is published."
            );
            return;
        }

        drop_pending_update();
        const update = await bridge.updater.check({ timeout: UPDATER_CHECK_TIMEOUT_MS });
        if (update) {
            flow.pending = update;
            set_update_status(
                "An Update Is Available",
                updates_itself()
                    ? `NUVEK ${update.version} is ready to download.`
                    : `NUVEK ${update.version} is available. This installation is updated by its package manager or administrator.`
            );
            ui.notes.textContent = clip_text(update.body);
        } else {
            set_update_status("NUVEK is up to date", "You’re using the current desktop release.");
            ui.notes.textContent = "";
        }
        may_download = true;
    } catch {
        flow.failures += 1;
        if (ui.automatic.checked) {
            flow.retry_timer = setTimeout(() => {
                flow.retry_timer = null;
                check_for_updates();
            }, retry_delay(flow.failures));
        }
        drop_pending_update();
        set_update_status(
            "Unable to Check for Updates",
            "Check your connection and try again. Your current installation remains available."
        );
        may_download = true;
    } finally {
        flow.checking = false;
        sync_update_buttons();
    }
    if (may_download && flow.pending !== null && ui.automatic.checked) {
        await download_update();
    }
}

async function download_update() {
    if (!updates_itself()) {
        return;
    }
    const update = flow.pending;
    if (update === null || flow.downloading || flow.installing || flow.downloaded) {
        return;
    }
    flow.downloading = true;
    ui.progress.value = 0;
    ui.progress.hidden = false;
    sync_update_buttons();
    let record = { total: 0, downloaded: 0, finished: false };
    set_update_status("Downloading Update…", "You can keep working while NUVEK downloads the update.");
    try {
        await update.download(
            (event) => {
                record = track_download_progress(event, record);
                const percent = download_percent(record);
                if (percent === null) {
                    ui.progress.removeAttribute("value");
                } else {
                    ui.progress.value = percent;
                }
            },
            { timeout: UPDATER_DOWNLOAD_TIMEOUT_MS }
        );
        flow.downloaded = true;
        set_update_status(
            "Ready to Install",
            `NUVEK ${update.version} has been downloaded and its signature verified.`
        );
    } catch {
        flow.downloaded = false;
        set_update_status(
            "Update Not Downloaded",
            "The download or signature check failed. Nothing was installed. Try again."
        );
    } finally {
        flow.downloading = false;
        ui.progress.hidden = true;
        sync_update_buttons();
    }
}

// The host may decide before it answers prepare_restart (no workspace page to ask), so a decision
// that arrives first is kept by id until the wait for it begins.
function on_restart_ready(event) {
    const id = event?.payload?.id;
    if (typeof id !== "string") {
        return;
    }
    const allowed = event.payload.allowed === true;
    early_restart_replies.set(id, allowed);
    restart_waiters.get(id)?.(allowed);
}

async function wait_for_restart_ready() {
    const id = await bridge.invoke("prepare_restart");
    if (early_restart_replies.has(id)) {
        const allowed = early_restart_replies.get(id);
        early_restart_replies.delete(id);
        return allowed;
    }
    return new Promise((resolve) => {
        const timer = setTimeout(() => {
            restart_waiters.delete(id);
            bridge.invoke("cancel_restart", { id }).catch(() => {});
            resolve(false);
        }, RESTART_READY_TIMEOUT_MS);
        restart_waiters.set(id, (allowed) => {
            clearTimeout(timer);
            restart_waiters.delete(id);
            early_restart_replies.delete(id);
            resolve(allowed);
        });
    });
}

async function install_and_restart() {
    const update = flow.pending;
    if (!updates_itself() || update === null || !flow.downloaded || flow.installing || flow.checking) {
        return;
    }
    flow.installing = true;
    sync_update_buttons();
    set_update_status("Preparing to Restart…", "Return to any open workspace to save or discard unfinished changes.");
    try {
        const approval = await wait_for_restart_ready();
        if (!may_install(flow.downloaded, flow.checking, false, approval)) {
            set_update_status(
                "Installation Paused",
                "Save or close your open work, then choose Install and Restart again."
            );
            return;
        }
        set_update_status("Installing Update…", "NUVEK will restart when installation is complete.");
        await update.install();
        await bridge.process.restart();
    } catch {
        set_update_status("Update Not Installed", "Your current installation remains available. Try again.");
    } finally {
        flow.installing = false;
        sync_update_buttons();
    }
}

function on_automatic_change() {
    clear_retry();
    store_automatic(ui.automatic.checked);
    if (ui.automatic.checked) {
        check_for_updates();
    }
}

function check_when_due() {
    if (ui.automatic.checked && is_check_due(flow.last_check, Date.now())) {
        check_for_updates();
    }
}

// ---- keyboard and pointer ----

function focusable_controls() {
    return Array.from(document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")).filter(
        (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0
    );
}

// WebKitGTK hands Tab after the last control to the toolkit, which keeps the focus outside the page
// for good; the page cycles through its own controls instead.
// WebKitGTK reports Shift+Tab with the key "Unidentified" (the toolkit's ISO_Left_Tab); its code is "Tab".
function is_tab(event) {
    return event.key === "Tab" || event.code === "Tab";
}

function keep_focus_in_page(event) {
    if (!is_tab(event) || event.altKey || event.ctrlKey || event.metaKey) {
        return;
    }
    const controls = focusable_controls();
    if (controls.length === 0) {
        return;
    }
    const at = controls.indexOf(document.activeElement);
    let next = null;
    if (event.shiftKey && at <= 0) {
        next = controls[controls.length - 1];
    } else if (!event.shiftKey && (at === -1 || at === controls.length - 1)) {
        next = controls[0];
    }
    if (next !== null) {
        event.preventDefault();
        next.focus();
    }
}

document.addEventListener("keydown", keep_focus_in_page);
// The browser's Back, Forward and Reload mean nothing in the control window.
document.addEventListener("contextmenu", (event) => event.preventDefault());

// ---- start-up ----

function listen(name, handler) {
    return bridge.event.listen(name, handler);
}

async function start() {
    installation = await bridge.invoke("get_installation");
    if (installation?.automaticUpdates === true) {
        const stored = read_automatic();
        if (stored !== null) {
            ui.automatic.checked = stored;
        }
    } else if (!updates_itself()) {
        ui.automatic.checked = false;
        ui.automatic.disabled = true;
    }
    ui.automatic.addEventListener("change", on_automatic_change);

    element("workspace-tab").addEventListener("click", () => select_section("workspaces"));
    ui.update_tab.addEventListener("click", () => {
        select_section("updates");
        if (flow.pending === null && !flow.checking) {
            check_for_updates();
        }
    });
    element("about-tab").addEventListener("click", () => select_section("about"));

    for (const button of document.querySelectorAll("[data-org]")) {
        button.addEventListener("click", () => launch_workspace(button.dataset.org));
    }
    element("slug").addEventListener("invalid", show_refusal);
    element("slug").addEventListener("input", clear_refusal);
    element("other-org").addEventListener("submit", (event) => {
        event.preventDefault();
        launch_workspace(element("slug").value.trim().toLowerCase());
    });

    await listen("nuvek:workspaces-changed", () => refresh_open_workspaces());
    await listen("nuvek:native-section", on_native_section);
    await listen("nuvek:workspace-boundary", () =>
        set_message("This window belongs to a different organization. Choose its workspace from the launcher.", true)
    );
    await listen("nuvek:workspace-failed", on_workspace_failed);

    ui.recover.addEventListener("click", reopen_workspace);
    window.addEventListener("focus", () => refresh_open_workspaces());
    refresh_open_workspaces();

    element("review-update").addEventListener("click", () => select_section("updates"));

    await listen("nuvek:restart-ready", on_restart_ready);
    await listen("nuvek:close-blocked", () =>
        set_message("The workspace is still open. Save or discard its changes before closing.")
    );

    ui.check.addEventListener("click", () => check_for_updates());
    const downloads = document.createElement("button");
    downloads.type = "button";
    downloads.textContent = "NUVEK Downloads";
    downloads.addEventListener("click", () => {
        bridge.invoke("open_downloads").catch(() => {});
    });
    document.querySelector(".update-actions").append(downloads);
    ui.download.addEventListener("click", () => download_update());
    ui.install.addEventListener("click", () => install_and_restart());

    const version = await bridge.app.getVersion();
    for (const id of ["sidebar-version", "installed-version", "about-version"]) {
        element(id).textContent = `Version ${version}`;
    }

    if (ui.automatic.checked) {
        check_for_updates();
    }
    setInterval(check_when_due, CHECK_INTERVAL_MS);
    window.addEventListener("focus", check_when_due);
    window.addEventListener("online", () => {
        if (ui.automatic.checked && !flow.downloaded) {
            check_for_updates();
        }
    });
}

// A step that fails stops start-up where it is; what was wired before it keeps working.
start().catch(() => {});
