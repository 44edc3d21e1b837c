#pragma once
// The language of the texts a person reads, and the English of the message
// texts that the service and the pool report through MessageSink. Japanese is
// the source text and the default; the English comes from the translation
// file translations/korvane_en.ts, compiled into a table at build time, so
// that a program without Qt (korvane-server) speaks it too.

#include <functional>
#include <string>

// Marks a message text for the translation file under `context`; the text
// itself stays the Japanese source.
#define MESSAGE_TEXT(context, text) text

namespace korvane {

class MessageLanguage {
 public:
  // Reads one environment variable; nullptr when it is not set.
  using Environment = std::function<const char*(const char* name)>;
  // Gives the translation of a source format, or nullptr when there is none.
  using Translator = std::function<std::string(const char* sourceFormat)>;

  // True when the locale's language is English. As gettext decides: LANGUAGE
  // (a colon-separated list; its first English or Japanese entry wins) unless
  // the locale is C or POSIX, then the first set and non-empty one of LC_ALL,
  // LC_MESSAGES and LANG. Anything else keeps the Japanese source texts.
  static bool WantsEnglish(const Environment& env);
  static bool WantsEnglish();  // from the process environment

  // For korvane-server, whose readers are terminals and service logs: true
  // only when the locale's language is Japanese, English for every other
  // locale, C and POSIX (and none set) included. LANGUAGE's first English or
  // Japanese entry decides unless the locale is C or POSIX; then LC_ALL,
  // LC_MESSAGES or LANG (the first set and non-empty).
  static bool WantsJapaneseOnTerminal(const Environment& env);
  static bool WantsJapaneseOnTerminal();  // from the process environment

  // The English of a message format itself ("%s" left in place), or the
  // format when the table has none.
  static std::string EnglishFormat(const char* format);

  // `text` rendered through `translate`: when it was made from one of the
  // message formats of the translation file (each "%s" filled in), the
  // translated format with the same fillings in the same order; any other
  // text, or a format without a translation, is returned unchanged.
  static std::string Translate(const std::string& text, const Translator& translate);
  // The English of `text` from the compiled table.
  static std::string English(const std::string& text);
};

}  // namespace korvane
