#pragma once
// The proxy's search page, /search?q=WORDS&p=N: the stored pages that hold
// every word, best first, 20 a page, each with its title as a link to its
// URL (which the browser then gets through the proxy, from the cache when
// offline), a snippet of its text with the words marked, and the time it was
// stored.
//
// FindPages asks the index for candidates (SearchIndex.h) and reads each
// candidate's copy to make the snippet; a candidate whose text does not
// hold every word (the index knows only pieces of three characters) or
// whose copy is gone is passed over. RenderSearchPage is a function of its
// values. Threads: a worker serving the page; the index locks itself.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/PageText.h"
#include "proxy/SelfAnswer.h"
#include "proxy/SelfRequest.h"

namespace korvane {

class CacheCare;

struct SearchHit {
  std::string url;
  std::string title;
  std::string snippetHtml;  // escaped text with <mark> around the words
  std::time_t stored = 0;
};

struct SearchResults {
  PageLanguage language = PageLanguage::kJapanese;
  std::string query;   // as typed
  std::size_t page = 0;  // 0-based
  std::vector<SearchHit> hits;
  bool more = false;       // a further page has hits
  bool tooShort = false;   // no word of three characters or more
};

inline constexpr std::size_t kSearchPageSize = 20;

SearchResults FindPages(CacheCare& care, std::string_view query, std::size_t page);

// The snippet of `text` around the first word found: at most about 200
// bytes, HTML-escaped, each occurrence of a word (letter case of ASCII
// ignored) in <mark>. Empty when no word occurs.
std::string SnippetHtml(std::string_view text, const std::vector<std::string>& words);

std::string RenderSearchPage(const SearchResults& results);

// GET /search?q=WORDS&p=N; 404 while this run keeps no search index.
SelfAnswer AnswerSearchPage(const SelfRequest& request);

}  // namespace korvane
