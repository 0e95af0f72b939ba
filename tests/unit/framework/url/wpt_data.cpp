#include "wpt_data.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace url_test {
namespace {

int hex4(const std::string& s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') {
        return -1;
    }
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        char c = s[k];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) {
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            i += 2;
            continue;
        }
        int v = hex4(text, i);
        if (v >= 0xD800 && v <= 0xDBFF) {
            int low = hex4(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
            out += "\\uFFFD";
            i += 6;
            continue;
        }
        if (v >= 0xDC00 && v <= 0xDFFF) {
            out += "\\uFFFD";
            i += 6;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

} // namespace

nlohmann::json load_wpt(const std::string& file_name) {
    // URL_WPT_DIR comes from the build. Binary mode keeps the bytes as they are in the file. A
    // file that cannot be opened throws, and so does text that fails to parse.
    std::ifstream in(std::string(URL_WPT_DIR) + "/" + file_name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file_name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

std::size_t count_cases(const nlohmann::json& data) {
    std::size_t n = 0;
    for (const auto& entry : data) {
        n += entry.is_object() ? 1 : 0;
    }
    return n;
}

} // namespace url_test
