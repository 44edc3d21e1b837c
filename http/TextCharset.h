#pragma once
// Turning a page's bytes into UTF-8 for the search index: finding the
// charset a page says it uses, and converting with the C library's iconv.
// Threads: any (each conversion opens its own converter).

#include <string>
#include <string_view>

namespace korvane {

// The lower-cased value of the charset parameter of a Content-Type value
// ("text/html; charset=\"Shift_JIS\"" -> "shift_jis"), empty when absent.
std::string CharsetOfContentType(std::string_view contentType);

// The charset an HTML page declares in its first 1024 bytes: a byte order
// mark, <meta charset=...> or <meta http-equiv=... content="...;
// charset=...">. Lower-cased; empty when none is declared.
std::string DeclaredHtmlCharset(std::string_view page);

// `bytes` in `charset` as UTF-8. Known labels: UTF-8; ISO-8859-1, US-ASCII
// and Windows-1252 (all read as Windows-1252, as browsers do); Shift_JIS
// and its Windows form; EUC-JP; any other label iconv knows. An empty or
// unknown label reads the bytes as UTF-8 when they are valid UTF-8, else as
// Windows-1252. A byte sequence that is invalid in the charset becomes
// U+FFFD; a byte order mark is dropped.
std::string TextToUtf8(std::string_view bytes, std::string_view charset);

// True when `bytes` are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace korvane
