// Builds a URL pattern from arbitrary bytes (constructor string with a base URL) and tests it
// against a fixed URL; nothing may crash or hang.
#include <fw/url_pattern.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const fw::Url url = *fw::Url::parse("https://nuvek.zem.space/org/acme/app?x=1#top");
    if (auto pattern = fw::UrlPattern::parse(input, "https://nuvek.zem.space/")) {
        (void)pattern->exec(url);
        (void)pattern->exec(input);
    }
    return 0;
}
