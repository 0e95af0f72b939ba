// Second opinion: thousands of generated URL strings, parsed by fw::Url and by Node's URL, must give
// the same serialisation (or both fail).
#include <fw/url.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fixed interpreter path; the test is skipped when it is not executable.
constexpr const char* kNode = "/usr/bin/node";

// Pieces that the generator joins. Left out on purpose, where the standard (and this parser, checked
// by the WPT data) has moved on from the Node release on this machine: "xn--" labels and code points
// whose IDNA data changed after Unicode 15.0, '^' in paths (percent-encoded now), and references
// against a base with an opaque path other than a lone fragment (Node resolves some of them; the
// standard refuses them). A path never ends in a ".." segment: for a non-special URL the standard
// leaves an empty segment ("sc://h/.." is "sc://h/"), which Node drops.
const std::vector<std::string> kSchemes = {"http", "https", "HTTP",   "ws",         "wss",  "ftp", "file",
                                           "foo",  "data",  "mailto", "javascript", "blob", "sc",  "a+b.c"};
// Separators include backslashes, a tab and extra slashes, which special and non-special schemes
// treat differently.
const std::vector<std::string> kAfterScheme = {"://", ":", ":/", ":///", ":\\\\", "://\t", ":////"};
// The repeated empty entries raise the share of URLs without user info. kPorts, kQueries and
// kFragments repeat their empty entries the same way.
const std::vector<std::string> kUserInfo = {"",         "",     "",  "user@",     "user:pass@", ":@",
                                            "u%40x:p@", "a b@", "@", "us:er:pw@", "\xC3\xA9@"};
// Hosts mix IPv4 in other bases and out of range, valid and invalid IPv6, internationalised names,
// percent escapes and forbidden characters, so both successes and failures get compared.
const std::vector<std::string> kHosts = {"example.com",
                                         "EXAMPLE.COM",
                                         "a.b.c",
                                         "localhost",
                                         "127.0.0.1",
                                         "0x7f.1",
                                         "0177.0.0.1",
                                         "4294967295",
                                         "4294967296",
                                         "1.2.3.4.5",
                                         "[::1]",
                                         "[1:0::0:2]",
                                         "[::ffff:1.2.3.4]",
                                         "[1::2::3]",
                                         "b\u00FCcher.de",
                                         "\xE4\xBE\x8B\xE3\x81\x88.jp",
                                         "ex%41mple.com",
                                         "%zz",
                                         "a..b",
                                         "",
                                         "host.",
                                         "\xEF\xBC\xA1.com",
                                         "a%2eb",
                                         "[]",
                                         "x y",
                                         "1.2.3.09",
                                         "0x",
                                         "ho$t",
                                         "h\xC3\x9F.de"};
const std::vector<std::string> kPorts = {"",   "",       "",       ":80", ":443",   ":21", ":8080",
                                         ":0", ":65535", ":65536", ":",   ":00080", ":x"};
// Segments include encoded dot segments, drive-letter forms that matter to file URLs, and
// characters whose percent-encoding differs by component.
const std::vector<std::string> kSegments = {
    "a",  "b",  ".",   "..",  "%2e", ".%2E", "%2e%2e", "",  "c d", "\xC3\xA9",        "x\\y", "C:", "c|",
    "~u", "{}", "%5E", "%41", "a?b", "%",    "\"<>",   "`", "'",   "\xF0\x9F\x98\x80"};
const std::vector<std::string> kQueries = {"", "", "?", "?a=b", "?a b'c", "?\xC3\xA9=%41", "?x#", "?<\"'>"};
const std::vector<std::string> kFragments = {"", "", "#", "#f", "#a b", "#`x`", "#\xC3\xA9", "##"};
// Bases cover a special URL with a query and fragment, a file URL with a drive letter, a
// non-special URL, and one with credentials and a port.
const std::vector<std::string> kBases = {"http://example.org/foo/bar?q#f", "file:///C:/dir/file",
                                         "sc://h/a/b", "https://user:pw@h.test:8443/p/"};
const std::vector<std::string> kRelative = {"",    "/",    "//",     "?",       "#",
                                            "../", "./",   "//h2/x", "\\\\h3",  "/..//a",
                                            "x:y", "C|/x", "?q=1",   "../../a", " x "};

