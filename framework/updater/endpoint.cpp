/*
 * Fills an update endpoint template: every {{target}}, {{arch}} and {{current_version}} is
 * replaced by the percent-encoded value from the config. current_arch gives the machine name that
 * uname reports.
 */
#include "fw/updater.hpp"

#include <sys/utsname.h>

namespace fw {
namespace {

std::string percent_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // This is the RFC 3986 unreserved set. Every other byte, including each byte of a
        // multibyte UTF-8 character, becomes %XX in uppercase hex; "1.0 beta" becomes
        // "1.0%20beta".
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

} // namespace

std::string current_arch() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        // "unknown" is filled in when uname fails.
        return "unknown";
    }
    return names.machine;
}

std::string fill_endpoint(std::string_view endpoint, const UpdaterConfig& config) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", percent_encode(config.target));
    replace_all(url, "{{arch}}", percent_encode(config.arch));
    replace_all(url, "{{current_version}}", percent_encode(config.current_version));
    return url;
}

} // namespace fw
