/*
 * Answers a search over the stored pages with an HTML list of hits. AnswerSearchPage takes the
 * words and the page number from the query string, FindPages collects the hits, and
 * RenderSearchPage turns them into markup. The index proposes candidates, and the text of the
 * stored copy decides whether a candidate counts. Matching runs on copies folded to lower case,
 * while the snippet is cut from the unfolded text at the same byte offsets.
 */
#include "proxy/SearchPage.h"

#include <optional>

#include "base/AsciiCase.h"
#include "cache/CacheCare.h"
#include "cache/SearchIndex.h"
#include "cache/StoredPageText.h"
#include "core/MessageLanguage.h"
#include "http/HtmlEscape.h"
#include "proxy/StatusAnswers.h"
#include "proxy/StatusPages.h"

namespace korvane {

namespace {

// Both distances are in bytes, not characters. A first match at offset 100 that is 5 bytes long
// gives a window from 40 to 245, before the ends are moved to whole characters.
constexpr std::size_t kSnippetBefore = 60;
constexpr std::size_t kSnippetAfter = 140;
// Candidates read beyond those shown, for words the index only half knew.
constexpr std::size_t kSpareCandidates = 200;

// Replaces byte by byte and keeps the length, so an offset found in the folded copy also fits the
// original. SnippetHtml depends on this.
std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii::ToLower(c);
  return out;
}

// UTF-8 bytes of the form 10xxxxxx lie inside a character. In E3 81 82 the last two are such
// bytes, and a cut before either would split the character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first occurrence of any word in `folded` from `from`: its position and
// the word's length; npos when none.
std::size_t FirstWord(const std::string& folded, const std::vector<std::string>& words,
                      std::size_t from, std::size_t& length) {
  std::size_t best = std::string::npos;
  for (const std::string& word : words) {
    const std::size_t at = folded.find(word, from);
    // On a tie the longer word wins: with "cat" and "catalog" at the same place, the whole of
    // "catalog" gets marked. A word that is not found can still leave its size in `length`, so
    // callers must test the result for npos before they use it.
    if (at < best || (at == best && word.size() > length)) {
      best = at;
      length = word.size();
    }
  }
  return best;
}

std::string LocalDate(std::time_t when) {
  std::tm local{};
  // The dash remains as the text when the time cannot be converted.
  char text[32] = "-";
  if (::localtime_r(&when, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  }
  return text;
}

// Every word in the page's title or text, ASCII letter case ignored.
bool HoldsEveryWord(const StoredPageText& page, const std::vector<std::string>& folded) {
  const std::string text = Folded(page.text);
  const std::string title = Folded(page.title);
  for (const std::string& word : folded) {
    // The words may be spread over both places, one in the title and another in the text. They
    // must arrive folded, since only the page's side is folded here.
    if (text.find(word) == std::string::npos && title.find(word) == std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SnippetHtml(std::string_view text, const std::vector<std::string>& words) {
  std::vector<std::string> folded;
  for (const std::string& word : words) {
    // An empty word would match at every offset with length 0, and the marking loop below would
    // then never move forward.
    if (!word.empty()) folded.push_back(Folded(word));
  }
  const std::string haystack = Folded(text);
  std::size_t length = 0;
  const std::size_t first = FirstWord(haystack, folded, 0, length);
  if (first == std::string::npos) return {};
  // The offsets are unsigned, so the comparison keeps a match near the start from wrapping below
  // zero.
  std::size_t begin = first > kSnippetBefore ? first - kSnippetBefore : 0;
  while (begin > 0 && IsContinuation(text[begin])) --begin;
  std::size_t end = std::min(text.size(), first + length + kSnippetAfter);
  while (end < text.size() && IsContinuation(text[end])) ++end;
  std::string out = begin > 0 ? "…" : "";
  std::size_t at = begin;
  while (at < end) {
    std::size_t wordLength = 0;
    const std::size_t next = FirstWord(haystack, folded, at, wordLength);
    // A word that crosses the end of the window is not marked; the rest goes out as plain text.
    if (next == std::string::npos || next + wordLength > end) {
      out += HtmlEscape(text.substr(at, end - at));
      break;
    }
    // Escaping piece by piece, after the cut, keeps the offsets valid and leaves the <mark> tags
    // as real markup.
    out += HtmlEscape(text.substr(at, next - at));
    out.append("<mark>").append(HtmlEscape(text.substr(next, wordLength))).append("</mark>");
    at = next + wordLength;
  }
  if (end < text.size()) out += "…";
  return out;
}

SearchResults FindPages(CacheCare& care, std::string_view query, std::size_t page) {
  SearchResults results;
  results.query = query;
  results.page = page;
  const std::vector<std::string> words = SearchIndex::TermsOf(query);
  if (!care.search().LooksUp(words)) {
    results.tooShort = true;
    return results;
  }
  std::vector<std::string> folded;
  for (const std::string& word : words) folded.push_back(Folded(word));
  const std::string dir = care.Directory();
  // Counts verified hits, not index rows. Page 2 passes over 40 hits, however many candidates fail
  // in between, which is why the candidates are read from the start again.
  const std::size_t skip = page * kSearchPageSize;
  // One call: a ranked query reads every hit's copy each time it is asked.
  const std::vector<SearchIndex::Row> rows =
      care.search().Candidates(words, 0, skip + kSearchPageSize + 1 + kSpareCandidates);
  std::size_t verified = 0;
  for (const SearchIndex::Row& row : rows) {
    std::optional<StoredPageText> text = ReadStoredPageText(dir + row.key);
    if (!text || !HoldsEveryWord(*text, folded)) continue;
    // The increment happens for skipped hits too: with a skip of 20, the hits numbered 0 to 19 are
    // passed over and number 20 is the first one shown.
    if (verified++ < skip) continue;
    // One verified hit beyond a full page is enough to know that a next page has something to
    // show.
    if (results.hits.size() == kSearchPageSize) {
      results.more = true;
      return results;
    }
    std::string snippet = SnippetHtml(text->text, words);
    // The words may all be in the title, which leaves no snippet from the text.
    if (snippet.empty()) snippet = SnippetHtml(text->title, words);
    results.hits.push_back(SearchHit{row.url, row.title, std::move(snippet), row.stored});
  }
  return results;
}

std::string RenderSearchPage(const SearchResults& r) {
  const PageLanguage lang = r.language;
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  const std::string title = t(MESSAGE_TEXT("StatusPages", "保存したページの検索"));
  std::string out = PageHead(lang, "Korvane " + title);
  out += "<h1>" + title + "</h1>\n";
  out += "<form method=\"get\" action=\"/search\"><input type=\"search\" name=\"q\" size=\"40\" value=\"";
  out += HtmlEscape(r.query);
  out += "\"> <button type=\"submit\">" + t(MESSAGE_TEXT("StatusPages", "検索")) + "</button></form>\n";
  out += "<p><a href=\"/\">" + t(MESSAGE_TEXT("StatusPages", "状況ページへ")) + "</a></p>\n";
  // Tested before `tooShort`, so opening the page without a query shows the bare form and no
  // complaint.
  if (r.query.empty()) return out + "</body></html>\n";
  if (r.tooShort) {
    return out + "<p>" + t(MESSAGE_TEXT("StatusPages", "3文字以上の語で検索してください。")) +
           "</p>\n</body></html>\n";
  }
  if (r.hits.empty()) {
    return out + "<p>" + t(MESSAGE_TEXT("StatusPages", "見つかりませんでした。")) +
           "</p>\n</body></html>\n";
  }
  // Numbering continues across pages: page 1, the second one, starts at 21.
  out += "<ol class=\"hits\" start=\"" + std::to_string(r.page * kSearchPageSize + 1) + "\">\n";
  for (const SearchHit& hit : r.hits) {
    out.append("<li><a href=\"").append(HtmlEscape(hit.url)).append("\">");
    out.append(HtmlEscape(hit.title.empty() ? hit.url : hit.title)).append("</a><br>\n");
    out.append("<small>").append(HtmlEscape(hit.url)).append(" ");
    out.append(LocalDate(hit.stored)).append("</small><br>\n");
    // Goes out as it is, because SnippetHtml has already escaped it; escaping again would show the
    // <mark> tags as text.
    out.append(hit.snippetHtml).append("</li>\n");
  }
  out += "</ol>\n<p>";
  // The link texts here and below spell out 20, so they have to change together with
  // kSearchPageSize.
  if (r.page > 0) {
    out += "<a href=\"/search?q=" + FormEncoded(r.query) + "&amp;p=" + std::to_string(r.page - 1) +
           "\">" + t(MESSAGE_TEXT("StatusPages", "前の20件")) + "</a> ";
  }
  if (r.more) {
    out += "<a href=\"/search?q=" + FormEncoded(r.query) + "&amp;p=" + std::to_string(r.page + 1) +
           "\">" + t(MESSAGE_TEXT("StatusPages", "次の20件")) + "</a>";
  }
  return out + "</p>\n</body></html>\n";
}

SelfAnswer AnswerSearchPage(const SelfRequest& request) {
  SelfAnswer answer;
  if (!request.care.SearchActive()) {
    answer.status = 404;  // the search index is not kept: no such page
    return answer;
  }
  std::size_t number = 0;  // the page, 0-based; anything but up to 4 digits is the first
  const std::string page = FormValue(request.query, "p");
  // A missing `p` is empty, passes this test and gives page 0. The limit of four digits keeps the
  // number at 9999 or less, so the skip in FindPages stays below 200000.
  const bool digits = page.size() <= 4 && page.find_first_not_of("0123456789") == std::string::npos;
  for (char c : digits ? page : std::string()) number = number * 10 + static_cast<std::size_t>(c - '0');
  SearchResults results = FindPages(request.care, FormValue(request.query, "q"), number);
  // FindPages does not know the language, so it has to be set before rendering.
  results.language = request.language;
  answer.contentType = "text/html; charset=utf-8";
  answer.contentLanguage = PageText::Code(request.language);
  answer.body = RenderSearchPage(results);
  return answer;
}

}  // namespace korvane