// The fixed seed makes each run generate the same 4000 inputs, so any mismatch reproduces.
struct Generator {
    std::mt19937 rng{20240521};
    template <typename T> const T& pick(const std::vector<T>& v) {
        // Uniform index into v. The vector must not be empty, or size() - 1 wraps around.
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    }
    // True when a draw from 0 to 99 falls below percent, e.g. chance(25) holds for draws 0 to 24.
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

    // Builds zero to four segments, each led by "/" or, about one time in ten, by a backslash. A
    // path ending in a dot-dot form gets "/z" appended, so it never ends in "..".
    std::string path() {
        std::string p;
        int n = std::uniform_int_distribution<int>(0, 4)(rng);
        std::string last;
        for (int i = 0; i < n; ++i) {
            last = pick(kSegments);
            p += (chance(10) ? "\\" : "/") + last;
        }
        if (last == ".." || last == ".%2E" || last == "%2e%2e") {
            p += "/z";
        }
        return p;
    }
    std::pair<std::string, std::optional<std::string>> next() {
        // About one input in four is a reference resolved against a random base; the rest are
        // absolute URLs.
        if (chance(25)) {
            std::string input = pick(kRelative);
            if (chance(50)) {
                std::string p = path();
                // An empty reference takes the path without its leading separator, so it resolves
                // against the base's directory instead of its root.
                input += input.empty() && !p.empty() ? p.substr(1) : p;
            }
            return {input + pick(kQueries) + pick(kFragments), pick(kBases)};
        }
        std::string input = pick(kSchemes) + pick(kAfterScheme) + pick(kUserInfo) + pick(kHosts) +
                            pick(kPorts) + path() + pick(kQueries) + pick(kFragments);
        // Now and then whitespace is wrapped around the input; both parsers must strip it.
        if (chance(5)) {
            input = " \t" + input + "\n ";
        }
        return {input, std::nullopt};
    }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UrlNodeCompare, GeneratedUrlsSerialiseAsNodeDoes) {
    if (access(kNode, X_OK) != 0) {
        GTEST_SKIP() << kNode << " is not installed; the second opinion needs Node's URL";
    }
    Generator gen;
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::pair<std::string, std::optional<std::string>>> inputs;
    // The JSON array is built in the same order as inputs, so result i belongs to input i. A null
    // base asks the script to parse without one.
    for (int i = 0; i < 4000; ++i) {
        inputs.push_back(gen.next());
        cases.push_back({inputs.back().first, inputs.back().second ? nlohmann::json(*inputs.back().second)
                                                                   : nlohmann::json(nullptr)});
    }
    const std::string dir = testing::TempDir();
    const std::string in_path = dir + "/url_node_compare_in.json",
                      out_path = dir + "/url_node_compare_out.json";
    // The temporary stream is flushed and closed at the end of this statement, before the script
    // reads the file.
    std::ofstream(in_path, std::ios::binary) << cases.dump();
    // The file paths are single-quoted for the shell, and URL_NODE_COMPARE_SCRIPT is a macro
    // naming the script.
    const std::string command =
        std::string(kNode) + " " + URL_NODE_COMPARE_SCRIPT + " '" + in_path + "' '" + out_path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Each result is a serialisation, or null for a failure. The size check makes sure every input
    // got one.
    const nlohmann::json results = nlohmann::json::parse(read_file(out_path));
    ASSERT_EQ(results.size(), inputs.size());

    int mismatches = 0, failures_agreed = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [input, base] = inputs[i];
        auto url = base ? fw::Url::parse(input, *base) : fw::Url::parse(input);
        std::optional<std::string> ours = url ? std::optional<std::string>(url->href()) : std::nullopt;
        std::optional<std::string> node =
            results[i].is_null() ? std::nullopt : std::optional<std::string>(results[i].get<std::string>());
        // Inputs that both sides reject are counted for the summary, not as mismatches.
        failures_agreed += !ours && !node;
        // Every mismatch is counted, but only the first 20 are reported as failures, which keeps
        // the output short.
        if (ours != node && ++mismatches <= 20) {
            ADD_FAILURE() << "input '" << input << "' base '" << base.value_or("") << "': ours "
                          << ours.value_or("<failure>") << ", node " << node.value_or("<failure>");
        }
    }
    std::cout << "[node] " << inputs.size() << " generated URLs compared, " << mismatches << " mismatches, "
              << failures_agreed << " failures on both sides\n";
    EXPECT_EQ(mismatches, 0);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
}

} // namespace
