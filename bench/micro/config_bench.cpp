// The list rules every request runs: the extension lists of the cache
// decision and the deny list.

#include <benchmark/benchmark.h>

#include <string>

#include "config/ProxySettings.h"

namespace {

void BM_ExtensionListMatch(benchmark::State& state) {
  // The default ForceCacheExt list; "png" is not in it, so every item is compared.
  const std::string list = "jpg;gif;jpeg;";
  for (auto _ : state) {
    bool hit = ProxySettings::ExtensionListMatch("GIF", list);
    bool miss = ProxySettings::ExtensionListMatch("png", list);
    benchmark::DoNotOptimize(hit);
    benchmark::DoNotOptimize(miss);
  }
}
BENCHMARK(BM_ExtensionListMatch);

void BM_ExtensionListMatchLongList(benchmark::State& state) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += "ext" + std::to_string(i) + ";";
  for (auto _ : state) {
    bool miss = ProxySettings::ExtensionListMatch("html", list);
    benchmark::DoNotOptimize(miss);
  }
}
BENCHMARK(BM_ExtensionListMatchLongList);

// A request that no record refuses is compared with every record: the worst
// case of a full deny list.
void BM_IsUrlDenied(benchmark::State& state) {
  ProxySettings settings;
  const int records = static_cast<int>(state.range(0));
  for (int i = 0; i < records; ++i) {
    std::string url = "http://Ads" + std::to_string(i) + ".Tracker.example/banner/";
    std::string extensions = (i % 3 == 0) ? "gif;jpg" : "";
    if (!settings.SetDenyEntry(i, url, extensions, i % 2)) {
      state.SkipWithError("SetDenyEntry refused a record");
      return;
    }
  }
  const std::string request = "http://www.example.test/news/2026/12/photo-of-the-day.jpg";
  for (auto _ : state) {
    bool denied = settings.IsUrlDenied(request, "jpg");
    benchmark::DoNotOptimize(denied);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
}
BENCHMARK(BM_IsUrlDenied)->Arg(0)->Arg(10)->Arg(1000);

// The same, with every record sharing the request's scheme and host start,
// so no record can be told apart by its first bytes.
void BM_IsUrlDeniedSameHostStart(benchmark::State& state) {
  ProxySettings settings;
  const int records = static_cast<int>(state.range(0));
  for (int i = 0; i < records; ++i) {
    if (!settings.SetDenyEntry(i, "http://www.example.test/ads/" + std::to_string(i) + "/", "", 0)) {
      state.SkipWithError("SetDenyEntry refused a record");
      return;
    }
  }
  const std::string request = "http://www.example.test/news/2026/12/photo-of-the-day.jpg";
  for (auto _ : state) {
    bool denied = settings.IsUrlDenied(request, "jpg");
    benchmark::DoNotOptimize(denied);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
}
BENCHMARK(BM_IsUrlDeniedSameHostStart)->Arg(1000);

}  // namespace
