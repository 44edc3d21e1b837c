// The search index: a search over 100 000 indexed pages (the target: 50 ms
// or less), indexing speed, the database's size against the text it
// indexed, and the care thread indexing 10 000 stored pages from the tree. The pages are made of words drawn from a vocabulary with a few
// very common and many rare words, as running text has.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/CacheCare.h"
#include "cache/SearchIndex.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

constexpr int kPages = 100000;
constexpr int kWordsPerPage = 120;

std::vector<std::string> Vocabulary() {
  std::vector<std::string> words;
  std::mt19937 random(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 20000; ++i) {
    std::string word;
    const int length = 3 + static_cast<int>(random() % 8);
    for (int k = 0; k < length; ++k) word += letters[random() % letters.size()];
    words.push_back(word);
  }
  return words;
}

struct BuiltIndex {
  std::filesystem::path dir;
  std::unique_ptr<SearchIndex> index = std::make_unique<SearchIndex>();
  std::uint64_t textBytes = 0;
  double secondsToBuild = 0;
  std::vector<std::string> words;
};

// Built once for every benchmark of this file; its folder goes at exit.
BuiltIndex& Index() {
  static struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  } cleanup;
  static BuiltIndex* built = [] {
    auto* b = new BuiltIndex;
    char pattern[] = "/tmp/korvane-search-bench-XXXXXX";
    b->dir = ::mkdtemp(pattern);
    b->index->Open((b->dir / SearchIndex::kFileName).string());
    b->words = Vocabulary();
    std::mt19937 random(11);
    // Zipf-like: the word of rank r is drawn about 1/r as often.
    std::vector<double> weights;
    for (std::size_t r = 1; r <= b->words.size(); ++r) weights.push_back(1.0 / static_cast<double>(r));
    std::discrete_distribution<int> rank(weights.begin(), weights.end());
    const auto start = std::chrono::steady_clock::now();
    b->index->Begin();
    for (int p = 0; p < kPages; ++p) {
      SearchIndex::Page page;
      page.key = "host" + std::to_string(p % 500) + ".test/dir/page" + std::to_string(p);
      page.url = "http://" + page.key;
      page.title = b->words[rank(random)] + " " + b->words[rank(random)];
      for (int w = 0; w < kWordsPerPage; ++w) page.text += b->words[rank(random)] + ' ';
      page.stored = 1700000000 + p;
      b->textBytes += page.title.size() + page.text.size();
      b->index->Put(page);
      if (p % 1000 == 999) {
        b->index->Commit();
        b->index->Begin();
      }
    }
    b->index->Commit();
    b->secondsToBuild =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cleanup.dir = b->dir;
    return b;
  }();
  return *built;
}

void Report(benchmark::State& state) {
  BuiltIndex& b = Index();
  std::error_code ignored;
  std::uint64_t dbBytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    const auto size = std::filesystem::file_size(b.dir / (std::string(SearchIndex::kFileName) + suffix), ignored);
    if (!ignored) dbBytes += size;
  }
  state.counters["text_MB"] = static_cast<double>(b.textBytes) / 1e6;
  state.counters["db_MB"] = static_cast<double>(dbBytes) / 1e6;
  state.counters["db_per_text"] = static_cast<double>(dbBytes) / static_cast<double>(b.textBytes);
  state.counters["build_pages_per_s"] = kPages / b.secondsToBuild;
}

// The first page of hits (20, best first), as the search page asks.
void Search(benchmark::State& state, const std::vector<std::string>& terms) {
  BuiltIndex& b = Index();
  std::size_t found = 0;
  for (auto _ : state) {
    found = b.index->Candidates(terms, 0, 21).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits_shown"] = static_cast<double>(found);
  Report(state);
}

// The most common word: it is in nearly every page, so every page is ranked.
void BM_SearchCommonWord(benchmark::State& state) { Search(state, {Index().words[0]}); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

// A word of middle rank: in a few hundred pages.
void BM_SearchMiddleWord(benchmark::State& state) { Search(state, {Index().words[500]}); }
BENCHMARK(BM_SearchMiddleWord)->Unit(benchmark::kMillisecond);

// Two words, and three characters of a word.
void BM_SearchTwoWords(benchmark::State& state) {
  Search(state, {Index().words[3], Index().words[40]});
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);

void BM_SearchThreeCharacters(benchmark::State& state) {
  Search(state, {Index().words[100].substr(0, 3)});
}
BENCHMARK(BM_SearchThreeCharacters)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// 10 000 stored pages (about 2 KB of HTML each) indexed from the tree by the
// care thread at start: the walk, the reconciliation and every page read,
// decoded and put in the index, until the care is idle.
void BM_CareIndexesTenThousandStoredPages(benchmark::State& state) {
  const std::vector<std::string> words = Vocabulary();
  char pattern[] = "/tmp/korvane-care-index-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  std::mt19937 random(3);
  for (int p = 0; p < 10000; ++p) {
    const std::filesystem::path page =
        dir / ("host" + std::to_string(p % 50) + ".test") / ("page" + std::to_string(p) + ".html");
    std::filesystem::create_directories(page.parent_path());
    std::string html = "<html><head><title>" + words[random() % 2000] + "</title></head><body><p>";
    while (html.size() < 2000) html += words[random() % words.size()] + ' ';
    html += "</p></body></html>";
    std::ofstream(page, std::ios::binary) << html;
    std::ofstream(page.string() + ".Hhd", std::ios::binary)
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        << html.size() << "\r\n\r\n";
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    std::filesystem::remove(dir / SearchIndex::kFileName);
    ProxySettings settings;
    settings.SetCacheDir(dir.string());
    settings.SetSearchIndex(1);
    CacheCare care;
    care.Start(settings);
    care.WaitIdle(std::chrono::minutes(10));
    rows = care.search().RowCount();
    care.Stop();
  }
  state.counters["pages_indexed"] = static_cast<double>(rows);
  // The work is the care thread's: the rate is of the wall-clock time.
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_CareIndexesTenThousandStoredPages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
