#include "fw/base64.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

namespace {

std::string encoded_input(std::size_t bytes) {
    return fw::base64_encode(fw::random_bytes(bytes));
}

// Throughput is counted in input characters per second.
void BM_Base64DecodeStrict(benchmark::State& state) {
    const std::string text = encoded_input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto decoded = fw::base64_decode_strict(text);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64DecodeStrict)->Arg(3 * 1024)->Arg(768 * 1024)->Arg(12'000'000);

// libsodium's own decoder on the same input, for scale (it is not used: it accepts ignored
// characters and does not insist on canonical padding bits unless told).
void BM_Base64DecodeLibsodium(benchmark::State& state) {
    const std::string text = encoded_input(static_cast<std::size_t>(state.range(0)));
    std::string out(text.size() / 4 * 3, '\0');
    for (auto _ : state) {
        size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64DecodeLibsodium)->Arg(12'000'000);

} // namespace
