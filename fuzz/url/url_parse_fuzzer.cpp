// Parses arbitrary bytes as a URL, alone and against a base. A parsed URL's serialisation must parse
// again to itself, and its host setter must leave a URL that still serialises and reparses.
#include <fw/url.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_round_trip(const fw::Url& url) {
    const std::string href = url.href();
    auto again = fw::Url::parse(href);
    if (!again || again->href() != href) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = fw::Url::parse(input)) {
        check_round_trip(*url);
        (void)url->origin();
        url->set_host(input);
        check_round_trip(*url);
    }
    static const fw::Url base = *fw::Url::parse("https://user:pw@nuvek.zem.space:8443/org/acme/app?q#f");
    if (auto url = fw::Url::parse(input, &base)) {
        check_round_trip(*url);
    }
    (void)fw::form_urlencoded_serialize(fw::form_urlencoded_parse(input));
    return 0;
}
