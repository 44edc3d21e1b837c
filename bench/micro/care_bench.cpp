// The cache care: what a hit and a store cost the request path (the recency
// index's note) and the index's table bytes a copy, and how long the
// start-up walk and an eviction take for 100 000 stored copies.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache/CacheCare.h"
#include "cache/CacheIndex.h"

using namespace korvane;

namespace {

std::string Key(int i) { return "www.example.test/d" + std::to_string(i % 100) + "/f" + std::to_string(i); }

// An index of `n` copies and 1024 of its keys spread over it.
std::vector<std::string> FillIndex(CacheIndex& index, int n) {
  for (int i = 0; i < n; ++i) index.NoteStored(Key(i), 4096);
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back(Key((i * 7919) % n));
  return keys;
}

void BM_IndexNoteUsed(benchmark::State& state) {
  CacheIndex index;
  const std::vector<std::string> keys = FillIndex(index, static_cast<int>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) index.NoteUsed(keys[k++ & 1023]);
  state.counters["table_bytes_per_copy"] =
      static_cast<double>(index.TableBytes()) / static_cast<double>(index.CopyCount());
}
BENCHMARK(BM_IndexNoteUsed)->Arg(100000);

void BM_IndexNoteStored(benchmark::State& state) {
  CacheIndex index;
  const std::vector<std::string> keys = FillIndex(index, static_cast<int>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(index.NoteStored(keys[k++ & 1023], 4096));
}
BENCHMARK(BM_IndexNoteStored)->Arg(100000);

// 100 000 copies (a 1 KiB body and a small header each) in 100 directories:
// the walk that fills the index at start, then one eviction run that has to
// remove every copy (limit: 1 byte).
void BM_WalkAndEvict(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-care-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("mkdtemp");
      return;
    }
    const std::filesystem::path root = pattern;
    const std::string body(1024, 'b');
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n";
    for (int i = 0; i < n; ++i) {
      const std::filesystem::path data = root / Key(i);
      if (i < 100) std::filesystem::create_directories(data.parent_path());
      std::ofstream(data, std::ios::binary) << body;
      std::ofstream(data.string() + ".Hhd", std::ios::binary) << header;
    }
    state.ResumeTiming();

    CacheCare care;
    const auto walkStart = std::chrono::steady_clock::now();
    const CacheCare::WalkResult walked = care.WalkNow(root.string());
    const auto evictStart = std::chrono::steady_clock::now();
    const CacheCare::EvictResult evicted = care.EvictNow(root.string(), 1);
    const auto end = std::chrono::steady_clock::now();

    state.PauseTiming();
    state.counters["copies_walked"] = static_cast<double>(walked.copies);
    state.counters["copies_evicted"] = evicted.copies;
    state.counters["walk_s"] = std::chrono::duration<double>(evictStart - walkStart).count();
    state.counters["evict_s"] = std::chrono::duration<double>(end - evictStart).count();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WalkAndEvict)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
