// The hosted service's workspace pages, as small as a test needs and shaped like the real ones:
// a sign-in page with the QAV sign-in link, and the application page. Their behaviour lives in
// static/workspace.js, the page code that talks to the desktop host.

const SLUG = /^[a-z][a-z0-9-]{1,63}$/;
const ZEM_APP_PATHS = new Set(["/app", "/distress", "/admin/organizations"]);

export function isValidSlug(slug) {
    return SLUG.test(slug);
}

// Which workspace page a path is: { slug, page } or null.
export function workspacePage(path) {
    if (path === "/auth/login") return { slug: "zem", page: "login" };
    if (ZEM_APP_PATHS.has(path)) return { slug: "zem", page: "app" };
    const m = /^\/org\/([^/]+)\/(auth\/login|app)$/.exec(path);
    if (!m || !isValidSlug(m[1])) return null;
    return { slug: m[1], page: m[2] === "app" ? "app" : "login" };
}

export function appPathFor(slug) {
    return slug === "zem" ? "/app" : `/org/${slug}/app`;
}

export function loginPathFor(slug) {
    return slug === "zem" ? "/auth/login" : `/org/${slug}/auth/login`;
}

function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function layout({ slug, page, path, title, body }) {
    return `<!doctype html>
<html lang="en" data-org="${escapeHtml(slug)}" data-page="${page}" data-path="${escapeHtml(path)}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>
body { font: 15px system-ui, sans-serif; margin: 0; padding: 40px; background: #f4f6f8; color: #1d2a36; }
main { max-width: 640px; margin: auto; background: white; padding: 32px; border-radius: 10px; }
a.button { display: inline-block; padding: 10px 22px; background: #247ad4; color: white; border-radius: 6px; text-decoration: none; }
nav a { margin-right: 14px; }
</style>
<script src="/static/workspace.js" defer></script>
</head>
<body>
<main>
${body}
</main>
</body>
</html>
`;
}

export function loginPage(slug, path) {
    const authorize = `/api/auth/qav/authorize?org=${encodeURIComponent(slug)}`;
    return layout({
        slug,
        page: "login",
        path,
        title: `Sign in — ${slug}`,
        body: `<h1 id="heading">Sign in to ${escapeHtml(slug)}</h1>
<p id="status">Use your QAV account to open this workspace.</p>
<p><a id="sign-in" class="button" href="${authorize}">Sign In with QAV</a></p>
<nav>
<a id="outside-link" href="https://outside.example.org/nuvek-e2e/outside">Outside website</a>
<a id="help-link" href="/help/signing-in">Help</a>
<a id="download-link" href="/download">Download</a>
<a id="boundary-link" href="/org/another-org/app">Another organization</a>
<a id="popup-link" href="https://outside.example.org/nuvek-e2e/popup" target="_blank">Popup</a>
</nav>`,
    });
}

export function appPage(slug, path) {
    return layout({
        slug,
        page: "app",
        path,
        title: `Workspace — ${slug}`,
        body: `<h1 id="heading">Workspace ${escapeHtml(slug)}</h1>
<p>Signed in as <strong id="user">nobody</strong>.</p>
<p id="status">Loading…</p>
<nav>
<a id="login-link" href="${loginPathFor(slug)}">Sign-in page</a>
<a id="outside-link" href="https://outside.example.org/nuvek-e2e/outside">Outside website</a>
</nav>`,
    });
}

export function plainPage(title, text) {
    return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>
<body><h1>${escapeHtml(title)}</h1><p>${escapeHtml(text)}</p></body></html>
`;
}
