// Runs the WPT URL conformance data (urltestdata.json, toascii.json, percent-encoding.json)
// against fw::Url.
#include "wpt_data.hpp"

#include <fw/url.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The getters of the JavaScript URL API, which is what the data describes.
struct JsView {
    std::string href, protocol, username, password, host, hostname, port, pathname, search, hash, origin;
};

JsView js_view(const fw::Url& url) {
    JsView v;
    v.href = url.href();
    v.protocol = std::string(url.scheme()) + ":";
    v.username = url.username();
    v.password = url.password();
    v.hostname = std::string(url.host().value_or(""));
    v.port = url.port() ? std::to_string(*url.port()) : "";
    v.host = v.port.empty() ? v.hostname : v.hostname + ":" + v.port;
    v.pathname = url.path();
    auto q = url.query().value_or("");
    v.search = q.empty() ? "" : "?" + std::string(q);
    auto f = url.fragment().value_or("");
    v.hash = f.empty() ? "" : "#" + std::string(f);
    v.origin = url.origin();
    return v;
}

// Differences between `url` and the expected record, as readable lines; empty when it matches.
std::vector<std::string> differences(const fw::Url& url, const json& expected) {
    const JsView v = js_view(url);
    std::vector<std::string> out;
    auto check = [&](const char* key, const std::string& actual) {
        if (expected.contains(key) && expected[key].get<std::string>() != actual) {
            out.push_back(std::string(key) + ": got '" + actual + "', want '" +
                          expected[key].get<std::string>() + "'");
        }
    };
    check("href", v.href);
    check("protocol", v.protocol);
    check("username", v.username);
    check("password", v.password);
    check("host", v.host);
    check("hostname", v.hostname);
    check("port", v.port);
    check("pathname", v.pathname);
    check("search", v.search);
    check("hash", v.hash);
    check("origin", v.origin);
    if (expected.contains("searchParams")) {
        std::string sp = fw::form_urlencoded_serialize(fw::form_urlencoded_parse(url.query().value_or("")));
        if (sp != expected["searchParams"].get<std::string>()) {
            out.push_back("searchParams: got '" + sp + "'");
        }
    }
    return out;
}

struct Tally {
    int run = 0, passed = 0, skipped = 0;
    void report(const char* what) const {
        std::cout << "[wpt] " << what << ": " << run << " run, " << passed << " passed, " << skipped
                  << " skipped\n";
    }
};

TEST(UrlWpt, UrlTestData) {
    const json data = url_test::load_wpt("urltestdata.json");
    Tally tally;
    for (const auto& entry : data) {
        if (!entry.is_object()) {
            continue;
        }
        ++tally.run;
        const std::string input = entry["input"].get<std::string>();
        std::optional<fw::Url> url;
        if (entry["base"].is_null()) {
            url = fw::Url::parse(input);
        } else {
            url = fw::Url::parse(input, entry["base"].get<std::string>());
        }
        const std::string label = "input '" + input + "' base " + entry["base"].dump();
        if (entry.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << label << " should fail, got " << url->href();
            tally.passed += url.has_value() ? 0 : 1;
            continue;
        }
        if (!url) {
            ADD_FAILURE() << label << " failed to parse; want " << entry["href"];
            continue;
        }
        auto diff = differences(*url, entry);
        for (const auto& d : diff) {
            ADD_FAILURE() << label << ": " << d;
        }
        // The serialisation must read back as the same URL.
        auto again = fw::Url::parse(url->href());
        EXPECT_TRUE(again && again->href() == url->href()) << label << " does not round-trip";
        tally.passed += diff.empty() ? 1 : 0;
    }
    tally.report("urltestdata.json");
    EXPECT_EQ(tally.run, static_cast<int>(url_test::count_cases(data)));
}

