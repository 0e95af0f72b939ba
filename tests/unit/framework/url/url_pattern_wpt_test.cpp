// Runs the WPT URL Pattern conformance data (urlpatterntestdata.json) against fw::UrlPattern, the way
// the WPT harness does: construction or its error, the component pattern strings, test() and the
// groups of exec(). The echo of the inputs in exec()'s result is not compared: fw::UrlPatternResult
// does not carry it, since callers still hold their input.
#include "wpt_data.hpp"

#include <fw/url_pattern.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

namespace {

using nlohmann::json;

// Component names in URLPattern order. Index i selects the same component in every table and
// switch in this file.
const char* const kComponents[8] = {"protocol", "username", "password", "hostname",
                                    "port",     "pathname", "search",   "hash"};

// Copies only the components the JSON object has, so absent ones stay nullopt. baseURL goes to
// base_url.
fw::UrlPatternInit to_init(const json& j) {
    fw::UrlPatternInit init;
    std::optional<std::string>* slots[8] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                            &init.port,     &init.pathname, &init.search,   &init.hash};
    for (int i = 0; i < 8; ++i) {
        if (j.contains(kComponents[i])) {
            *slots[i] = j[kComponents[i]].get<std::string>();
        }
    }
    if (j.contains("baseURL")) {
        init.base_url = j["baseURL"].get<std::string>();
    }
    return init;
}

// new URLPattern(...args), with WebIDL's overload resolution for the argument shapes in the data.
fw::Result<fw::UrlPattern> construct(const json& args) {
    fw::UrlPatternOptions options;
    auto read_options = [&](const json& o) { options.ignore_case = o.value("ignoreCase", false); };
    // Without arguments, the pattern is built from an empty init.
    if (args.empty()) {
        return fw::UrlPattern::create({});
    }
    if (args[0].is_string()) {
        const std::string pattern = args[0].get<std::string>();
        if (args.size() == 1) {
            return fw::UrlPattern::parse(pattern);
        }
        // A string second argument is the base URL, and options may follow as a third.
        if (args[1].is_string()) {
            if (args.size() > 2) {
                read_options(args[2]);
            }
            return fw::UrlPattern::parse(pattern, args[1].get<std::string>(), options);
        }
        if (args.size() > 2) {
            // (input, baseURL, options) with an object as base URL: "[object Object]" never parses.
            return fw::error("Invalid base URL.");
        }
        // Otherwise the second argument is the options object.
        read_options(args[1]);
        return fw::UrlPattern::parse(pattern, std::nullopt, options);
    }
    // An init object with a string second argument is rejected, as the constructor would reject
    // it.
    if (args.size() > 1 && args[1].is_string()) {
        return fw::error("A base URL cannot accompany a URLPatternInit.");
    }
    if (args.size() > 1) {
        read_options(args[1]);
    }
    return fw::UrlPattern::create(to_init(args[0]), options);
}

// Maps a component index to its compiled pattern string; any index past 6 gives hash.
const std::string& component_pattern(const fw::UrlPattern& p, int i) {
    switch (i) {
    case 0:
        return p.protocol();
    case 1:
        return p.username();
    case 2:
        return p.password();
    case 3:
        return p.hostname();
    case 4:
        return p.port();
    case 5:
        return p.pathname();
    case 6:
        return p.search();
    default:
        return p.hash();
    }
}

