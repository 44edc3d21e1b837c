// The list rules every request runs: the extension lists of the cache
// decision and the deny list.

#include <benchmark/benchmark.h>

#include <string>

#include "config/ProxySettings.h"

using namespace korvane;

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

// Matches one request that no record refuses against `records` records made
// by `entry(i, url, extensions, except)`: every record is compared.
template <class MakeEntry>
void RunIsUrlDenied(benchmark::State& state, MakeEntry entry) {
  ProxySettings settings;
  const int records = static_cast<int>(state.range(0));
  for (int i = 0; i < records; ++i) {
    std::string url, extensions;
    int except = 0;
    entry(i, url, extensions, except);
    if (!settings.SetDenyEntry(i, url, extensions, except)) {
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

// The worst case of a full deny list: records on other hosts, some with
// extension filters and exceptions.
void BM_IsUrlDenied(benchmark::State& state) {
  RunIsUrlDenied(state, [](int i, std::string& url, std::string& extensions, int& except) {
    url = "http://Ads" + std::to_string(i) + ".Tracker.example/banner/";
    extensions = (i % 3 == 0) ? "gif;jpg" : "";
    except = i % 2;
  });
}
BENCHMARK(BM_IsUrlDenied)->Arg(0)->Arg(10)->Arg(1000);

// The same, with every record sharing the request's scheme and host start,
// so no record can be told apart by its first bytes.
void BM_IsUrlDeniedSameHostStart(benchmark::State& state) {
  RunIsUrlDenied(state, [](int i, std::string& url, std::string&, int&) {
    url = "http://www.example.test/ads/" + std::to_string(i) + "/";
  });
}
BENCHMARK(BM_IsUrlDeniedSameHostStart)->Arg(1000);

}  // namespace
