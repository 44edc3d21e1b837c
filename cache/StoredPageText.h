#pragma once
// The searchable text of a stored copy: its header and data files read, the
// body's transfer framing (chunked) and content coding (gzip, deflate)
// undone, its charset turned into UTF-8 and, for HTML, the visible text
// taken (http/HtmlText.h). Only 200 answers of type text/html,
// application/xhtml+xml or text/plain whose data file is at most
// kMaxIndexedBytes are read; the decoded body is cut at kMaxDecodedBytes.
//
// Threads: any; it reads files and holds nothing. Used by the cache-care
// thread when it indexes a copy and by the search page for its snippets.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

struct StoredPageText {
  std::string title;
  std::string text;
  std::time_t stored = 0;  // the header file's time
};

inline constexpr std::int64_t kMaxIndexedBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxDecodedBytes = 4 * 1024 * 1024;

enum class SearchableKind : int {
  kNone = 0,       // not a 200 answer of a searchable type
  kHtml = 1,
  kPlainText = 2,
};
// What a stored header block says of its body.
SearchableKind SearchableKindOf(std::string_view header);

// The text of the copy whose data file is `dataPath`; nothing when the copy
// is missing, not a page of a kind above, too large, or its coding unknown.
std::optional<StoredPageText> ReadStoredPageText(const std::string& dataPath);

// The same over a header block and a body already in memory.
std::optional<StoredPageText> PageTextOf(std::string_view header, std::string_view body);

// The body of an answer with its transfer framing and content coding
// undone (bytes, not yet in UTF-8); nothing for an unknown coding or a
// broken framing.
std::optional<std::string> DecodedBody(std::string_view header, std::string_view body);

// A chunked body without its framing; nothing when the framing is broken
// before the last chunk (what came before it is kept when a body is cut).
std::optional<std::string> Unchunked(std::string_view body);

}  // namespace korvane
