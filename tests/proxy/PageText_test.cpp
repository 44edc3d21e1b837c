#include "proxy/PageText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/MessageLanguage.h"

using namespace korvane;

namespace {

TEST(PageText, JapaneseOnlyWhenTheBrowserPrefersItToEnglish) {
  const struct {
    const char* acceptLanguage;
    PageLanguage want;
  } kCases[] = {
      {"", PageLanguage::kEnglish},
      {"ja", PageLanguage::kJapanese},
      {"ja-JP,ja;q=0.9,en-US;q=0.8,en;q=0.7", PageLanguage::kJapanese},
      {"JA-jp", PageLanguage::kJapanese},
      {"en-US,en;q=0.9,ja;q=0.8", PageLanguage::kEnglish},
      {"de-DE,de;q=0.9", PageLanguage::kEnglish},                 // neither: English
      {"fr, ja;q=0.9, en;q=0.8", PageLanguage::kJapanese},        // the better of the two offered
      {"fr, en;q=0.9, ja;q=0.8", PageLanguage::kEnglish},
      {"en;q=0.5, ja;q=0.5", PageLanguage::kEnglish},             // equal: the first listed
      {"ja;q=0.5, en;q=0.5", PageLanguage::kJapanese},
      {"ja;q=0, en;q=0.1", PageLanguage::kEnglish},               // q=0: not acceptable
      {"ja;q=0", PageLanguage::kEnglish},
      {"*", PageLanguage::kEnglish},
      {"ja, *;q=0.5", PageLanguage::kJapanese},
      {"*;q=0.9, ja", PageLanguage::kJapanese},
      {"en;q=0.3, *", PageLanguage::kJapanese},                   // "*" gives Japanese 1, English 0.3
      {"jav, en;q=0.1", PageLanguage::kEnglish},                  // Javanese is no Japanese
      {"ja;q=bogus, en;q=0.1", PageLanguage::kEnglish},           // a broken q counts as 0
      {" ja-JP ; q=0.8 , en ; q=0.7 ", PageLanguage::kJapanese},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.acceptLanguage);
    EXPECT_EQ(c.want, PageText::LanguageFor(c.acceptLanguage));
  }
}

TEST(PageText, TextsComeFromTheTranslationFileAndKeepTheirFillingsInOrder) {
  EXPECT_EQ("Korvane status", PageText::Of(PageLanguage::kEnglish, MESSAGE_TEXT("StatusPages", "Korvane の状況")));
  EXPECT_EQ("Korvane の状況", PageText::Of(PageLanguage::kJapanese, MESSAGE_TEXT("StatusPages", "Korvane の状況")));
  // A text the file does not know stays as it is.
  EXPECT_EQ("未知の文", PageText::Of(PageLanguage::kEnglish, "未知の文"));
  EXPECT_EQ("7 matching, 3 shown",
            PageText::Filled(PageLanguage::kEnglish, MESSAGE_TEXT("StatusPages", "%s 件中 %s 件を表示"), {"7", "3"}));
  EXPECT_EQ("7 件中 3 件を表示",
            PageText::Filled(PageLanguage::kJapanese, MESSAGE_TEXT("StatusPages", "%s 件中 %s 件を表示"), {"7", "3"}));
  // A filling that itself holds "%s" is not filled again; missing fillings leave nothing.
  EXPECT_EQ("%s matching,  shown",
            PageText::Filled(PageLanguage::kEnglish, MESSAGE_TEXT("StatusPages", "%s 件中 %s 件を表示"), {"%s"}));
}

// The texts a source file marks as MESSAGE_TEXT("StatusPages", "..." "..."),
// its adjacent literals joined and their escapes read.
std::vector<std::string> MarkedPageTexts(const std::string& source) {
  std::vector<std::string> texts;
  const std::string marker = "MESSAGE_TEXT(\"StatusPages\",";
  for (std::size_t at = source.find(marker); at != std::string::npos; at = source.find(marker, at + 1)) {
    std::size_t i = at + marker.size();
    std::string text;
    for (;;) {
      while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
      if (i >= source.size() || source[i] != '"') break;
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] != '\\') {
          text += source[i];
          continue;
        }
        const char e = source[++i];
        text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      }
      ++i;
    }
    texts.push_back(text);
  }
  return texts;
}

// Every text the proxy's pages mark has its English in the translation file,
// whichever page (status, cache, queue, search) it belongs to.
TEST(PageText, EveryMarkedTextOfThePagesHasItsEnglish) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KORVANE_SOURCE_DIR) + "/proxy")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& marked : MarkedPageTexts(text.str())) {
      SCOPED_TRACE(entry.path().filename().string() + ": " + marked);
      ++seen;
      EXPECT_NE(marked, PageText::Of(PageLanguage::kEnglish, marked)) << "no English in translations/korvane_en.ts";
    }
  }
  EXPECT_LT(50u, seen) << "the texts of the pages were not found";
}

}  // namespace
