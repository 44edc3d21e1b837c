// The search index over a tree of stored pages: the search page's answer
// over 100 000 indexed pages (the target: 50 ms or less), the database's
// size against the visible text it indexed (the target: under half), and
// the care thread indexing 10 000 stored pages from the tree.
//
// The pages are HTML as sites serve it (a head with a style sheet and a
// script, a navigation bar, an article of paragraphs, a footer; a third of
// them gzip-coded), their text generated prose: seven in ten English (a
// Zipf-drawn vocabulary of the common English words and many rarer made-up
// ones, sentences of 6 to 24 words), three in ten Japanese (kanji
// compounds and katakana words with particles and verb endings, sentences
// ending in 。), each page's text about 4.5 KB on average (log-normal).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cache/CacheCare.h"
#include "cache/SearchIndex.h"
#include "cache/StoredPageText.h"
#include "config/ProxySettings.h"
#include "proxy/SearchPage.h"

using namespace korvane;

namespace {

// U+XXXX as UTF-8.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

constexpr const char* kCommonEnglish[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "I", "this", "are", "or", "his", "from", "at", "which", "but",
    "have", "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "she", "other",
    "its", "may", "these", "about", "than", "some", "time", "what", "up", "out", "only", "into",
    "them", "two", "first", "new", "also", "our", "any", "over", "such", "like", "after", "most",
    "made", "many", "before", "must", "through", "back", "years", "where", "much", "your", "way",
    "well", "down", "should", "because", "each", "just", "those", "people", "how", "too",
    "little", "state", "good", "very", "make", "world", "still", "own", "see", "men", "work",
    "long", "get", "here", "between", "both", "life", "being", "under", "never", "day", "same",
    "another", "know", "while", "last", "might", "great", "old", "year", "off", "come", "since",
    "against", "go", "came", "right", "used", "take", "three", "house", "city", "water", "page",
    "search", "home", "news", "weather", "market", "school", "music", "game", "price", "story"};

class Prose {
 public:
  explicit Prose(unsigned seed) : random_(seed) {
    for (const char* word : kCommonEnglish) english_.push_back(word);
    const char* onsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t",
                            "v", "w", "st", "tr", "ch", "sh", "th", "pl", "gr", "br", "cl"};
    const char* vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "io", "ee"};
    const char* codas[] = {"", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "m"};
    while (english_.size() < 30000) {
      std::string word;
      const int syllables = 1 + static_cast<int>(random_() % 3);
      for (int s = 0; s < syllables; ++s) {
        word += onsets[random_() % std::size(onsets)];
        word += vowels[random_() % std::size(vowels)];
        word += codas[random_() % std::size(codas)];
      }
      english_.push_back(word);
    }
    // Kanji compounds of two or three from 2 000 kanji, and katakana words.
    std::vector<std::string> kanji;
    for (int i = 0; i < 2000; ++i) kanji.push_back(Utf8(0x4E00 + (i * 7919) % 20000));
    while (japanese_.size() < 12000) {
      std::string word;
      if (random_() % 5 == 0) {
        const int length = 2 + static_cast<int>(random_() % 4);
        for (int k = 0; k < length; ++k) word += Utf8(0x30A2 + random_() % 82);
      } else {
        const int length = 2 + static_cast<int>(random_() % 4 == 0);
        for (int k = 0; k < length; ++k) word += kanji[Zipf(kanji.size())];
      }
      japanese_.push_back(word);
    }
    englishRank_ = Weights(english_.size());
    japaneseRank_ = Weights(japanese_.size());
  }

  const std::string& EnglishWord(std::size_t rank) const { return english_[rank]; }
  const std::string& JapaneseWord(std::size_t rank) const { return japanese_[rank]; }

  std::string English(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
      const int words = 6 + static_cast<int>(random_() % 19);
      for (int w = 0; w < words; ++w) {
        std::string word = english_[englishRank_(random_)];
        if (w == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        text += word;
        text += w + 1 == words ? ". " : (random_() % 10 == 0 ? ", " : " ");
      }
    }
    return text;
  }

  std::string Japanese(std::size_t bytes) {
    const char* particles[] = {"は", "が", "を", "に", "の", "で", "と", "も", "へ", "から", "まで", "より"};
    const char* endings[] = {"する", "した", "します", "しました", "です", "でした", "ある",
                             "あった", "いる", "ない", "なる", "された", "られる", "だろう"};
    std::string text;
    while (text.size() < bytes) {
      const int phrases = 2 + static_cast<int>(random_() % 4);
      for (int p = 0; p < phrases; ++p) {
        text += japanese_[japaneseRank_(random_)];
        text += particles[random_() % std::size(particles)];
        if (random_() % 6 == 0) text += "、";
      }
      text += japanese_[japaneseRank_(random_)];
      text += endings[random_() % std::size(endings)];
      text += "。";
    }
    return text;
  }

  // A log-normal length about `mean` on average.
  std::size_t Length(double mean) {
    std::lognormal_distribution<double> length(std::log(mean) - 0.18, 0.6);
    return static_cast<std::size_t>(std::clamp(length(random_), 300.0, 60000.0));
  }

  std::mt19937& random() { return random_; }

 private:
  std::size_t Zipf(std::size_t n) {
    std::discrete_distribution<std::size_t> rank = Weights(n);
    return rank(random_);
  }
  static std::discrete_distribution<std::size_t> Weights(std::size_t n) {
    std::vector<double> weights;
    for (std::size_t r = 1; r <= n; ++r) weights.push_back(1.0 / static_cast<double>(r));
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  std::mt19937 random_;
  std::vector<std::string> english_;
  std::vector<std::string> japanese_;
  std::discrete_distribution<std::size_t> englishRank_;
  std::discrete_distribution<std::size_t> japaneseRank_;
};

