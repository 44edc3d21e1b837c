// Turning a request URL into its place in the cache tree, which every request
// does once, whether or not it is served from the cache.

#include <benchmark/benchmark.h>

#include <string>

#include "cache/CacheEntry.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

void BM_ResolveUrl(benchmark::State& state) {
  ProxySettings settings;
  const std::string dir = "/home/user/.cache/korvane";
  const std::string url = "http://www.example.test/news/2026/12/photo%20of%20the%20day.jpg?size=large";
  for (auto _ : state) {
    CacheEntry entry(settings);
    bool ok = entry.ResolveUrl(dir, url, "");
    std::string extension;
    entry.ResourceExtension(extension);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(extension);
  }
}
BENCHMARK(BM_ResolveUrl);

void BM_ResolveUrlDeepPath(benchmark::State& state) {
  ProxySettings settings;
  const std::string dir = "/home/user/.cache/korvane/";
  std::string url = "http://static.example.test";
  for (int i = 0; i < 20; ++i) url += "/level" + std::to_string(i);
  url += "/";
  for (auto _ : state) {
    CacheEntry entry(settings);
    bool ok = entry.ResolveUrl(dir, url, "");
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(entry.relDataPath);
  }
}
BENCHMARK(BM_ResolveUrlDeepPath);

}  // namespace
