// Saving a 12,000,000-byte document sent as 16,000,000 Base64 characters: the checks, the strict
// decode and the atomic replace (fsync included) that save_workspace_file runs after the dialog.
// Heap use is counted by replacing the global allocation functions: the peak of live bytes during
// one save, above what was live before it, shows how many copies of the document the path holds.
// The page's text already exists before the save and counts as the first copy.
#include "files/chosen_file.hpp"
#include "files/document.hpp"

#include "fw/base64.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocated(void* p) {
    const std::size_t now = live_bytes.fetch_add(::malloc_usable_size(p)) + ::malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void* counted_new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    note_allocated(p);
    return p;
}

void counted_delete(void* p) noexcept {
    if (p != nullptr) {
        live_bytes.fetch_sub(::malloc_usable_size(p));
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return counted_new(size);
}
void* operator new[](std::size_t size) {
    return counted_new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    counted_delete(p);
}
void operator delete[](void* p) noexcept {
    counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_delete(p);
}

namespace {

constexpr std::size_t document_bytes = 12'000'000;

// The command's path from its arguments on: content read in place, checks and decode, then write.
bool save(const nlohmann::json& args, const std::string& destination) {
    const auto& content = args.at("content").get_ref<const std::string&>();
    auto document = nuvek::files::prepare_document(args.at("name").get_ref<const std::string&>(), content,
                                                   args.at("encoding").get<std::string>());
    if (!document || document->view().size() != document_bytes) {
        return false;
    }
    auto saved = nuvek::files::write_destination(destination, document->view());
    return saved && *saved;
}

void BM_SaveLargestBase64Document(benchmark::State& state) {
    const nlohmann::json args = {{"name", "report.pdf"},
                                 {"content", fw::base64_encode(fw::random_bytes(document_bytes))},
                                 {"encoding", "base64"}};
    std::string templ = (std::filesystem::temp_directory_path() / "nuvek-save-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = templ;
    const std::string destination = (dir / "report.pdf").string();
    std::size_t added_peak = 0;
    for (auto _ : state) {
        const std::size_t before = live_bytes.load();
        peak_bytes.store(before);
        if (!save(args, destination)) {
            state.SkipWithError("the save failed");
            break;
        }
        added_peak = std::max(added_peak, peak_bytes.load() - before);
    }
    const double text = static_cast<double>(args.at("content").get_ref<const std::string&>().size());
    state.counters["text_MB"] = text / 1e6;
    state.counters["added_peak_MB"] = static_cast<double>(added_peak) / 1e6;
    // The text plus the largest number of decoded-size buffers live at once.
    state.counters["copies_held"] =
        1.0 + static_cast<double>(added_peak) / static_cast<double>(document_bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document_bytes));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveLargestBase64Document)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