std::string Gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Markup around the prose: a style sheet, a script, links, a footer.
std::string PageHtml(Prose& prose, bool japanese, const std::string& title, const std::string& text) {
  std::mt19937& random = prose.random();
  std::string html = std::string("<!DOCTYPE html><html lang=\"") + (japanese ? "ja" : "en") +
                     "\"><head><meta charset=\"utf-8\"><title>" + title + "</title>\n<style>\n";
  const int rules = 20 + static_cast<int>(random() % 60);
  for (int r = 0; r < rules; ++r) {
    html += ".c" + std::to_string(random() % 500) + " { margin: " + std::to_string(random() % 20) +
            "px; color: #" + std::to_string(100000 + random() % 800000) + "; }\n";
  }
  html += "</style>\n<script>\n";
  const int functions = 10 + static_cast<int>(random() % 50);
  for (int f = 0; f < functions; ++f) {
    html += "function f" + std::to_string(f) + "(a, b) { return document.getElementById('x" +
            std::to_string(random() % 900) + "') ? a + b : a * " + std::to_string(random() % 9) + "; }\n";
  }
  html += "</script></head>\n<body><header><nav>";
  for (int l = 0; l < 12; ++l) {
    html += "<a class=\"nav\" href=\"/section/" + std::to_string(l) + "\">" +
            (japanese ? prose.JapaneseWord(l * 3) : prose.EnglishWord(100 + l)) + "</a> ";
  }
  html += "</nav></header>\n<main><article><h1>" + title + "</h1>\n<p>";
  const std::string_view period = japanese ? "。" : ". ";
  std::size_t sentences = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(period, at);
    end = end == std::string::npos ? text.size() : end + period.size();
    html.append(text, at, end - at);
    at = end;
    if (++sentences % 5 == 0) html += "</p>\n<p>";
  }
  html += "</p></article></main>\n<footer><a href=\"/about\">About</a> <a href=\"/privacy\">Privacy</a>"
          " &copy; 2026</footer></body></html>\n";
  return html;
}

struct StoredTree {
  std::filesystem::path dir;
  std::uint64_t textBytes = 0;  // the visible text the index is given
  std::uint64_t htmlBytes = 0;  // the pages as served, before any coding
  Prose prose{11};

  explicit StoredTree(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    dir = ::mkdtemp(pattern.data());
  }
  ~StoredTree() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void Write(int pages) {
    for (int p = 0; p < pages; ++p) {
      const bool japanese = prose.random()() % 10 < 3;
      const std::size_t length = prose.Length(4500);
      const std::string title = japanese ? prose.Japanese(40) : prose.English(40);
      const std::string text = japanese ? prose.Japanese(length) : prose.English(length);
      const std::string html = PageHtml(prose, japanese, title.substr(0, title.find_first_of(".。")), text);
      const bool gzip = p % 3 == 0;
      std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";
      if (gzip) header += "Content-Encoding: gzip\r\n";
      const std::string body = gzip ? Gzipped(html) : html;
      header += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      const std::filesystem::path file = dir / ("host" + std::to_string(p % 200) + ".test") /
                                         ("dir" + std::to_string(p % 50)) /
                                         ("page" + std::to_string(p) + ".html");
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << body;
      std::ofstream(file.string() + ".Hhd", std::ios::binary) << header;
      const std::optional<StoredPageText> visible = PageTextOf(header, body);
      if (visible) textBytes += visible->title.size() + visible->text.size();
      htmlBytes += html.size();
    }
  }

