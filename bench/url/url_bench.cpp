// Parsing a service URL, and parsing plus the navigation allow-list, over the URLs of
// service_urls.txt (the host's service host is assumed to be the default one there).
#include "service_url.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Read once, on the first call, from the file URL_BENCH_URLS names; blank lines are skipped so
// indexes count only URLs, and an unreadable file gives an empty list and no benchmark runs.
const std::vector<std::string>& service_urls() {
    static const std::vector<std::string> urls = [] {
        std::vector<std::string> out;
        std::ifstream in(URL_BENCH_URLS);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                out.push_back(line);
            }
        }
        return out;
    }();
    return urls;
}

void BM_ParseServiceUrl(benchmark::State& state) {
    // at throws for an index beyond the list.
    const std::string& text = service_urls().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto url = fw::Url::parse(text);
        benchmark::DoNotOptimize(url);
    }
    state.SetLabel(text);
}

void BM_ParseAndJudgeServiceUrl(benchmark::State& state) {
    const std::string& text = service_urls().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto url = fw::Url::parse(text);
        // The allow-list is only consulted when parsing succeeds; an unparsed URL counts as not
        // allowed.
        bool allowed = url && nuvek::is_allowed_navigation("acme", *url);
        benchmark::DoNotOptimize(allowed);
    }
    state.SetLabel(text);
}

// One run per URL, its argument being the URL's index in the list.
void each_url(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < service_urls().size(); ++i) {
        b->Arg(static_cast<int>(i));
    }
}

} // namespace

// Apply calls each_url at registration, during static initialisation, so the file is read before
// main.
BENCHMARK(BM_ParseServiceUrl)->Apply(each_url);
BENCHMARK(BM_ParseAndJudgeServiceUrl)->Apply(each_url);
BENCHMARK_MAIN();
