#pragma once
// The language of the proxy's own pages (status, cache, queue, search) and
// their texts. The Japanese text is the source; it is marked in the code as
// MESSAGE_TEXT("StatusPages", "...") so that the translation file
// (translations/korvane_en.ts, context StatusPages) collects it, and the
// English is taken from that file at build time.
//
// Threads: any; the table is built once and never changed.

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane {

enum class PageLanguage : int {
  kJapanese,  // the source texts
  kEnglish,
};

class PageText {
 public:
  // The language a browser asks for with its Accept-Language value: Japanese
  // when it prefers Japanese to English (a higher q, or the same q and
  // listed first; "*" stands for either), English otherwise, also when the
  // field is missing or names neither.
  static PageLanguage LanguageFor(std::string_view acceptLanguage);

  // "ja" or "en", for lang attributes and Content-Language.
  static std::string_view Code(PageLanguage language);

  // `source` (a MESSAGE_TEXT of the StatusPages context) in `language`; the
  // source itself when the file has no finished translation of it.
  static std::string_view Of(PageLanguage language, std::string_view source);

  // Of, then each "%s" replaced by the next of `fills` in order.
  static std::string Filled(PageLanguage language, std::string_view source,
                            std::initializer_list<std::string_view> fills);
};

}  // namespace korvane