  std::uint64_t DatabaseBytes() const {
    std::uint64_t bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
      std::error_code missing;
      const auto size = std::filesystem::file_size(dir / (std::string(SearchIndex::kFileName) + suffix), missing);
      if (!missing) bytes += size;
    }
    return bytes;
  }
};

struct IndexedTree {
  StoredTree tree{"korvane-search-bench"};
  ProxySettings settings;
  CacheCare care;
  double secondsToIndex = 0;
};

constexpr int kPages = 100000;

// Built once for the searches of this file, by the care thread as at a
// start; its folder goes at exit.
IndexedTree& Indexed() {
  static std::unique_ptr<IndexedTree> built = [] {
    auto b = std::make_unique<IndexedTree>();
    b->tree.Write(kPages);
    b->settings.SetCacheDir(b->tree.dir.string());
    b->settings.SetSearchIndex(1);
    const auto start = std::chrono::steady_clock::now();
    b->care.Start(b->settings);
    b->care.WaitIdle(std::chrono::minutes(30));
    b->secondsToIndex = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return b;
  }();
  return *built;
}

// The search page's first page of hits (20, best first) for `query`.
void Search(benchmark::State& state, const std::string& query) {
  IndexedTree& b = Indexed();
  std::size_t shown = 0;
  for (auto _ : state) {
    shown = FindPages(b.care, query, 0).hits.size();
    benchmark::DoNotOptimize(shown);
  }
  const std::vector<std::string> terms = SearchIndex::TermsOf(query);
  // No more hits than the ranked window: every hit ranked (else the
  // newest `window` of them).
  const std::size_t window = SearchIndex::RankedWindow(SearchIndex::MatchExpression(terms));
  const bool ranked = b.care.search().Candidates(terms, window, 1).empty();
  state.counters["window"] = static_cast<double>(window);
  state.counters["hits_shown"] = static_cast<double>(shown);
  // Pages the index gave for the query (beyond the window: window + 1).
  state.counters["candidates"] = static_cast<double>(
      b.care.search().Candidates(terms, 0, window + 1).size());
  state.counters["ranked"] = ranked ? 1 : 0;
  state.counters["pages"] = static_cast<double>(b.care.search().RowCount());
  state.counters["text_MB"] = static_cast<double>(b.tree.textBytes) / 1e6;
  state.counters["db_MB"] = static_cast<double>(b.tree.DatabaseBytes()) / 1e6;
  state.counters["db_per_text"] =
      static_cast<double>(b.tree.DatabaseBytes()) / static_cast<double>(b.tree.textBytes);
  state.counters["index_s"] = b.secondsToIndex;
}

const Prose& Words() { return Indexed().tree.prose; }

// "the": in every English page.
void BM_SearchCommonWord(benchmark::State& state) { Search(state, Words().EnglishWord(0)); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

// A made-up word of middle rank: in a few thousand pages.
void BM_SearchMiddleWord(benchmark::State& state) { Search(state, Words().EnglishWord(400)); }
BENCHMARK(BM_SearchMiddleWord)->Unit(benchmark::kMillisecond);

// A rarer word: in about 500 pages.
void BM_SearchRareWord(benchmark::State& state) { Search(state, Words().EnglishWord(12000)); }
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond);

// The most common word whose hits are all in the ranked window (at most
// kRankedWindow pages hold its trigrams).
// A Japanese word of three characters, whose one trigram is the word: the
// made-up English words share their trigrams with too many others to stay
// in the window at 100 000 pages.
void BM_SearchRankedMostHits(benchmark::State& state) {
  IndexedTree& b = Indexed();
  std::string word;
  for (std::size_t r = 100; r < 12000 && word.empty(); r += 10) {
    const std::string& candidate = Words().JapaneseWord(r);
    if (candidate.size() < 9) continue;  // three kanji at least
    const std::size_t window = SearchIndex::RankedWindow(SearchIndex::MatchExpression({candidate}));
    if (b.care.search().Candidates({candidate}, window, 1).empty()) word = candidate;
  }
  Search(state, word);
}
BENCHMARK(BM_SearchRankedMostHits)->Unit(benchmark::kMillisecond);

