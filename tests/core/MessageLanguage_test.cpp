#include "core/MessageLanguage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace korvane;

namespace {

TEST(MessageLanguageTest, TheLocaleDecidesAsGettextDoes) {
  const struct {
    std::map<std::string, std::string> env;
    bool english;
  } kCases[] = {
      {{}, false},
      {{{"LANG", "en_US.UTF-8"}}, true},
      {{{"LANG", "en"}}, true},
      {{{"LANG", "ja_JP.UTF-8"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "de_DE.UTF-8"}}, false},
      // LC_ALL wins over LC_MESSAGES, which wins over LANG; empty ones do not count.
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, false},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, true},
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, true},
      // LANGUAGE comes first: its first entry with a catalog (English or the
      // Japanese source) decides; a list of neither keeps the source texts.
      {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en_US"}}, true},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja"}}, false},
      {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:de:en"}}, true},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:de"}}, false},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}}, true},
      // Under the C locale LANGUAGE is not looked at.
      {{{"LANG", "C"}, {"LANGUAGE", "en"}}, false},
      {{{"LANGUAGE", "en"}}, false},
  };
  for (const auto& c : kCases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    // Stands in for getenv: a missing name gives nullptr and an empty entry gives "", so unset and
    // empty variables are tested apart. The returned pointer stays valid because the map in kCases
    // outlives the call.
    EXPECT_EQ(c.english, MessageLanguage::WantsEnglish([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    }));
  }
}

// korvane-server: Japanese only for a Japanese locale, English for the rest.
TEST(MessageLanguageTest, TheServerSpeaksJapaneseOnlyToAJapaneseLocale) {
  const struct {
    std::map<std::string, std::string> env;
    bool japanese;
  } kCases[] = {
      {{}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "de_DE.UTF-8"}}, false},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "ja_JP.UTF-8"}}, true},
      {{{"LANG", "ja_JP.eucJP"}}, true},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, true},
      {{{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, false},
      {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:en_GB"}}, false},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "ja:en"}}, true},
      {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:de"}}, true},  // neither listed: the locale
      {{{"LANG", "C"}, {"LANGUAGE", "ja"}}, false},              // C ignores LANGUAGE
  };
  for (const auto& c : kCases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.japanese, MessageLanguage::WantsJapaneseOnTerminal([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    }));
  }
}

TEST(MessageLanguageTest, FilledMessageTextsComeOutInEnglishWithTheirFillings) {
  const struct {
    std::string japanese;
    std::string english;
  } kCases[] = {
      {"ログファイル(/var/log/x (1).log)が開けないため、ログ出力をOFFに設定します。\r\n"
       "正しいパスを設定した後、ログ出力を手動でONに再設定してください。",
       "The log file (/var/log/x (1).log) cannot be opened, so logging is switched off.\r\n"
       "Set a correct path, then switch logging on again by hand."},
      // Two fillings, kept in order.
      {"プロキシサーバを開始できません。（既に別のアプリケーションがTCP/IPポート(8080)を使用しています。）\n\n"
       "同じ設定でこのソフトを複数起動できません。\n"
       "また、Iniファイルの[ProxyServer]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが\n"
       "使用していないか確認してください。",
       "The proxy server cannot be started. (Another application already uses TCP/IP port 8080.)\n\n"
       "This program cannot run more than once with the same settings.\n"
       "Also check that no other program uses the TCP/IP port set as ListenPort= in the "
       "[ProxyServer] section of the ini file."},
      {"ソケット解放待ち処理がタイムアウトしました\n強制的にクローズします",
       "Waiting for the sockets to be released timed out\nThey are closed by force"},
      // Texts that are no message format stay as they are.
      {"ログファイル(x)が開けない", "ログファイル(x)が開けない"},
      {"something else", "something else"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.japanese);
    EXPECT_EQ(c.english, MessageLanguage::English(c.japanese));
  }
}

TEST(MessageLanguageTest, AFormatWithoutTranslationLeavesTheTextAlone) {
  const std::string text = "ソケット解放待ち処理がタイムアウトしました\n強制的にクローズします";
  // An empty string from the lookup means there is no translation, and the original text must come
  // back rather than an empty message.
  EXPECT_EQ(text, MessageLanguage::Translate(text, [](const char*) { return std::string(); }));
  // This message has no fillings, so the format handed to the lookup equals the text, and the
  // added brackets show that its answer is used.
  EXPECT_EQ("<ソケット解放待ち処理がタイムアウトしました\n強制的にクローズします>",
            MessageLanguage::Translate(text, [](const char* f) { return "<" + std::string(f) + ">"; }));
}

}  // namespace
