/*
 * Picks the message language from the locale variables and translates texts whose placeholders are
 * already filled in. A finished text is matched against the table's source formats to recover its
 * fillings, which are then put into the translated format. The table is constant and the
 * environment and translator are passed in, so no call depends on an earlier one.
 */
#include "core/MessageLanguage.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace korvane {

namespace {

struct MessageText {
  const char* source;
  const char* english;
};
// The row with a null source ends the table: every search loop stops there, and the first matching
// row wins.
const MessageText kEnglish[] = {
#include "MessageTranslations.inc"
    {nullptr, nullptr},
};

// The language part of a locale name: "en" of "en_US.UTF-8@euro".
std::string_view LanguageOf(std::string_view locale) {
  const std::size_t end = locale.find_first_of("_.@");
  return locale.substr(0, end);
}

bool IsCLocale(std::string_view locale) {
  // Going through LanguageOf makes "C.UTF-8" count as C too.
  return locale.empty() || locale == "POSIX" || LanguageOf(locale) == "C";
}

// Matches `text` against `format`, each "%s" standing for any run of
// characters; the runs go to `fills` in order.
bool Match(std::string_view format, std::string_view text, std::vector<std::string>& fills) {
  const std::size_t hole = format.find("%s");
  if (hole == std::string_view::npos) return format == text;
  // A text shorter than the literal part fails here, which keeps the remove_prefix on it below
  // within range.
  if (text.substr(0, hole) != format.substr(0, hole)) return false;
  format.remove_prefix(hole + 2);
  text.remove_prefix(hole);
  // Tries the shortest run first and lengthens it until the rest matches: "%s: %s" against "a: b:
  // c" gives "a" and "b: c". A failed try takes its run back, so fills holds only the runs of the
  // successful path.
  for (std::size_t taken = 0; taken <= text.size(); ++taken) {
    fills.emplace_back(text.substr(0, taken));
    if (Match(format, text.substr(taken), fills)) return true;
    fills.pop_back();
  }
  return false;
}

std::string Fill(std::string_view format, const std::vector<std::string>& fills) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // A placeholder beyond the last filling is written as nothing.
      if (used < fills.size()) out += fills[used++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The locale that names the language of messages: the first set and
// non-empty one of LC_ALL, LC_MESSAGES and LANG.
std::string_view MessagesLocale(const MessageLanguage::Environment& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = env(name);
    // The view points into the string env returned, so it is valid only as long as that string.
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// The first "en" or "ja" of LANGUAGE, empty when it lists neither (or is
// not set).
std::string_view FirstListedLanguage(const MessageLanguage::Environment& env) {
  const char* v = env("LANGUAGE");
  std::string_view list = v != nullptr ? std::string_view(v) : std::string_view();
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    // Other languages are skipped, not taken as an answer: "fr:en_GB:ja" gives "en".
    const std::string_view language = LanguageOf(list.substr(0, colon));
    if (language == "en" || language == "ja") return language;
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return {};
}

}  // namespace

bool MessageLanguage::WantsJapaneseOnTerminal(const Environment& env) {
  const std::string_view locale = MessagesLocale(env);
  if (!IsCLocale(locale)) {
    const std::string_view listed = FirstListedLanguage(env);
    // A LANGUAGE with neither language falls through to the locale here: "fr" with
    // LANG=ja_JP.UTF-8 still gives true.
    if (!listed.empty()) return listed == "ja";
  }
  return LanguageOf(locale) == "ja";
}

bool MessageLanguage::WantsJapaneseOnTerminal() {
  return WantsJapaneseOnTerminal([](const char* name) { return std::getenv(name); });
}

std::string MessageLanguage::EnglishFormat(const char* format) {
  for (const MessageText* m = kEnglish; m->source; ++m)
    if (std::string_view(m->source) == format) return m->english;
  return format;
}

bool MessageLanguage::WantsEnglish(const Environment& env) {
  const std::string_view locale = MessagesLocale(env);
  // Under the C locale gettext ignores LANGUAGE.
  if (!IsCLocale(locale)) {
    const std::string_view listed = FirstListedLanguage(env);
    if (!listed.empty()) return listed == "en";
    const char* list = env("LANGUAGE");
    // Unlike the terminal variant, this does not fall back to the locale: LANGUAGE=fr with
    // LANG=en_US.UTF-8 gives false.
    if (list != nullptr && *list != '\0') return false;  // no catalog for any listed language
  }
  return LanguageOf(locale) == "en";
}

bool MessageLanguage::WantsEnglish() {
  return WantsEnglish([](const char* name) { return std::getenv(name); });
}

std::string MessageLanguage::Translate(const std::string& text, const Translator& translate) {
  for (const MessageText* m = kEnglish; m->source; ++m) {
    std::vector<std::string> fills;
    if (!Match(m->source, text, fills)) continue;
    const std::string format = translate(m->source);
    // An empty translation ends the search with the text unchanged; later rows are not tried.
    return format.empty() ? text : Fill(format, fills);
  }
  return text;
}

std::string MessageLanguage::English(const std::string& text) {
  return Translate(text, [](const char* source) -> std::string {
    for (const MessageText* m = kEnglish; m->source; ++m)
      if (std::string_view(m->source) == source) return m->english;
    return {};
  });
}

}  // namespace korvane