// The pattern string the harness expects when the data gives none.
std::string default_expectation(const json& entry, int i) {
    // For each component, the components that come before it in init order. If the init names any
    // of them, an unnamed later component defaults to "*" instead of inheriting from the base URL.
    static const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    const std::string component = kComponents[i];
    const json& args = entry["pattern"];
    // The base URL comes from the init's baseURL or from a string second argument.
    std::optional<fw::Url> base;
    if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
        base = fw::Url::parse(args[0]["baseURL"].get<std::string>());
    } else if (args.size() > 1 && args[1].is_string()) {
        base = fw::Url::parse(args[1].get<std::string>());
    }
    // Components listed as exactly empty are expected to be "" before any other rule applies.
    if (entry.contains("exactly_empty_components")) {
        for (const auto& c : entry["exactly_empty_components"]) {
            if (c == component) {
                return "";
            }
        }
    }
    if (!args.empty() && args[0].is_object()) {
        // A non-empty value given in the init is expected verbatim; an empty one falls through to
        // the rules below.
        if (args[0].contains(component) && !args[0][component].get<std::string>().empty()) {
            return args[0][component].get<std::string>();
        }
        for (const auto& e : earlier.at(component)) {
            if (args[0].contains(e)) {
                return "*";
            }
        }
    }
    if (base && component != "username" && component != "password") {
        switch (i) {
        case 0:
            return std::string(base->scheme());
        case 3:
            return std::string(base->host().value_or(""));
        case 4:
            return base->port() ? std::to_string(*base->port()) : "";
        case 5:
            return std::string(base->path());
        case 6:
            return std::string(base->query().value_or(""));
        default:
            return std::string(base->fragment().value_or(""));
        }
    }
    return "*";
}

// threw flags input that exec() would reject, namely an init object followed by another argument.
// No inputs means an empty init. A string input takes a second argument as its base.
std::optional<fw::UrlPatternResult> run_exec(const fw::UrlPattern& pattern, const json& inputs, bool& threw) {
    threw = false;
    if (inputs.empty()) {
        return pattern.exec(fw::UrlPatternInit{});
    }
    if (inputs[0].is_object()) {
        if (inputs.size() > 1) {
            threw = true;
            return std::nullopt;
        }
        return pattern.exec(to_init(inputs[0]));
    }
    std::optional<std::string_view> base;
    std::string base_text;
    if (inputs.size() > 1) {
        base_text = inputs[1].get<std::string>();
        base = base_text;
    }
    return pattern.exec(inputs[0].get<std::string>(), base);
}

// Differences between one component's result and its expectation.
void compare_component(const fw::UrlPatternComponentResult& actual, const json& entry, int i,
                       std::vector<std::string>& diffs) {
    const std::string component = kComponents[i];
    json expected;
    if (entry["expected_match"].contains(component)) {
        expected = entry["expected_match"][component];
    } else {
        // A component missing from the data means it matched empty input. Group "0" holds an empty
        // string unless the component is listed as exactly empty.
        expected = {{"input", ""}, {"groups", json::object()}};
        bool exactly_empty = false;
        if (entry.contains("exactly_empty_components")) {
            for (const auto& c : entry["exactly_empty_components"]) {
                exactly_empty |= c == component;
            }
        }
        if (!exactly_empty) {
            expected["groups"]["0"] = "";
        }
    }
    if (actual.input != expected["input"].get<std::string>()) {
        diffs.push_back(component + ".input: got '" + actual.input + "'");
    }
    // Both sides become ordered maps of name to optional value, so group order does not matter. An
    // undefined group, null in the data, must be nullopt here.
    std::map<std::string, std::optional<std::string>> want, got(actual.groups.begin(), actual.groups.end());
    for (const auto& [k, v] : expected["groups"].items()) {
        want[k] = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
    }
    if (want != got) {
        std::string text;
        for (const auto& [k, v] : got) {
            text += k + "=" + v.value_or("<undefined>") + " ";
        }
        diffs.push_back(component + ".groups: got " + text);
    }
}

