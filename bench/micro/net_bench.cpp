// Minting a leaf certificate for a host (EC P-256 key, signed by the local
// authority) and taking a kept one from the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "net/LeafTable.h"
#include "net/LocalAuthority.h"

namespace {

using korvane::LocalAuthority;

// An authority made for the run in a temporary folder, removed at exit.
class BenchAuthority {
 public:
  BenchAuthority() {
    char pattern[] = "/tmp/korvane-bench-ca-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) folder_ = pattern;
    authority_.Open(folder_, static_cast<std::int64_t>(std::time(nullptr)));
  }
  ~BenchAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  LocalAuthority& authority() { return authority_; }

 private:
  std::string folder_;
  LocalAuthority authority_;
};

BenchAuthority& Shared() {
  static BenchAuthority authority;
  return authority;
}

void BM_MintLeaf(benchmark::State& state) {
  LocalAuthority& authority = Shared().authority();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (auto _ : state) {
    auto leaf = authority.Mint("www.example.org", now);
    if (leaf == nullptr) state.SkipWithError("the authority cannot mint");
    benchmark::DoNotOptimize(leaf);
  }
}
BENCHMARK(BM_MintLeaf)->Unit(benchmark::kMicrosecond);

void BM_KeptLeaf(benchmark::State& state) {
  korvane::LeafTable table(Shared().authority());
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  table.Get("www.example.org", now);
  for (auto _ : state) benchmark::DoNotOptimize(table.Get("www.example.org", now));
}
BENCHMARK(BM_KeptLeaf);

}  // namespace
