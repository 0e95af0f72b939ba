// The largest document a workspace page may save: 16,000,000 Base64 characters that decode to
// 12,000,000 bytes, decoded strictly and written with the atomic replace (fsync included) into a
// folder under the temporary directory. Peak memory is measured in a forked child whose peak
// resident size is reset just before the operation, so it shows what the operation adds on top of
// the input text the caller already holds.
#include "fw/atomic_file.hpp"
#include "fw/base64.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t document_bytes = 12'000'000;

// Resident sizes in KiB from /proc/self/status.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key + ":")) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

bool save(const std::string& text, const std::filesystem::path& target) {
    const auto bytes = fw::base64_decode_strict(text);
    return bytes && bytes->size() == document_bytes &&
           fw::atomic_replace(target, *bytes) == fw::ReplaceOutcome::ok;
}

struct Peak {
    double before_mib = 0;
    double peak_mib = 0;
};

Peak measure_peak(const std::string& text, const std::filesystem::path& target) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::malloc_trim(0); // freed heap pages of earlier runs would otherwise hide the new allocation
        std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM to the current VmRSS
        long r[2] = {status_kib("VmRSS"), -1};
        if (save(text, target)) {
            r[1] = status_kib("VmHWM");
        }
        (void)!::write(fds[1], r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    long r[2] = {-1, -1};
    (void)!::read(fds[0], r, sizeof r);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return {static_cast<double>(r[0]) / 1024.0, static_cast<double>(r[1]) / 1024.0};
}

void BM_SaveLargestBase64Document(benchmark::State& state) {
    const std::string text = fw::base64_encode(fw::random_bytes(document_bytes));
    std::string templ = (std::filesystem::temp_directory_path() / "fw-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = templ;
    const auto target = dir / "document.bin";
    const Peak peak = measure_peak(text, target);
    for (auto _ : state) {
        if (!save(text, target)) {
            state.SkipWithError("decode or replace failed");
            break;
        }
    }
    state.counters["rss_before_MiB"] = peak.before_mib;
    state.counters["peak_rss_MiB"] = peak.peak_mib;
    state.counters["added_MiB"] = peak.peak_mib - peak.before_mib;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveLargestBase64Document)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decode alone at the same size, to separate it from the disk work.
void BM_DecodeLargestBase64Document(benchmark::State& state) {
    const std::string text = fw::base64_encode(fw::random_bytes(document_bytes));
    for (auto _ : state) {
        auto bytes = fw::base64_decode_strict(text);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_DecodeLargestBase64Document)->Unit(benchmark::kMillisecond);

} // namespace