// One of the rarest words (its trigrams are in many pages all the same).
void BM_SearchRarestWord(benchmark::State& state) { Search(state, Words().EnglishWord(29000)); }
BENCHMARK(BM_SearchRarestWord)->Unit(benchmark::kMillisecond);

void BM_SearchRareJapaneseWord(benchmark::State& state) {
  Search(state, Words().JapaneseWord(6000) + "を");
}
BENCHMARK(BM_SearchRareJapaneseWord)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWords(benchmark::State& state) {
  Search(state, Words().EnglishWord(300) + " " + Words().EnglishWord(2000));
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);

void BM_SearchThreeCharacters(benchmark::State& state) {
  Search(state, Words().EnglishWord(5000).substr(0, 3));
}
BENCHMARK(BM_SearchThreeCharacters)->Unit(benchmark::kMillisecond);

void BM_SearchJapaneseWord(benchmark::State& state) { Search(state, Words().JapaneseWord(1500)); }
BENCHMARK(BM_SearchJapaneseWord)->Unit(benchmark::kMillisecond);

// Two characters: looked up as the trigrams that begin with them. A verb
// ending in most Japanese pages, and a compound of two kanji.
void BM_SearchTwoKana(benchmark::State& state) { Search(state, "ある"); }
BENCHMARK(BM_SearchTwoKana)->Unit(benchmark::kMillisecond);

void BM_SearchTwoKanji(benchmark::State& state) {
  std::size_t r = 50;
  while (Words().JapaneseWord(r).size() != 6 || Words().JapaneseWord(r)[0] == '\xE3') ++r;
  Search(state, Words().JapaneseWord(r));
}
BENCHMARK(BM_SearchTwoKanji)->Unit(benchmark::kMillisecond);

// A common compound and its particle: three characters or more.
void BM_SearchJapanesePhrase(benchmark::State& state) {
  Search(state, Words().JapaneseWord(20) + "の");
}
BENCHMARK(BM_SearchJapanesePhrase)->Unit(benchmark::kMillisecond);

// One stored page's text read as the ranking and the check of a hit read it:
// header and data file, coding undone, visible text taken.
void BM_ReadStoredPageText(benchmark::State& state) {
  static StoredTree tree("korvane-page-text-bench");
  if (tree.htmlBytes == 0) tree.Write(300);
  std::vector<std::string> paths;
  for (int p = 0; p < 300; ++p) {
    paths.push_back((tree.dir / ("host" + std::to_string(p % 200) + ".test") / ("dir" + std::to_string(p % 50)) /
                     ("page" + std::to_string(p) + ".html")).string());
  }
  std::size_t n = 0;
  for (auto _ : state) {
    std::optional<StoredPageText> page = ReadStoredPageText(paths[n++ % paths.size()]);
    benchmark::DoNotOptimize(page);
  }
  state.counters["html_KB_a_page"] = static_cast<double>(tree.htmlBytes) / 300 / 1e3;
}
BENCHMARK(BM_ReadStoredPageText)->Unit(benchmark::kMicrosecond);

// 10 000 stored pages indexed from the tree by the care thread at start:
// the walk, the reconciliation, every page read, decoded and put in the
// index, and the merge after it, until the care is idle; then the size.
void BM_CareIndexesTenThousandStoredPages(benchmark::State& state) {
  StoredTree tree("korvane-care-index-bench");
  tree.Write(10000);
  std::size_t rows = 0;
  for (auto _ : state) {
    std::filesystem::remove(tree.dir / SearchIndex::kFileName);
    ProxySettings settings;
    settings.SetCacheDir(tree.dir.string());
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
  state.counters["text_MB"] = static_cast<double>(tree.textBytes) / 1e6;
  state.counters["html_MB"] = static_cast<double>(tree.htmlBytes) / 1e6;
  state.counters["db_MB"] = static_cast<double>(tree.DatabaseBytes()) / 1e6;
  state.counters["db_per_text"] =
      static_cast<double>(tree.DatabaseBytes()) / static_cast<double>(tree.textBytes);
}
BENCHMARK(BM_CareIndexesTenThousandStoredPages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
