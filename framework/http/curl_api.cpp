#include "curl_api.hpp"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace fw::http_detail {

namespace {

// The library the program is built against (libcurl's ABI has kept this name since 7.16).
constexpr const char* library_name = "libcurl.so.4";

template <typename F> void bind(void* library, F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    if (slot == nullptr) {
        throw std::runtime_error(std::string("libcurl has no ") + name);
    }
}

CurlApi load() {
    // Never closed: transfers may run until the process ends.
    void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("libcurl could not be loaded: ") + (why != nullptr ? why : "?"));
    }
    CurlApi api{};
    decltype(&::curl_global_init) global_init = nullptr;
    bind(library, global_init, "curl_global_init");
    bind(library, api.easy_init, "curl_easy_init");
    bind(library, api.easy_cleanup, "curl_easy_cleanup");
    bind(library, api.easy_setopt, "curl_easy_setopt");
    bind(library, api.easy_getinfo, "curl_easy_getinfo");
    bind(library, api.easy_strerror, "curl_easy_strerror");
    bind(library, api.multi_init, "curl_multi_init");
    bind(library, api.multi_cleanup, "curl_multi_cleanup");
    bind(library, api.multi_add_handle, "curl_multi_add_handle");
    bind(library, api.multi_remove_handle, "curl_multi_remove_handle");
    bind(library, api.multi_perform, "curl_multi_perform");
    bind(library, api.multi_poll, "curl_multi_poll");
    bind(library, api.multi_wakeup, "curl_multi_wakeup");
    bind(library, api.multi_info_read, "curl_multi_info_read");
    bind(library, api.multi_strerror, "curl_multi_strerror");
    bind(library, api.slist_append, "curl_slist_append");
    bind(library, api.slist_free_all, "curl_slist_free_all");
    bind(library, api.url, "curl_url");
    bind(library, api.url_cleanup, "curl_url_cleanup");
    bind(library, api.url_set, "curl_url_set");
    bind(library, api.url_get, "curl_url_get");
    bind(library, api.free, "curl_free");
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("libcurl could not be initialised");
    }
    return api;
}

// What the callers make of a failure reaches only the pages, as their own words: the cause is
// said here, once for the process.
CurlApi load_or_say_why() {
    try {
        return load();
    } catch (const std::exception& e) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            std::fprintf(stderr, "%s: %s; HTTPS requests fail\n", program_invocation_short_name, e.what());
        }
        throw;
    }
}

} // namespace

const CurlApi& curl() {
    // A failed load throws out of the initialiser and is tried again by the next caller.
    static const CurlApi api = load_or_say_why();
    return api;
}

} // namespace fw::http_detail