std::vector<std::string> run_entry(const json& entry) {
    std::vector<std::string> diffs;
    auto pattern = construct(entry["pattern"]);
    // An expected construction error ends the entry either way, and nothing else is checked.
    if (entry.contains("expected_obj") && entry["expected_obj"] == "error") {
        if (pattern) {
            diffs.push_back("constructed, but an error was expected");
        }
        return diffs;
    }
    if (!pattern) {
        diffs.push_back("construction failed: " + pattern.error());
        return diffs;
    }
    for (int i = 0; i < 8; ++i) {
        // Pattern strings given in expected_obj win; otherwise default_expectation derives them.
        const json& obj = entry.contains("expected_obj") ? entry["expected_obj"] : json::object();
        std::string want = obj.contains(kComponents[i]) ? obj[kComponents[i]].get<std::string>()
                                                        : default_expectation(entry, i);
        if (component_pattern(*pattern, i) != want) {
            diffs.push_back(std::string(kComponents[i]) + " pattern: got '" + component_pattern(*pattern, i) +
                            "', want '" + want + "'");
        }
    }
    // Entries without expected_match test construction only.
    if (!entry.contains("expected_match")) {
        return diffs;
    }
    const json inputs = entry.value("inputs", json::array());
    bool threw = false;
    auto result = run_exec(*pattern, inputs, threw);
    const json& expected = entry["expected_match"];
    // "error" expects exec() to throw, null expects no match, and an object gives per-component
    // results.
    if (expected == "error") {
        if (!threw) {
            diffs.push_back("exec() should have thrown");
        }
        return diffs;
    }
    if (threw) {
        diffs.push_back("exec() threw");
        return diffs;
    }
    if (expected.is_null()) {
        if (result) {
            diffs.push_back("matched, but no match was expected");
        }
        return diffs;
    }
    if (!result) {
        diffs.push_back("did not match");
        return diffs;
    }
    const fw::UrlPatternComponentResult* parts[8] = {&result->protocol, &result->username, &result->password,
                                                     &result->hostname, &result->port,     &result->pathname,
                                                     &result->search,   &result->hash};
    for (int i = 0; i < 8; ++i) {
        compare_component(*parts[i], entry, i, diffs);
    }
    return diffs;
}

// Entries that cannot pass with PCRE2 standing in for ECMAScript regular expressions, keyed by
// their pattern and input arguments, with the reason. Each is still run, and must still fail.
const std::map<std::string, std::string>& skipped_entries() {
    // Each key is the compact dump of the pattern arguments, a space, then the dump of the inputs.
    // It must equal the lookup text built in the test byte for byte.
    static const std::map<std::string, std::string> skipped = {
        {R"p([{"pathname":"*{}**?"}] [{"pathname":"foobar"}])p",
         "ECMAScript refuses an empty iteration of a quantified group and leaves the group undefined; "
         "PCRE2 captures the empty string (only the group value differs, not the match)"},
        {R"p([{"pathname":"/([[a-z]--a])"}] [{"pathname":"/z"}])p",
         "class subtraction of the \"v\" flag; PCRE2 10.42 has no set operations"},
        {R"p([{"pathname":"/([\\d&&[0-1]])"}] [{"pathname":"/0"}])p",
         "class intersection of the \"v\" flag; PCRE2 10.42 has no set operations"},
    };
    return skipped;
}

TEST(UrlPatternWpt, UrlPatternTestData) {
    const json data = url_test::load_wpt("urlpatterntestdata.json");
    int run = 0, passed = 0, skipped = 0;
    for (std::size_t index = 0; index < data.size(); ++index) {
        const json& entry = data[index];
        // Entries that are not objects are not test cases and are ignored.
        if (!entry.is_object()) {
            continue;
        }
        const auto diffs = run_entry(entry);
        const std::string label = "entry " + std::to_string(index) + " pattern " + entry["pattern"].dump() +
                                  " inputs " + entry.value("inputs", json::array()).dump();
        auto skip = skipped_entries().find(entry["pattern"].dump() + " " +
                                           entry.value("inputs", json::array()).dump());
        if (skip != skipped_entries().end()) {
            ++skipped;
            std::cout << "[wpt] skipped " << label << ": " << skip->second << "\n";
            // A skipped entry must still fail, so an entry that passes is noticed and can leave
            // the list.
            EXPECT_FALSE(diffs.empty()) << label << " passes now; take it off the skip list";
            continue;
        }
        ++run;
        for (const auto& d : diffs) {
            ADD_FAILURE() << label << ": " << d;
        }
        passed += diffs.empty() ? 1 : 0;
    }
    // A count that differs from the list size means some key matched no entry or matched more than
    // one.
    EXPECT_EQ(skipped, static_cast<int>(skipped_entries().size())) << "a skip-list key matches no entry";
    std::cout << "[wpt] urlpatterntestdata.json: " << run << " run, " << passed << " passed, " << skipped
              << " skipped\n";
}

} // namespace
