// The control window's navigation rule, as a browser keeps its own UI pages: only the embedded
// pages load in it; an outside web address (the service's included) opens in the system browser;
// anything else (files, data, other schemes) is refused. Links dropped on the window, form posts,
// refreshes and script navigations all come this way.
#include "app_config.hpp"
#include "controls.hpp"
#include "service_url.hpp"

#include "fw/url.hpp"

#include <cstdio>

namespace nuvek {

namespace {

bool is_embedded_page(const fw::Url& url) {
    const auto host = url.host();
    return url.scheme() == app_identity().page_scheme && host && *host == "app" && !url.port() &&
           !url.has_credentials();
}

} // namespace

bool on_controls_navigation(const fw::App& app, const std::string& url) {
    const auto parsed = fw::Url::parse(url);
    if (parsed && is_embedded_page(*parsed)) {
        return true;
    }
    if (parsed && is_external_web_url(*parsed)) {
        app.open_url(controls_label, url);
        return false;
    }
    std::fprintf(stderr, "nuvek: the control window does not load %.200s\n", url.c_str());
    return false;
}

void configure_controls_window(fw::App app, fw::WindowSpec& spec) {
    if (spec.label == controls_label) {
        spec.on_navigation = [app](const std::string& url) { return on_controls_navigation(app, url); };
    }
}

} // namespace nuvek