// Hosts whose UTS #46 data changed after Unicode 15.0; Debian 12's ICU 72 carries the Unicode 15.0
// tables and rejects or maps them differently. Each is still run, and must still fail.
const std::map<std::string, std::string>& skipped_hosts() {
    static const std::string reason = "UTS #46 data newer than Unicode 15.0 (ICU 72) maps this code point";
    static const std::map<std::string, std::string> skipped = {
        {"\u1E9E.com", "U+1E9E maps to U+00DF in newer UTS #46 data; ICU 72 maps it to \"ss\""},
        {"\u1E9E.foo.com", "U+1E9E maps to U+00DF in newer UTS #46 data; ICU 72 maps it to \"ss\""},
        {"\u04C0.com", reason},
        {"\u2183.com", reason},
        {"\U0002F868.com", reason},
        {"look\u180Eout.net", "U+180E is ignored in newer UTS #46 data; ICU 72 rejects it"},
        {"look\u206Bout.net", "U+206B is ignored in newer UTS #46 data; ICU 72 rejects it"},
    };
    return skipped;
}

// The checks of WPT's toascii test: the host of "https://<input>/x", and the host and hostname
// setters, which leave the URL alone when the host fails.
std::vector<std::string> toascii_differences(const std::string& input,
                                             const std::optional<std::string>& output) {
    std::vector<std::string> out;
    auto url = fw::Url::parse("https://" + input + "/x");
    if (!output) {
        if (url) {
            out.push_back("should fail, got " + url->href());
        }
    } else if (!url) {
        out.push_back("failed; want " + *output);
    } else if (url->host() != *output || url->path() != "/x" || url->href() != "https://" + *output + "/x") {
        out.push_back("got " + url->href() + "; want host " + *output);
    }
    for (int setter = 0; setter < 2; ++setter) {
        auto target = fw::Url::parse("https://x/x");
        setter == 0 ? target->set_host(input) : target->set_hostname(input);
        const std::string want = output.value_or("x");
        if (target->host() != want) {
            out.push_back(std::string(setter == 0 ? "host" : "hostname") + " setter gave " +
                          std::string(target->host().value_or("<none>")) + "; want " + want);
        }
    }
    return out;
}

TEST(UrlWpt, ToAscii) {
    const json data = url_test::load_wpt("toascii.json");
    Tally tally;
    for (const auto& entry : data) {
        if (!entry.is_object()) {
            continue;
        }
        const std::string input = entry["input"].get<std::string>();
        std::optional<std::string> output;
        if (!entry["output"].is_null()) {
            output = entry["output"].get<std::string>();
        }
        const auto diffs = toascii_differences(input, output);
        if (auto skip = skipped_hosts().find(input); skip != skipped_hosts().end()) {
            ++tally.skipped;
            std::cout << "[wpt] skipped toascii '" << input << "': " << skip->second << "\n";
            EXPECT_FALSE(diffs.empty()) << "'" << input << "' passes now; take it off the skip list";
            continue;
        }
        ++tally.run;
        for (const auto& d : diffs) {
            ADD_FAILURE() << "toascii '" << input << "': " << d;
        }
        tally.passed += diffs.empty() ? 1 : 0;
    }
    tally.report("toascii.json");
    EXPECT_EQ(tally.skipped, static_cast<int>(skipped_hosts().size())) << "a skip-list key matches no entry";
}

TEST(UrlWpt, PercentEncoding) {
    const json data = url_test::load_wpt("percent-encoding.json");
    Tally tally;
    for (const auto& entry : data) {
        if (!entry.is_object()) {
            continue;
        }
        // Only the UTF-8 column applies: the host parses URLs of UTF-8 pages only and has no legacy
        // document encodings, so the other columns are counted as skipped.
        tally.skipped += static_cast<int>(entry["output"].size()) - 1;
        ++tally.run;
        const std::string input = entry["input"].get<std::string>();
        auto url = fw::Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(url.has_value()) << input;
        const std::string want = entry["output"]["utf-8"].get<std::string>();
        EXPECT_EQ(url->query().value_or(""), want) << "query of '" << input << "'";
        tally.passed += url->query() == want ? 1 : 0;
    }
    tally.report("percent-encoding.json (utf-8 column)");
}

} // namespace
