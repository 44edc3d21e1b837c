#include "proxy/PageText.h"

#include <cstdlib>
#include <unordered_map>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"

namespace korvane {

namespace {

struct TextPair {
  const char* source;
  const char* english;
};
const TextPair kEnglish[] = {
#include "PageTranslations.inc"
    {nullptr, nullptr},
};

const std::unordered_map<std::string_view, std::string_view>& EnglishTable() {
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>;
    for (const TextPair* t = kEnglish; t->source != nullptr; ++t) map->emplace(t->source, t->english);
    return map;
  }();
  return *table;
}

// The q of one "range;q=0.8" item: 1 without a q, 0 for a malformed one.
double QualityOf(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view p = TrimBlanks(parameters.substr(0, semicolon));
    if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      const std::string value(p.substr(2));
      char* end = nullptr;
      const double q = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || q < 0 || q > 1) return 0;
      return q;
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return 1;
}

// How well one language range matches `language` ("ja"): 2 for "ja" or
// "ja-JP", 1 for "*", 0 for anything else.
int Specificity(std::string_view range, std::string_view language) {
  if (range == "*") return 1;
  const std::string_view primary = range.substr(0, range.find('-'));
  return ascii::EqualsIgnoreCase(primary, language) ? 2 : 0;
}

struct Preference {
  double q = 0;
  int specificity = 0;
  std::size_t position = 0;  // of the deciding item, for ties
};

// The q the browser gives `language`: that of its most specific matching
// range (the first of equals), as content negotiation takes it.
Preference PreferenceFor(std::string_view field, std::string_view language) {
  Preference best;
  std::size_t position = 0;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    const std::string_view item = TrimBlanks(field.substr(0, comma));
    const std::size_t semicolon = item.find(';');
    const std::string_view range = TrimBlanks(item.substr(0, semicolon));
    const int specificity = range.empty() ? 0 : Specificity(range, language);
    if (specificity > best.specificity) {
      const double q = semicolon == std::string_view::npos ? 1 : QualityOf(item.substr(semicolon + 1));
      best = {q, specificity, position};
    }
    ++position;
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return best;
}

}  // namespace

PageLanguage PageText::LanguageFor(std::string_view acceptLanguage) {
  const Preference ja = PreferenceFor(acceptLanguage, "ja");
  const Preference en = PreferenceFor(acceptLanguage, "en");
  if (ja.q <= 0) return PageLanguage::kEnglish;
  if (ja.q > en.q) return PageLanguage::kJapanese;
  // The same q: the one the browser listed first (an explicit range before "*").
  if (ja.q == en.q && ja.specificity > en.specificity) return PageLanguage::kJapanese;
  if (ja.q == en.q && ja.specificity == en.specificity && ja.position < en.position)
    return PageLanguage::kJapanese;
  return PageLanguage::kEnglish;
}

std::string_view PageText::Code(PageLanguage language) {
  return language == PageLanguage::kJapanese ? "ja" : "en";
}

std::string_view PageText::Of(PageLanguage language, std::string_view source) {
  if (language == PageLanguage::kJapanese) return source;
  const auto& table = EnglishTable();
  const auto found = table.find(source);
  return found == table.end() ? source : found->second;
}

std::string PageText::Filled(PageLanguage language, std::string_view source,
                             std::initializer_list<std::string_view> fills) {
  const std::string_view format = Of(language, source);
  std::string out;
  const std::string_view* next = fills.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next != fills.end()) out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace korvane
