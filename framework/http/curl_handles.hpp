// Owning handles for libcurl objects.
#pragma once

#include "curl_api.hpp"

#include <memory>

namespace fw::http_detail {

struct EasyCleanup {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct MultiCleanup {
    void operator()(CURLM* h) const { curl().multi_cleanup(h); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct UrlCleanup {
    void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;

// Appends to a list held by `list`; throws std::bad_alloc when libcurl cannot.
void slist_append(SlistPtr& list, const char* text);

} // namespace fw::http_detail
